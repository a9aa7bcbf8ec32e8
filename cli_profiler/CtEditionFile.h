// Edition selection: locating, decoding and matching the edition file that
// lies next to the executable.
#ifndef CT_EDITION_FILE_H
#define CT_EDITION_FILE_H

#include <cstddef>
#include <cstdio>

// Sizes of the path buffer and of the decode buffer; at most
// CT_EDITION_MAX_DECODED bytes of the file are decoded.
enum { CT_EDITION_PATH_SIZE = 256, CT_EDITION_TEXT_SIZE = 100, CT_EDITION_MAX_DECODED = 98 };

// Replaces the file name of the executable path exePath (exeLength bytes, as
// read from its link) with "profiler.dat", into path (pathSize bytes). -1
// when the result, with its string end, does not fit: the path is never cut
// into another file name.
[[nodiscard]] int ctEditionPath(const char* exePath, size_t exeLength, char* path, size_t pathSize);

// Decodes the edition line from fp into text (CT_EDITION_TEXT_SIZE bytes):
// every byte minus the key, up to and including a line feed, until a stored
// 0xFF byte or the end of the file, at most CT_EDITION_MAX_DECODED bytes.
void ctDecodeEdition(FILE* fp, char* text);

// The edition number (1 to 4) the decoded line selects, 0 for none. The line
// without its last character must be a prefix of a code, codes tried in the
// order HOV, MARU, PEK, JOZ.
[[nodiscard]] int ctMatchEdition(const char* text);

// Reads the edition file beside the running executable and sets
// OEM_Profiler. 0 on success; -1 after printing the failure message.
[[nodiscard]] int ctLoadEdition();

#endif
