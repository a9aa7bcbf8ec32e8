// Traces from the field (capture files, dumps, blkparse text, text pasted into
// mail, a Windows report), converted in place as operators hand them over.
// A profile holds one record per completion of a profiled request type on a
// listed device whose service time is known; where there is none, the
// operator is told why instead of getting a profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dkmtest::readFile;

enum class Kind { Capture, Text, Xperf };

struct Row {
    const char* note;
    const char* set;      // folder in the shared wild traces folder
    const char* devices;  // the -D list
    const char* input;    // -I inside the set's folder; "" for the folder itself
    Kind kind;
    const char* warning = "";  // a "Warning: " line must name this
    // Where nothing can be profiled: what the reason line says, "%d" standing
    // for the completions of the listed devices.
    const char* reason = "";
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.note;
}

std::string wildPath(const std::string& relative) {
    return dkmtest::sourcePath("../shared/wild" + (relative.empty() ? "" : "/" + relative));
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

uint32_t deviceNumber(unsigned long major, unsigned long minor) {
    return static_cast<uint32_t>(major << 20 | minor);
}

// One dispatch to the device (D) or completion (C), as the derivation needs it.
struct Event {
    uint32_t device;
    char action;  // 'D' or 'C'
    uint64_t sector;
    std::string rwbs;
    bool elapsed;       // a completion that carries its service time
    uint64_t time = 0;  // capture records only
};

// Device numbers of the listed devices, from the set's /proc/partitions copy.
std::set<uint32_t> listedDevices(const std::string& set, const std::string& devices) {
    std::map<std::string, uint32_t> byName;
    std::stringstream in(readFile(wildPath(set + "/partitions.txt")));
    for (std::string line; std::getline(in, line);) {
        unsigned major, minor;
        unsigned long long blocks;
        char name[64];
        if (std::sscanf(line.c_str(), "%u %u %llu %63s", &major, &minor, &blocks, name) == 4)
            byName[name] = deviceNumber(major, minor);
    }
    std::set<uint32_t> out;
    for (const std::string& path : split(devices, ':'))
        out.insert(byName.at(path.substr(path.rfind('/') + 1)));
    return out;
}

std::string rwbsOf(uint32_t category, uint32_t bytes) {
    std::string s = category & 4 ? "F" : "";
    s += category & (1u << 13) ? 'D' : category & 2 ? 'W' : bytes != 0 ? 'R' : 'N';
    if (category & (1u << 15)) s += 'F';
    if (category & (1u << 11)) s += 'A';
    if (category & 8) s += 'S';
    if (category & (1u << 12)) s += 'M';
    return s;
}

// Dispatches and completions of capture files, merged in time order; notes and
// passthrough requests left out.
std::vector<Event> captureEvents(const std::vector<std::string>& files) {
    std::vector<Event> out;
    for (const std::string& file : files) {
        const std::string b = readFile(file);
        for (size_t at = 0, next; at + 48 <= b.size(); at = next) {
            auto field = [&](size_t offset, auto v) {
                std::memcpy(&v, &b[at + offset], sizeof v);
                return v;
            };
            next = at + 48 + field(46, uint16_t{});  // the payload follows the record
            if (field(0, uint32_t{}) != 0x65617407u) {
                ADD_FAILURE() << file << ": no record at byte " << at;
                break;
            }
            const uint32_t action = field(28, uint32_t{}), code = action & 0xffff, category = action >> 16;
            if ((code != 7 && code != 8) || (category & (1u << 9 | 1u << 10))) continue;
            out.push_back({field(36, uint32_t{}), code == 7 ? 'D' : 'C', field(16, uint64_t{}),
                           rwbsOf(category, field(24, uint32_t{})), false, field(8, uint64_t{})});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    return out;
}

// Whether `text` is the first line of the per-CPU summary ("CPU0 (sda):").
bool summaryLine(const std::string& text) {
    size_t n = 3;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    return text.rfind("CPU", 0) == 0 && n > 3 && text.compare(n, 2, " (") == 0;
}

// Whether what follows a line's "sector + count" is an elapsed time "(nnn)".
bool elapsedShown(const char* rest) {
    while (*rest == ' ') ++rest;
    if (*rest++ != '(') return false;
    while (*rest == ' ') ++rest;
    if (!std::isdigit(static_cast<unsigned char>(*rest))) return false;
    while (std::isdigit(static_cast<unsigned char>(*rest))) ++rest;
    return *rest == ')';
}

// Dispatch and completion lines of blkparse text, in the order of the file,
// up to the per-CPU summary that ends the events of a trace: lines of the
// shape "maj,min cpu seq seconds.fraction pid action rwbs sector + count ...".
std::vector<Event> textEvents(const std::string& file) {
    std::vector<Event> out;
    for (const std::string& text : split(readFile(file), '\n')) {
        if (summaryLine(text)) break;
        unsigned major, minor, cpu, seq, whole, fraction, pid, count;
        unsigned long long sector;
        char action[16], rwbs[16];
        int end = 0;
        if (std::sscanf(text.c_str(), " %u,%u %u %u %u.%u %u %15s %15s %llu + %u%n", &major, &minor, &cpu,
                        &seq, &whole, &fraction, &pid, action, rwbs, &sector, &count, &end) != 11)
            continue;
        const std::string act = action;
        if (act != "D" && act != "C") continue;
        out.push_back({deviceNumber(major, minor), act[0], sector, rwbs,
                       act == "C" && elapsedShown(text.c_str() + end)});
    }
    return out;
}

// "<name>.blktrace.<cpu>".
bool captureName(const std::string& name) {
    const size_t at = name.rfind(".blktrace.");
    if (at == std::string::npos || at == 0 || at + 10 == name.size()) return false;
    return name.find_first_not_of("0123456789", at + 10) == std::string::npos;
}

struct Derived {
    int profiled = 0;     // records the profile must hold
    int completions = 0;  // completions of the listed devices
};

// A completion is profiled when its request type is one the profile takes
// and its service time is known: carried by the line, or from a dispatch of
// its device and sector that no other completion answered in between.
Derived derive(const std::vector<Event>& events, const std::set<uint32_t>& devices) {
    static const std::set<std::string> kProfiled{"R", "RS", "RB", "W", "WS", "WB"};
    std::set<std::pair<uint32_t, uint64_t>> dispatched;
    Derived d;
    for (const Event& e : events) {
        if (!devices.count(e.device)) continue;
        if (e.action == 'D') {
            dispatched.insert({e.device, e.sector});
            continue;
        }
        ++d.completions;
        const bool wasDispatched = dispatched.erase({e.device, e.sector}) > 0;
        if (kProfiled.count(e.rwbs) && (wasDispatched || e.elapsed)) ++d.profiled;
    }
    return d;
}

Derived deriveRow(const Row& row) {
    const std::string folder = wildPath(row.set);
    if (row.kind == Kind::Xperf) {
        Derived d;
        for (const std::string& text : split(readFile(folder + "/" + row.input), '\n')) {
            const size_t at = text.find_first_not_of(' ');
            d.profiled += at != std::string::npos &&
                          (text.compare(at, 9, "DiskRead,") == 0 || text.compare(at, 10, "DiskWrite,") == 0);
        }
        return d;
    }
    const std::set<uint32_t> devices = listedDevices(row.set, row.devices);
    if (row.kind == Kind::Text) return derive(textEvents(folder + "/" + row.input), devices);
    std::vector<std::string> files;  // a named file, or every capture file of the folder
    for (const std::string& name : dkmtest::listFolder(folder))
        if (*row.input ? name == row.input : captureName(name)) files.push_back(folder + '/' += name);
    return derive(captureEvents(files), devices);
}

// Standard output as the operator's terminal shows it: a carriage return
// starts the line again.
std::vector<std::string> shownLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& text : split(out, '\n')) lines.push_back(text.substr(text.rfind('\r') + 1));
    return lines;
}

// The first of `lines` that begins with `prefix` and holds `part`.
std::vector<std::string>::const_iterator findLine(const std::vector<std::string>& lines,
                                                  const std::string& prefix, const std::string& part = "") {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos;
    });
}

class WildTraces : public ::testing::TestWithParam<Row> {};

TEST_P(WildTraces, ProfilesEveryTimedCompletionOrSaysWhyNone) {
    const Row& row = GetParam();
    if (!dkmtest::fileExists(wildPath(""))) GTEST_SKIP() << "no wild traces beside the source tree";
    if (!dkmtest::fileExists(wildPath(row.set))) GTEST_SKIP() << "set " << row.set << " is absent";

    const Derived want = deriveRow(row);
    const int devices = static_cast<int>(split(row.devices, ':').size());
    std::string sizes = "500";
    for (int i = 1; i < devices; ++i) sizes += ":500";
    const std::string set = row.set;
    std::vector<std::string> argv{DKM_EXE_PATH, "-D", row.devices, "-CFG", "das", "-SZ", sizes, "-T"};
    if (row.kind == Kind::Xperf)
        argv.push_back("Windows");
    else
        argv.insert(argv.end(), {"Linux", "-P", wildPath(set + "/partitions.txt")});
    argv.insert(argv.end(), {"-I", wildPath(set + (*row.input ? "/" : "") + row.input), "-O", "wild"});
    dkmtest::TempDir dir;
    const dkmtest::RunResult r = dkmtest::runProgram(argv, dir.path(), "desc\n");
    const std::vector<std::string> lines = shownLines(r.out);
    const bool made = dkmtest::fileExists(dir.file("wild.dt"));

    if (*row.warning) {
        EXPECT_TRUE(findLine(lines, "Warning: ", row.warning) != lines.end()) << r.out;
    }
    if (want.profiled > 0) {
        EXPECT_EQ(0, r.status) << r.out;
        ASSERT_TRUE(made) << "expected " << want.profiled << " records; output:\n" << r.out;
        EXPECT_EQ(static_cast<size_t>(want.profiled),
                  dkmtest::profileRecordLines(readFile(dir.file("wild.dt")), devices).size());
    } else {
        EXPECT_FALSE(made);
        const auto reason = findLine(lines, "No I/O could be profiled: ");
        ASSERT_TRUE(reason != lines.end() && reason + 1 != lines.end()) << r.out;
        EXPECT_EQ("ERROR:DKM.v1.1.02008 Empty or Unsupported trace file", reason[1]);
        std::string words = row.reason;
        const size_t count = words.find("%d");
        if (count != std::string::npos) words.replace(count, 2, std::to_string(want.completions));
        EXPECT_NE(std::string::npos, reason->find(words)) << *reason;
    }
}

const char kLoop[] = "loop-merged-dumps";
const char kMail[] = "text-mail-excerpts";

const Row kRows[] = {
    {"centos7_xfs_lvm_sda", "centos7-xfs-lvm-sda", "/dev/sda", "", Kind::Capture},
    {"hadoop_cpu2_file_missing", "hadoop-40cpu-sdb", "/dev/sdb", "", Kind::Capture, "sdb.blktrace.2"},
    {"nvme_records_of_another_cpu", "nvme-blkmq-renamed", "/dev/nvme0n1", "sample.blktrace.0", Kind::Capture,
     "sample.blktrace.0 holds records of CPU 1",
     "all %d completions are read-ahead (RA), which is not profiled"},
    {"partition_dispatch_and_completion_only", "partition-issue-complete", "/dev/sdd4", "", Kind::Capture},
    {"loop_dump_x0_y0", kLoop, "/dev/loop0", "trace_x_0_y_0.bin", Kind::Capture},
    {"loop_dump_x0_y1", kLoop, "/dev/loop0", "trace_x_0_y_1.bin", Kind::Capture},
    {"loop_dump_x0_y2", kLoop, "/dev/loop0", "trace_x_0_y_2.bin", Kind::Capture},
    {"loop_dump_x1_y0", kLoop, "/dev/loop0", "trace_x_1_y_0.bin", Kind::Capture},
    {"loop_dump_x1_y1", kLoop, "/dev/loop0", "trace_x_1_y_1.bin", Kind::Capture},
    {"loop_dump_x1_y2", kLoop, "/dev/loop0", "trace_x_1_y_2.bin", Kind::Capture},
    {"text_nvme_dmcrypt", "text-nvme-dmcrypt", "/dev/nvme0n1", "nvme0n1.blktrace.txt", Kind::Text},
    {"text_ramdisk_completions_only", "text-ramdisk-completions", "/dev/ram0", "blk_data.txt", Kind::Text, "",
     "%d completions have no issue line to time them (the trace holds completions only)"},
    {"mail_hda_2_6_17", kMail, "/dev/hda", "hda-2.6.17.txt", Kind::Text},
    {"mail_sda_cfq", kMail, "/dev/sda:/dev/sda6", "sda-cfq-2.6.32-and-3.2.txt", Kind::Text},
    {"mail_nvme_md_quoted", kMail, "/dev/nvme0n1:/dev/nvme1n1:/dev/md127",
     "nvme-md-5.4-and-4.4.quoted-printable.txt", Kind::Text, "", "is an event line of blkparse text"},
    {"mail_sdf_fio", kMail, "/dev/sdf", "sdf-6.4-fio.txt", Kind::Text},
    {"xperf_diskio_report", "xperf-diskio-report", "disk0", "diskio-summary-detail.txt", Kind::Xperf},
};

INSTANTIATE_TEST_SUITE_P(Sets, WildTraces, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) { return param.param.note; });

}  // namespace
