// Capture files that are not what the kernel writes: damaged, truncated,
// holding records of another CPU, with gaps in their sequence numbers, or
// written on a host of the other byte order. The real executable converts
// them in manual mode; what came before a fault must reach the profile, and
// the account and the warnings must say what was lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blk_capture_writer.h"
#include "test_support.h"

namespace {

using dkmtest::RunResult;
using dkmtest::TempDir;

constexpr size_t kRecord = blkcap::kRecordSize;
constexpr int kIos = 10;  // each five records: Q, G, I, D, C
constexpr size_t kRecordsPerIo = 5;

// Ten plain reads of sda on CPU 0, one after the other.
void writeCapture(const std::string& folder) {
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    blkcap::CaptureWriter w(folder);
    for (int i = 0; i < kIos; ++i) {
        blkcap::Io io;
        io.queue_ns = 1000000ull * (i + 1);
        io.sector = 2048 + 64ull * i;
        io.device = blkcap::makeDevice(8, 0);
        io.pid = 77;
        ASSERT_EQ(0, w.addIo("sda", io));
    }
    ASSERT_EQ(0, w.finish());
}

uint32_t get32(const std::string& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}
void put32(std::string* f, size_t at, uint32_t v) {
    std::memcpy(&(*f)[at], &v, 4);
}
void put16(std::string* f, size_t at, uint16_t v) {
    std::memcpy(&(*f)[at], &v, 2);
}

// Every field of every record in the other byte order (no record has a payload).
std::string swapped(const std::string& f) {
    static const int kWidths[] = {4, 4, 8, 8, 4, 4, 4, 4, 4, 2, 2};
    std::string out = f;
    for (size_t rec = 0; rec + kRecord <= f.size(); rec += kRecord) {
        size_t at = rec;
        for (int w : kWidths) {
            for (int b = 0; b < w; ++b) out[at + b] = f[at + w - 1 - b];
            at += w;
        }
    }
    return out;
}

struct Outcome {
    int status = -1;
    std::string out, log, profile;
    int records = 0;  // I/O record lines of the profile
};

class CaptureFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dkmtest::writeFile(dir_.file("parts.txt"), "major minor  #blocks  name\n\n   8        0  1000 sda\n");
        writeCapture(dir_.file("cap"));
        original_ = dkmtest::readFile(file0());
    }
    std::string file0() const { return dir_.file("cap/sda.blktrace.0"); }
    Outcome convert() {
        std::remove(dir_.file("dkmp.log").c_str());
        RunResult r = dkmtest::runProgram({DKM_EXE_PATH, "-D", "/dev/sda", "-CFG", "das", "-SZ", "10", "-T",
                                           "Linux", "-P", "parts.txt", "-I", "cap", "-O", "run", "-cpu", "0"},
                                          dir_.path(), "x\n");
        Outcome o;
        o.status = r.status;
        o.out = r.out;
        o.log = dkmtest::readFile(dir_.file("dkmp.log"));
        if (dkmtest::fileExists(dir_.file("run.dt"))) {
            o.profile = dkmtest::readFile(dir_.file("run.dt"));
            // Record lines name their process; blkparse input has none: "NULL".
            for (size_t at = 0; (at = o.profile.find(", \"NULL\", ", at)) != std::string::npos; ++at)
                ++o.records;
        }
        return o;
    }
    TempDir dir_;
    std::string original_;
};

TEST_F(CaptureFaults, TheUntouchedCaptureConvertsWhole) {
    Outcome o = convert();
    ASSERT_EQ(0, o.status);
    EXPECT_EQ(kIos, o.records) << o.profile;
    EXPECT_EQ(std::string::npos, o.out.find("Warning:")) << o.out;
    EXPECT_EQ(std::string::npos, o.log.find("capture files end")) << o.log;
}

// A damaged record ends its file: the records before it are converted.
TEST_F(CaptureFaults, ADamagedRecordEndsItsFile) {
    const size_t io5 = 5 * kRecordsPerIo * kRecord;  // the first record of I/O 5
    struct Case {
        const char* what;
        std::function<void(std::string*)> damage;
        int records;
    } cases[] = {
        {"a truncated last record", [](std::string* f) { f->append(20, '\x07'); }, kIos},
        {"a wrong magic", [&](std::string* f) { put32(f, io5, 0x12345607); }, 5},
        {"a wrong version", [&](std::string* f) { put32(f, io5, blkcap::kRecordMagic + 1); }, 5},
        {"a payload past the end",
         [](std::string* f) { put16(f, f->size() - kRecord + 46, 200); },  // the last completion's
         kIos - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = original_;
        c.damage(&damaged);
        dkmtest::writeFile(file0(), damaged);
        Outcome o = convert();
        ASSERT_EQ(0, o.status) << o.out;
        EXPECT_EQ(c.records, o.records);
        EXPECT_NE(std::string::npos,
                  o.log.find("Account: 1 capture files end at a damaged or truncated record"))
            << o.log;
        EXPECT_NE(
            std::string::npos,
            o.out.find("Warning: 1 capture files end at a damaged or truncated record; nothing after it is "
                       "converted\n"))
            << o.out;
    }
}

TEST_F(CaptureFaults, ARecordOfAnotherCpuIsSkipped) {
    std::string f = original_;
    put32(&f, (5 * kRecordsPerIo + 2) * kRecord + 40, 3);  // I/O 5's insert claims CPU 3
    dkmtest::writeFile(file0(), f);
    Outcome o = convert();
    ASSERT_EQ(0, o.status) << o.out;
    EXPECT_EQ(kIos, o.records) << "its issue is timed from the get-request instead";
    EXPECT_NE(std::string::npos,
              o.log.find("Account: 1 capture records of another CPU than their file skipped"))
        << o.log;
    EXPECT_NE(std::string::npos, o.log.find("Account: 1 issue lines without insert, host side timed from the "
                                            "get-request"))
        << o.log;
}

// Records missing between two sequence numbers are lost records; numbers
// that start again from 1 are a new run, not a loss.
TEST_F(CaptureFaults, SequenceGapsCountAsLostRecords) {
    const size_t io5 = 5 * kRecordsPerIo * kRecord;
    std::string gap = original_;
    gap.erase(io5, kRecordsPerIo * kRecord);  // I/O 5 is gone
    dkmtest::writeFile(file0(), gap);
    Outcome o = convert();
    ASSERT_EQ(0, o.status) << o.out;
    EXPECT_EQ(kIos - 1, o.records);
    EXPECT_NE(std::string::npos, o.log.find("Account: 5 trace records missing from the capture files"))
        << o.log;
    EXPECT_NE(
        std::string::npos,
        o.out.find("Warning: 5 of 50 trace records (10.0%) are missing from the capture files (gaps in their "
                   "sequence numbers); I/O is missing from the profile\n"))
        << o.out;

    std::string restart = original_;
    for (size_t rec = io5, n = 1; rec < restart.size(); rec += kRecord, ++n)
        put32(&restart, rec + 4, static_cast<uint32_t>(n));
    dkmtest::writeFile(file0(), restart);
    o = convert();
    ASSERT_EQ(0, o.status) << o.out;
    EXPECT_EQ(kIos, o.records);
    EXPECT_EQ(std::string::npos, o.out.find("Warning:")) << o.out;
    EXPECT_EQ(std::string::npos, o.log.find("missing from the capture files")) << o.log;
}

TEST_F(CaptureFaults, AForeignByteOrderGivesTheSameProfile) {
    Outcome native = convert();
    ASSERT_EQ(0, native.status) << native.out;
    ASSERT_EQ(blkcap::kRecordMagic, get32(original_, 0));
    dkmtest::writeFile(file0(), swapped(original_));
    Outcome foreign = convert();
    ASSERT_EQ(0, foreign.status) << foreign.out;
    EXPECT_EQ(dkmtest::maskProfileTimes(native.profile), dkmtest::maskProfileTimes(foreign.profile));
}

// As with blkparse, a listed device without a file for CPU 0 leaves nothing
// to convert; an empty file 0 is passed over.
TEST_F(CaptureFaults, FilesAreFoundFromCpuZeroUp) {
    std::rename(file0().c_str(), dir_.file("cap/sda.blktrace.1").c_str());
    Outcome o = convert();
    EXPECT_EQ(3, o.status) << "a run without a profile";
    EXPECT_NE(std::string::npos, o.out.find("ERROR:DKM.v1.1.02008 ")) << o.out;
    EXPECT_NE(std::string::npos, o.log.find("No capture files found for sda")) << o.log;

    std::string cpu1 = original_;
    for (size_t rec = 0; rec < cpu1.size(); rec += kRecord) put32(&cpu1, rec + 40, 1);
    dkmtest::writeFile(dir_.file("cap/sda.blktrace.1"), cpu1);
    dkmtest::writeFile(file0(), "");
    o = convert();
    ASSERT_EQ(0, o.status) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("Trace file generated successfully!")) << o.out;
    EXPECT_EQ(kIos, o.records);
}

}  // namespace
