// Helpers of the command-line end-to-end tests: a private copy of the
// executable in a scratch folder, beside an edition file of the test's choice.
#ifndef CLI_E2E_UTIL_H
#define CLI_E2E_UTIL_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "grammar_rejection.h"
#include "test_support.h"

namespace clie2e {

const char kExeName[] = "ZelvoProfiler_64";

// The edition file the build encoded for code (HOV, PEK, MARU, JOZ).
inline std::string builtEditionFile(const std::string& code) {
    return dkmtest::readFile(dkmtest::binaryPath("editions/" + code + "/profiler.dat"));
}

// Encodes plain bytes the way the build does; the key is taken from the
// built HOV file, whose first byte stores 'H'.
inline std::string encodeEdition(const std::string& plain) {
    std::string hov = builtEditionFile("HOV");
    unsigned char key = hov.empty() ? 0 : static_cast<unsigned char>(hov[0] - 'H');
    std::string out;
    for (char c : plain) out += static_cast<char>(static_cast<unsigned char>(c) + key);
    return out;
}

// A copy of the executable in dir (created if needed) with the given edition
// file bytes beside it (none when editionBytes is null).
inline std::string installProgram(const std::string& dir, const std::string* editionBytes) {
    std::string exe = dir + "/" + kExeName;
    dkmtest::writeFile(exe, dkmtest::readFile(DKM_EXE_PATH));
    chmod(exe.c_str(), 0755);
    if (editionBytes) dkmtest::writeFile(dir + "/profiler.dat", *editionBytes);
    return exe;
}

// Runs the installed program with args in its own folder.
inline dkmtest::RunResult runInstalled(const std::string& exe, const std::string& dir,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return dkmtest::runProgram(argv, dir);
}

// The banner output of an edition without arguments.
inline std::string banner(const std::string& product, const std::string& copyright, const std::string& name) {
    return "\n " + product + ", Version : 1.1.0 \n" + copyright + "\n\n Use : " + name + " -h \n\n";
}

using dkmtest::rejection;

// A scratch folder with the program and one edition file installed.
class InstalledProgram : public ::testing::Test {
protected:
    void install(const std::string& editionBytes) { exe_ = installProgram(dir_.path(), &editionBytes); }
    dkmtest::RunResult run(const std::vector<std::string>& args) {
        return runInstalled(exe_, dir_.path(), args);
    }

    dkmtest::TempDir dir_;
    std::string exe_;
};

}  // namespace clie2e

#endif
