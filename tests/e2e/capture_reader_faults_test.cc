// Capture files that are not what the kernel writes: damaged, truncated,
// holding records of another CPU, with gaps in their sequence numbers or
// among their CPU numbers, renamed, all in one file, or written on a host of
// the other byte order. The real executable converts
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
    std::string out, log, profile, account;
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
    Outcome convert(const std::string& devices = "/dev/sda", const std::string& sizes = "10",
                    const std::string& input = "cap") {
        std::remove(dir_.file("dkmp.log").c_str());
        RunResult r = dkmtest::runProgram({DKM_EXE_PATH, "-D", devices, "-CFG", "das", "-SZ", sizes, "-T",
                                           "Linux", "-P", "parts.txt", "-I", input, "-O", "run", "-cpu", "0"},
                                          dir_.path(), "x\n");
        Outcome o;
        o.status = r.status;
        o.out = r.out;
        o.log = dkmtest::readFile(dir_.file("dkmp.log"));
        if (dkmtest::fileExists(dir_.file("run.dt"))) {
            o.profile = dkmtest::readFile(dir_.file("run.dt"));
            o.account = dkmtest::readFile(dir_.file("run.account"));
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

// A record that names another CPU than its file is read as that CPU's:
// blkparse would skip it, and I/O 5 would lose its insert.
TEST_F(CaptureFaults, ARecordOfAnotherCpuIsReadAsThatCpus) {
    std::string f = original_;
    put32(&f, (5 * kRecordsPerIo + 2) * kRecord + 40, 3);  // I/O 5's insert claims CPU 3
    dkmtest::writeFile(file0(), f);
    Outcome o = convert();
    ASSERT_EQ(0, o.status) << o.out;
    EXPECT_EQ(kIos, o.records);
    EXPECT_NE(std::string::npos, o.log.find("Account: 1 capture records name another CPU than their file "
                                            "(sda.blktrace.0 holds records of CPU 3), read as that CPU's"))
        << o.log;
    // CPU 0's own numbers now skip that record's: one lost as far as CPU 0
    // can tell, and what was in flight then is not paired across it.
    EXPECT_NE(std::string::npos, o.log.find("Account: 1 trace records missing from the capture files"))
        << o.log;
    EXPECT_NE(std::string::npos, o.out.find("Warning: 1 capture records name another CPU than their file "
                                            "(sda.blktrace.0 holds records of CPU 3)"))
        << o.out;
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
    // The loss travels with the profile.
    for (const char* line : {"\nrecords=9\n", "\nsource=capture-files\n", "\nevents_read=45\n",
                             "\nevents_lost=5\n", "\nio_missing_share=0.1000\n", "\ndevice.0.name=sda\n",
                             "\ndevice.0.records=9\n", "\ndevice.0.events_lost=5\n", "\ncomplete=no\n"})
        EXPECT_NE(std::string::npos, o.account.find(line)) << line << " in\n" << o.account;

    std::string restart = original_;
    for (size_t rec = io5, n = 1; rec < restart.size(); rec += kRecord, ++n)
        put32(&restart, rec + 4, static_cast<uint32_t>(n));
    dkmtest::writeFile(file0(), restart);
    o = convert();
    ASSERT_EQ(0, o.status) << o.out;
    EXPECT_EQ(kIos, o.records);
    EXPECT_EQ(std::string::npos, o.out.find("Warning:")) << o.out;
    EXPECT_EQ(std::string::npos, o.log.find("missing from the capture files")) << o.log;
    for (const char* line : {"\nevents_lost=0\n", "\ncomplete=yes\n"})
        EXPECT_NE(std::string::npos, o.account.find(line)) << line << " in\n" << o.account;
}

// Records lost on one CPU leave a window in which a completion of another
// CPU may belong to a request whose issue was lost: it is not paired. CPU 1
// loses I/O C's records between I/O B (20 ms) and I/O D (60 ms); I/O A's
// completion at 40 ms on CPU 0 then makes no record, though its issue was read.
TEST_F(CaptureFaults, ACompletionWithinAnotherCpusGapIsNotPaired) {
    const auto io = [](uint64_t ms, uint32_t cpu, uint64_t sector) {
        blkcap::Io i;
        i.queue_ns = ms * 1000000ull;
        i.sector = sector;
        i.device = blkcap::makeDevice(8, 0);
        i.pid = 77;
        i.cpu = cpu;
        return i;
    };
    blkcap::Io a = io(10, 0, 2048);
    a.complete_ns = 30000000;  // C at 40 ms
    for (bool gap : {false, true}) {
        SCOPED_TRACE(gap ? "C's records lost" : "nothing lost");
        ASSERT_EQ(0, std::system(("rm -rf " + dir_.file("cap")).c_str()));
        ASSERT_EQ(0, mkdir(dir_.file("cap").c_str(), 0755));
        {
            blkcap::CaptureWriter w(dir_.file("cap"));
            for (const blkcap::Io& each : {a, io(20, 1, 4096), io(30, 1, 6144), io(60, 1, 8192)})
                ASSERT_EQ(0, w.addIo("sda", each));
            ASSERT_EQ(0, w.finish());
        }
        if (gap) {
            std::string cpu1 = dkmtest::readFile(dir_.file("cap/sda.blktrace.1"));
            cpu1.erase(kRecordsPerIo * kRecord, kRecordsPerIo * kRecord);
            dkmtest::writeFile(dir_.file("cap/sda.blktrace.1"), cpu1);
        }
        Outcome o = convert();
        ASSERT_EQ(0, o.status) << o.out;
        EXPECT_EQ(gap ? 2 : 4, o.records) << o.profile;
        EXPECT_EQ(gap, o.profile.find("\n2048, 8, \"R\"") == std::string::npos) << o.profile;
    }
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

// The records of `f` rewritten to name `cpu`.
std::string onCpu(std::string f, uint32_t cpu) {
    for (size_t rec = 0; rec < f.size(); rec += kRecord) put32(&f, rec + 40, cpu);
    return f;
}

// The ten I/Os as one file of a whole capture, as `blkparse -d` writes it:
// I/O i on CPU i % 4, each CPU's records numbered in their own sequence, all
// in time order.
std::string dumpOfFourCpus(const std::string& f) {
    std::string out = f;
    uint32_t next[4] = {1, 1, 1, 1};
    for (size_t rec = 0; rec < out.size(); rec += kRecord) {
        const uint32_t cpu = static_cast<uint32_t>(rec / kRecord / kRecordsPerIo % 4);
        put32(&out, rec + 40, cpu);
        put32(&out, rec + 4, next[cpu]++);
    }
    return out;
}

// Capture sets as operators hand them over: every file present is read,
// whatever numbers are missing among the CPUs', whichever CPU its records
// name; a device without files leaves the others converted.
TEST_F(CaptureFaults, EveryCaptureFilePresentIsRead) {
    dkmtest::writeFile(dir_.file("parts.txt"),
                       "major minor  #blocks  name\n\n   8        0  1000 sda\n   8       16  1000 sdb\n");
    ASSERT_EQ(0, mkdir(dir_.file("dump").c_str(), 0755));
    struct Row {
        const char* note;
        std::function<void()> lay;      // changes the fixture's folder "cap" (sda.blktrace.0)
        std::vector<std::string> args;  // -D, -SZ, -I
        int records;                    // -1: no profile
        std::vector<std::string> out;   // lines (or their beginnings) standard output holds
    };
    const std::string cap = dir_.file("cap/");
    const Row rows[] = {
        {"a file after missing CPU numbers",
         [&] {
             dkmtest::writeFile(cap + "sda.blktrace.3", onCpu(original_, 3));
             std::remove(file0().c_str());
         },
         {"/dev/sda", "10", "cap"},
         kIos,
         {"Warning: capture files missing below the highest CPU number present (their records, if any, are "
          "not "
          "in the profile): sda.blktrace.0-2\n"}},
        {"an empty file of CPU 0 named by -I",
         [&] {
             dkmtest::writeFile(cap + "sda.blktrace.1", onCpu(original_, 1));
             dkmtest::writeFile(file0(), "");
         },
         {"/dev/sda", "10", "cap/sda.blktrace.0"},
         kIos,
         {"Trace file generated successfully!\n"}},
        {"a listed device without files",
         [] {},
         {"/dev/sda:/dev/sdb", "10:10", "cap"},
         kIos,
         {"Warning: no capture file of sdb in cap; the profile holds the other devices only\n"}},
        {"no listed device with files",
         [] {},
         {"/dev/sdb", "10", "cap"},
         -1,
         {"No I/O could be profiled: no capture file of the listed devices (sdb) in cap\n"
          "ERROR:DKM.v1.1.02008 Empty or Unsupported trace file\n"}},
        {"a file whose records all name another CPU",
         [&] { dkmtest::writeFile(file0(), onCpu(original_, 1)); },
         {"/dev/sda", "10", "cap"},
         kIos,
         {"Warning: 50 capture records name another CPU than their file (sda.blktrace.0 holds records of CPU "
          "1)"}},
        {"a file renamed after no listed device",
         [&] { std::rename(file0().c_str(), (cap + "sample.blktrace.0").c_str()); },
         {"/dev/sda", "10", "cap/sample.blktrace.0"},
         kIos,
         {"Trace file generated successfully!\n"}},
        {"one file holding four CPUs in time order",
         [&] { dkmtest::writeFile(dir_.file("dump/trace.bin"), dumpOfFourCpus(original_)); },
         {"/dev/sda", "10", "dump/trace.bin"},
         kIos,
         {"Trace file generated successfully!\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        (void)dkmtest::runShell("rm -f cap/* dump/* run.dt", dir_.path());
        dkmtest::writeFile(file0(), original_);
        row.lay();
        Outcome o = convert(row.args[0], row.args[1], row.args[2]);
        EXPECT_EQ(row.records < 0 ? 3 : 0, o.status) << o.out;
        if (row.records >= 0) {
            EXPECT_EQ(row.records, o.records) << o.out;
        }
        for (const std::string& line : row.out) EXPECT_NE(std::string::npos, o.out.find(line)) << o.out;
        if (row.out[0].rfind("Trace file", 0) == 0) {
            EXPECT_EQ(std::string::npos, o.out.find("Warning:")) << o.out;
        }
    }
}

// Named by -I, an empty file of CPU 0 stands for its folder: the profile is
// the folder's.
TEST_F(CaptureFaults, AnEmptyFileOfCpuZeroNamedByInputGivesTheFoldersProfile) {
    dkmtest::writeFile(dir_.file("cap/sda.blktrace.1"), onCpu(original_, 1));
    dkmtest::writeFile(file0(), "");
    Outcome byFolder = convert("/dev/sda", "10", "cap");
    Outcome byFile = convert("/dev/sda", "10", "cap/sda.blktrace.0");
    ASSERT_EQ(0, byFolder.status) << byFolder.out;
    ASSERT_EQ(0, byFile.status) << byFile.out;
    EXPECT_EQ(dkmtest::maskProfileTimes(byFolder.profile), dkmtest::maskProfileTimes(byFile.profile));
}

}  // namespace
