// The two lines the command grammar prints when it rejects a command line,
// shared by the in-process grammar tests and the end-to-end ones.
#ifndef DKM_TEST_GRAMMAR_REJECTION_H
#define DKM_TEST_GRAMMAR_REJECTION_H

#include <string>

namespace dkmtest {

// The rejection naming word (empty when no word was read).
inline std::string rejection(const std::string& word) {
    return "Option '" + word +
           "' is either in the wrong place or has incorrect values.\n"
           "Please follow the examples shown in '-h' option.\n";
}

}  // namespace dkmtest

#endif
