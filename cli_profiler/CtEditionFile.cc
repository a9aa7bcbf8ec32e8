// Edition selection from the encoded edition file "profiler.dat" in the
// executable's directory.
#include "CtEditionFile.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "CtEdition.h"

int OEM_Profiler = 0;

static const char kEditionFileName[] = "profiler.dat";

// Codes in matching order and the edition each selects.
// code, edition
static const struct {
    const char* code;
    int edition;
} kEditionCodes[] = {
    {"HOV", DKM_HOV},
    {"MARU", DKM_MARU},
    {"PEK", DKM_PEK},
    {"JOZ", DKM_JOZ},
};
static_assert(sizeof kEditionCodes / sizeof kEditionCodes[0] == 4, "four edition codes");

int ctEditionPath(const char* exePath, size_t exeLength, char* path, size_t pathSize) {
    const char* slash = static_cast<const char*>(memrchr(exePath, '/', exeLength));
    size_t dirLength = slash ? static_cast<size_t>(slash - exePath) : 0;
    if (dirLength + 1 + sizeof kEditionFileName > pathSize) return -1;
    std::memcpy(path, exePath, dirLength);
    path[dirLength] = '/';
    std::memcpy(path + dirLength + 1, kEditionFileName, sizeof kEditionFileName);
    return 0;
}

void ctDecodeEdition(FILE* fp, char* text) {
    int i = 0;
    for (;;) {
        int stored = std::fgetc(fp);
        // The end of the file reads as 0xFF too, so a stored 0xFF ends the line.
        if (stored == EOF || stored == 0xFF || i == CT_EDITION_MAX_DECODED) break;
        char plain = static_cast<char>(static_cast<unsigned char>(stored - key));
        text[i++] = plain;
        if (plain == '\n') break;
    }
    text[i] = '\0';
}

int ctMatchEdition(const char* text) {
    size_t length = std::strlen(text);
    if (length == 0) return 0;
    size_t n = length - 1;  // the last character (normally the line feed) takes no part
    for (const auto& row : kEditionCodes) {
        if (std::strlen(row.code) >= n && std::strncmp(text, row.code, n) == 0) return row.edition;
    }
    return 0;
}

// The link is read whole (a cut link could name another directory); only the
// edition file's path has to fit the CT_EDITION_PATH_SIZE buffer.
static int editionFilePath(char* path) {
    char exePath[PATH_MAX];
    ssize_t exeLength = readlink("/proc/self/exe", exePath, sizeof exePath);
    if (exeLength < 0 || static_cast<size_t>(exeLength) >= sizeof exePath) return -1;
    return ctEditionPath(exePath, static_cast<size_t>(exeLength), path, CT_EDITION_PATH_SIZE);
}

int ctLoadEdition() {
    char path[CT_EDITION_PATH_SIZE] = {0};
    if (editionFilePath(path) != 0) {
        std::printf("Internal Error !!! \nProgram Exiting. \n");
        return -1;
    }
    FILE* fp = std::fopen(path, "rb");
    if (!fp) {
        std::printf("Cannot read profiler.dat !!! \nProgram Exiting. \n");
        return -1;
    }
    char text[CT_EDITION_TEXT_SIZE];
    ctDecodeEdition(fp, text);
    std::fclose(fp);
    OEM_Profiler = ctMatchEdition(text);
    if (OEM_Profiler == 0) {
        std::printf("profiler.dat file is corrupted\n Program Exiting \n");
        return -1;
    }
    return 0;
}
