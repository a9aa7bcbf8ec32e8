// Edition-dependent texts: the banner, copyright notice, usage hint and the
// full usage text the help option prints.
#ifndef DKM_PROFILER_USAGE_H
#define DKM_PROFILER_USAGE_H

// The program's version, printed as major.minor.patch.
enum { DKM_VERSION_MAJOR = 1, DKM_VERSION_MINOR = 1, DKM_VERSION_PATCH = 0 };

// Banner, copyright line and usage hint, shown when the program gets no
// arguments. edition is 1 to 4 (DKM_OEM_PORFILER_T); other values print nothing.
void dkm_print_banner(int edition);
// The usage text of the help option, item by item. Other editions print nothing.
void dkm_print_usage(int edition);

#endif
