// The profile file's names while it is written: the temporary file the
// profile goes into and the name it takes once complete (see
// dkm_profiler_writer_file.cc). One object per conversion run; a signal
// handler that ends the program reaches the one in use to remove an
// unfinished profile.
#ifndef DKM_PROFILE_FILE_H
#define DKM_PROFILE_FILE_H

#include <limits.h>
#include <signal.h>

#include <cstddef>

struct dkm_profile_file_state {
    char partial_path[PATH_MAX] = {};  // the temporary file the profile is written into
    volatile sig_atomic_t exists = 0;  // the temporary file exists; partial_path is complete
    char final_path[PATH_MAX] = {};    // the name the complete profile takes
    size_t unsynced = 0;               // bytes written since writeback was last started
};

// Makes `file` the one in use (main thread, while no line loop runs and no
// profile is open); returns the one in use before.
dkm_profile_file_state* dkm_profile_file_use(dkm_profile_file_state* file);

#endif
