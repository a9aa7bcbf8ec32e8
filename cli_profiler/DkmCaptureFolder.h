// The folder of one blktrace capture. The run makes it for itself beside
// the profile (mkdtemp, mode 0700): the tracer's capture files and its error
// output are written there, where no other user can have planted a link,
// and never in the current folder, which may be shared (/tmp) or another
// user's. The tracer and the parser are told the folder as the run's open
// descriptor of it (/proc/self/fd/<n>, inherited), so that no text of the
// operator's reaches the shell.
#ifndef DKM_CAPTURE_FOLDER_H
#define DKM_CAPTURE_FOLDER_H

#include <string>
#include <vector>

typedef struct dkm_capture_folder {
    std::string path;    // "<profile>.capture.XXXXXX", its Xs filled in
    int fd = -1;         // the folder, open, inherited by the tracer and the parser
    int errors_fd = -1;  // the tracer's standard error: DKM_TRACER_ERRORS in the folder
} dkm_capture_folder_t;

// Makes the folder of a capture whose profile is `profile` (the -O name,
// without ".dt") and its error file. False when it cannot, with *why the
// line for the operator ("Cannot create the capture folder <path>: <reason>").
[[nodiscard]] bool dkm_capture_folder_make(const std::string& profile, dkm_capture_folder_t* f,
                                           std::string* why);
// The folder as the tracer (-D) and the parser (-D) are told it.
std::string dkm_capture_folder_arg(const dkm_capture_folder_t& f);
// Whether the tracer's error output so far holds `text`.
bool dkm_capture_folder_errors_hold(const dkm_capture_folder_t& f, const char* text);
// The capture files of the device `names` in the folder
// ("<path>/<name>.blktrace.<cpu>"), in the order of the names.
std::vector<std::string> dkm_capture_folder_files(const dkm_capture_folder_t& f,
                                                  const std::vector<std::string>& names);
// Removes the folder and everything the tracer left in it.
void dkm_capture_folder_remove(dkm_capture_folder_t* f);
// Keeps the folder and its capture files (no profile came of them) and
// closes it; an empty error file goes.
void dkm_capture_folder_keep(dkm_capture_folder_t* f);

#endif
