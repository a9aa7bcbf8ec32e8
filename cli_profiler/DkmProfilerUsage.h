// Edition-dependent texts: the banner, copyright notice, usage hint and the
// full usage text the help option prints.
#ifndef DKM_PROFILER_USAGE_H
#define DKM_PROFILER_USAGE_H

#include "dkm_version.h"

// Banner, copyright line and usage hint, shown when the program gets no
// arguments. edition is 1 to 4 (DKM_OEM_PORFILER_T); other values print nothing.
void dkm_print_banner(int edition);
// The usage text of the help option, item by item. Other editions print nothing.
void dkm_print_usage(int edition);

#endif
