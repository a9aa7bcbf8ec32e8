// Generated capture sets for the tests that convert binary capture files both
// natively and through `blkparse -t` text and compare the two, with the
// helpers of that comparison: each set writes the `<name>.blktrace.<cpu>`
// files of two or three traced devices into a folder. Shared by the
// manual-mode tests (tests/e2e) and the automatic-mode ones (tests/root),
// which trace loop devices under other names and numbers.
//
// What the sets leave out on purpose: an insert without a get-request while
// no earlier request of its sector is in flight, and a completion after a
// get-request but without an issue. blkparse 1.2.0 prints the elapsed times
// of those lines from a request record that an earlier completion freed and
// the heap handed back uncleared, so its text depends on its allocator's
// history rather than on the capture. An issue without an insert prints such
// a value too; the profiler ignores it, and those stay in.
#ifndef DKM_TEST_CAPTURE_SETS_H
#define DKM_TEST_CAPTURE_SETS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blk_capture_writer.h"
#include "test_support.h"

namespace capsets {

using blkcap::CaptureWriter;
using blkcap::Io;
using blkcap::Record;

// The devices a set writes for, in the order of the device list: 0 and 1 are
// whole disks; 2 stands for a partition of disk 0, whose records the kernel
// also puts into disk 0's files. `unlisted` is a device number outside the
// device list.
struct Devices {
    std::string name[3];
    uint32_t number[3];
    uint32_t unlisted;
};

// One set; columns: note, devices listed (the first 2 or all 3), writer.
struct Set {
    const char* note;
    int devices;
    void (*write)(const std::string& folder, const Devices& d);
};

// ---- Editing written capture files ----------------------------------------

// Fields of a little-endian record as the sets change them. Byte offsets:
// 4 sequence, 8 time (ns), 16 sector, 28 action, 46 pdu_len.
struct RecordFields {
    uint32_t sequence;
    uint64_t time;
    uint64_t sector;
    uint32_t action;
};

inline uint64_t getLe(const std::string& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline void putLe(std::string& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Calls edit(index, fields) for every record of a little-endian capture file
// in file order and writes back the sequence numbers and times it changed.
inline void editRecords(const std::string& path, const std::function<void(size_t, RecordFields&)>& edit) {
    std::string b = dkmtest::readFile(path);
    size_t index = 0;
    for (size_t at = 0; at + blkcap::kRecordSize <= b.size(); ++index) {
        RecordFields f{static_cast<uint32_t>(getLe(b, at + 4, 4)), getLe(b, at + 8, 8), getLe(b, at + 16, 8),
                       static_cast<uint32_t>(getLe(b, at + 28, 4))};
        edit(index, f);
        putLe(b, at + 4, f.sequence, 4);
        putLe(b, at + 8, f.time, 8);
        at += blkcap::kRecordSize + getLe(b, at + 46, 2);
    }
    dkmtest::writeFile(path, b);
}

// The record fields in order with their sizes in bytes (48 in all).
constexpr int kFieldSizes[] = {4, 4, 8, 8, 4, 4, 4, 4, 4, 2, 2};
static_assert(sizeof kFieldSizes / sizeof kFieldSizes[0] == 11, "fields of a record");

// Rewrites a little-endian capture file as a big-endian host writes it:
// every field of every record swapped, the payloads left as they are.
inline void swapByteOrder(const std::string& path) {
    std::string b = dkmtest::readFile(path);
    for (size_t at = 0; at + blkcap::kRecordSize <= b.size();) {
        const size_t pdu = getLe(b, at + 46, 2);
        size_t field = at;
        for (int size : kFieldSizes) {
            for (int i = 0; i < size / 2; ++i) std::swap(b[field + i], b[field + size - 1 - i]);
            field += size;
        }
        at += blkcap::kRecordSize + pdu;
    }
    dkmtest::writeFile(path, b);
}

inline std::string pathIn(const std::string& folder, const std::string& name) {
    return std::string(folder).append("/").append(name);
}

inline std::string captureFile(const std::string& folder, const std::string& name, int cpu) {
    return pathIn(folder, name + ".blktrace." + std::to_string(cpu));
}

// ---- Building blocks ------------------------------------------------------

// Deterministic numbers.
struct Lcg {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    }
};

constexpr uint64_t kUs = 1000;  // ns

// An I/O with the writer's default delays (G +0.7 µs, I +1.5 µs, D +4 µs, C +100 µs).
inline Io makeIo(uint64_t at, uint32_t device, uint32_t cpu, const char* rwbs, uint64_t sector,
                 uint32_t bytes, uint32_t pid) {
    Io io;
    io.queue_ns = at;
    io.device = device;
    io.cpu = cpu;
    EXPECT_EQ(0, blkcap::rwbsToCategories(rwbs, &io.flags)) << rwbs;
    io.sector = sector;
    io.bytes = bytes;
    io.pid = pid;
    return io;
}

// A single record as blkparse prints it with `letters`, with an optional payload.
inline Record makeRecord(uint64_t at, uint32_t device, uint32_t cpu, const char* letters, const char* rwbs,
                         uint64_t sector, uint32_t bytes, uint32_t pid, const std::string& pdu = "") {
    Record r;
    uint32_t cats = 0;
    EXPECT_EQ(0, blkcap::actionFromLetters(letters, &r.action)) << letters;
    EXPECT_EQ(0, blkcap::rwbsToCategories(rwbs, &cats)) << rwbs;
    r.action |= cats << 16;
    r.time_ns = at;
    r.device = device;
    r.cpu = cpu;
    r.sector = sector;
    r.bytes = bytes;
    r.pid = pid;
    r.pdu = pdu;
    return r;
}

// A notify record: code 0 names a process, 1 is a time stamp, 2 a message.
inline Record notifyRecord(uint64_t at, uint32_t device, uint32_t cpu, uint32_t code, uint32_t pid,
                           const std::string& pdu) {
    Record r;
    r.action = blkcap::makeAction(code, blkcap::kCatNotify);
    r.time_ns = at;
    r.device = device;
    r.cpu = cpu;
    r.pid = pid;
    r.pdu = pdu;
    return r;
}

// A 64-bit value as the kernel puts it into the payload of unplug and split
// records: big-endian whatever the host.
inline std::string be64(uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (56 - 8 * i));
    return out;
}

// RWBS texts and sizes of a busy host; columns: RWBS, bytes.
struct Kind {
    const char* rwbs;
    uint32_t bytes;
};
const Kind kBusyMix[] = {
    {"R", 4096},    {"R", 16384}, {"W", 4096},   {"WS", 8192},  {"RA", 131072},
    {"RM", 4096},   {"WM", 4096}, {"WFS", 4096}, {"FWS", 4096}, {"FN", 0},
    {"D", 1048576}, {"W", 65536}, {"R", 32768},  {"WS", 4096},  {"R", 4096},
};
static_assert(sizeof kBusyMix / sizeof kBusyMix[0] == 15, "busy mix rows");

#define CAPSETS_ADD(w, name, io) ASSERT_EQ(0, (w).addIo((name), (io)))
#define CAPSETS_PUT(w, name, rec) ASSERT_EQ(0, (w).add((name), (rec)))

// ---- The sets ---------------------------------------------------------------

// Three devices on one to three CPUs each; disk 0's CPU 0 file holds about
// 2250 records (blkparse reads 512 at a time). Disks 0 and 1 have an empty
// file for CPU 2 and records for CPU 3 (read: the empty file still counts as
// found). I/Os start in pairs at the same instant and all delays are whole
// µs, so events of different files often share a time.
inline void manyDevicesAndCpus(const std::string& folder, const Devices& d) {
    CaptureWriter w(folder);
    ASSERT_EQ(0, w.touch(d.name[0], 2));
    ASSERT_EQ(0, w.touch(d.name[1], 2));
    Lcg rng{11};
    const uint32_t cpusOf[3][3] = {{0, 1, 3}, {0, 1, 1}, {0, 0, 0}};
    uint64_t at = 10 * kUs;
    for (uint32_t i = 0; i < 900; ++i) {
        const uint32_t r = rng.below(10);
        const int disk = r < 6 ? 0 : r < 9 ? 1 : 2;
        const uint32_t cpu = disk == 0 && rng.below(10) < 7 ? 0 : cpusOf[disk][rng.below(3)];
        const Kind& k = kBusyMix[rng.below(15)];
        Io io = makeIo(at, d.number[disk], cpu, k.rwbs, 4096 + 256ull * i, k.bytes, 300 + rng.below(6));
        io.getrq_ns = static_cast<uint32_t>((1 + rng.below(2)) * kUs);
        io.insert_ns = static_cast<uint32_t>((1 + rng.below(3)) * kUs);
        io.issue_ns = static_cast<uint32_t>((2 + 2 * rng.below(2)) * kUs);
        io.complete_ns = static_cast<uint32_t>((20 + 20 * rng.below(4)) * kUs);
        if (rng.below(4) == 0) io.complete_cpu = static_cast<int32_t>(cpusOf[disk][rng.below(3)]);
        if (k.bytes != 0 && k.bytes <= 16384 && rng.below(8) == 0) io.back_merges = 1 + rng.below(3);
        CAPSETS_ADD(w, d.name[disk], io);
        if (i % 2 == 1) at += 10 * kUs;
    }
    // Disk 1's CPU 3 file, behind its empty one for CPU 2.
    for (uint32_t i = 0; i < 20; ++i)
        CAPSETS_ADD(w, d.name[1],
                    makeIo(at + kUs * 50 * i, d.number[1], 3, "W", 900000 + 64ull * i, 4096, 399));
    ASSERT_EQ(0, w.finish());
}

// Two disks on three CPUs each with events at the very same instants in
// every file: which file's event comes first at a shared time is all that
// orders their lines. Five files start at the same time, the sixth later.
inline void equalTimes(const std::string& folder, const Devices& d) {
    CaptureWriter w(folder);
    for (uint32_t tick = 0; tick < 40; ++tick) {
        for (int disk = 0; disk < 2; ++disk) {
            for (uint32_t cpu = 0; cpu < 3; ++cpu) {
                if (disk == 1 && cpu == 2 && tick < 3) continue;
                Io io =
                    makeIo(100 * kUs * tick, d.number[disk], cpu, (tick + cpu) % 2 ? "W" : "R",
                           1000000ull * disk + 100000ull * cpu + 64ull * tick, 4096 * (1 + cpu), 500 + cpu);
                io.getrq_ns = static_cast<uint32_t>(kUs);
                io.insert_ns = static_cast<uint32_t>(2 * kUs);
                io.issue_ns = static_cast<uint32_t>(3 * kUs);
                io.complete_ns = static_cast<uint32_t>(kUs * 50 * (tick % 3 + 1));
                io.complete_cpu = static_cast<int32_t>((cpu + tick) % 3);
                CAPSETS_ADD(w, d.name[disk], io);
            }
        }
    }
    ASSERT_EQ(0, w.finish());
}

// Records later in a file than others but earlier in time than the first
// record of any file: their times and elapsed times wrap around as unsigned
// differences. Also an I/O three hours in, whose seconds take six digits.
inline void beforeTimeZero(const std::string& folder, const Devices& d) {
    {
        CaptureWriter w(folder);
        for (uint32_t i = 0; i < 6; ++i) {
            CAPSETS_ADD(w, d.name[1],
                        makeIo(50 * kUs + i * kUs * 1000, d.number[1], 0, "R", 1000 + 64ull * i, 4096, 71));
            CAPSETS_ADD(w, d.name[0],
                        makeIo(100 * kUs + i * kUs * 1000, d.number[0], 0, "W", 2000 + 64ull * i, 8192, 72));
            CAPSETS_ADD(w, d.name[0],
                        makeIo(200 * kUs + i * kUs * 1000, d.number[0], 1, "R", 3000 + 64ull * i, 4096, 73));
            CAPSETS_ADD(w, d.name[1],
                        makeIo(300 * kUs + i * kUs * 1000, d.number[1], 1, "W", 4000 + 64ull * i, 4096, 74));
        }
        CAPSETS_ADD(w, d.name[0], makeIo(10800ull * 1000000000ull, d.number[0], 0, "R", 9000, 4096, 75));
        ASSERT_EQ(0, w.finish());
    }
    // Time zero is the first record of disk 1's CPU 0 file, at 50 µs.
    const uint32_t getRq = blkcap::kActGetRq, complete = blkcap::kActComplete, queue = blkcap::kActQueue;
    editRecords(captureFile(folder, d.name[0], 1), [&](size_t, RecordFields& f) {
        if ((f.action & 0xffff) == getRq && f.sector == 3000 + 64 * 2) f.time = 10 * kUs;  // I elapsed wraps
    });
    editRecords(captureFile(folder, d.name[1], 1), [&](size_t, RecordFields& f) {
        if ((f.action & 0xffff) == complete && f.sector == 4000 + 64 * 3)
            f.time = 20 * kUs;  // C elapsed wraps
        if ((f.action & 0xffff) == queue && f.sector == 4000 + 64 * 4) f.time = 0;
    });
}

// One I/O of a table; columns: queue time (ns), disk, CPU, RWBS, sector,
// bytes per bio, back merges, front merges, records left out (letters of
// Q G I D C).
struct MergeRow {
    uint64_t at_ns;
    int disk;
    uint32_t cpu;
    const char* rwbs;
    uint64_t sector;
    uint32_t bytes;
    uint32_t back;
    uint32_t front;
    const char* omit;
};

// Merges, and requests some of whose records are missing. Each row's
// comment says what it covers.
const MergeRow kMergeRows[] = {
    {0, 0, 0, "W", 1000, 4096, 3, 0, ""},            // back merges
    {0, 1, 0, "W", 1000, 4096, 0, 2, ""},            // front merges, same sector and time on the other disk
    {50000, 0, 1, "R", 5000, 8192, 1, 1, ""},        // both kinds
    {60000, 0, 1, "WS", 5200, 4096, 0, 3, ""},       // front merges only
    {100000, 0, 0, "W", 9000, 4096, 0, 0, "I"},      // blk-mq direct issue: no insert
    {100000, 1, 1, "W", 9000, 4096, 2, 0, "I"},      // merges into a request never inserted
    {110000, 1, 0, "R", 9400, 4096, 0, 1, "I"},      // front merge, no insert
    {150000, 0, 1, "R", 13000, 4096, 0, 0, "GI"},    // neither get-request nor insert
    {200000, 0, 0, "R", 17000, 4096, 0, 0, "Q"},     // no queue record
    {250000, 1, 0, "R", 21000, 4096, 0, 0, "QGI"},   // in flight when the capture began: D and C
    {260000, 1, 1, "W", 21400, 4096, 0, 0, "QGID"},  // only its completion
    {300000, 0, 1, "W", 25000, 4096, 0, 0, "C"},     // still in flight when the capture ended ...
    {700000, 0, 1, "W", 25000, 4096, 0, 0, "G"},     // ... and its sector taken again without a get-request
    {400000, 1, 1, "R", 29000, 4096, 0, 0, ""},      // one sector used twice in a row
    {700000, 1, 1, "R", 29000, 4096, 0, 0, ""},      //
    {800000, 0, 0, "R", 33000, 4096, 0, 0, ""},      // two requests for one sector at once: the
    {800500, 0, 1, "W", 33000, 8192, 0, 0, ""},      // second completion finds none
    {900000, 0, 0, "W", 37000, 4096, 2, 2, "I"},     // merges both ways, no insert
    {950000, 1, 0, "R", 41000, 4096, 0, 0, "C"},     // in flight at the end
};
static_assert(sizeof kMergeRows / sizeof kMergeRows[0] == 19, "merge rows");

inline void mergesAndMissingRecords(const std::string& folder, const Devices& d) {
    CaptureWriter w(folder);
    uint32_t pid = 600;
    for (const MergeRow& row : kMergeRows) {
        Io io = makeIo(row.at_ns, d.number[row.disk], row.cpu, row.rwbs, row.sector, row.bytes, pid++);
        io.back_merges = row.back;
        io.front_merges = row.front;
        io.omit = 0;
        for (const char* c = row.omit; *c; ++c) {
            static const char kLetters[] = "QGIDC";
            io.omit |= 1u << (std::strchr(kLetters, *c) - kLetters);
        }
        CAPSETS_ADD(w, d.name[row.disk], io);
    }
    ASSERT_EQ(0, w.finish());
}

// Request types by RWBS: reads, writes, read-ahead, metadata, sync, FUA,
// flushes with and without data, discards up to 2 GiB; columns: RWBS, bytes.
const Kind kRequestTypes[] = {
    {"R", 4096},        {"RA", 131072}, {"RM", 4096}, {"RS", 8192},   {"RAS", 65536}, {"RSM", 4096},
    {"W", 4096},        {"WS", 16384},  {"WM", 4096}, {"WSM", 8192},  {"WF", 4096},   {"WFS", 4096},
    {"FWS", 4096},      {"FWFS", 8192}, {"FN", 0},    {"N", 0},       {"D", 1048576}, {"DS", 4096},
    {"D", 2147483648u}, {"FR", 4096},   {"WA", 4096}, {"R", 1048576}, {"W", 524288},  {"WFSM", 4096},
};
static_assert(sizeof kRequestTypes / sizeof kRequestTypes[0] == 24, "request types");

inline void requestTypes(const std::string& folder, const Devices& d) {
    CaptureWriter w(folder);
    uint64_t at = 0;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < sizeof kRequestTypes / sizeof kRequestTypes[0]; ++i, at += 30 * kUs) {
            const Kind& k = kRequestTypes[i];
            const int disk = static_cast<int>((i + round) % 2);
            Io io = makeIo(at, d.number[disk], static_cast<uint32_t>(i % 2), k.rwbs,
                           8192 + 4096ull * (i + 100 * round), k.bytes, 700 + static_cast<uint32_t>(i % 5));
            io.complete_ns = static_cast<uint32_t>((40 + 10 * i) * kUs);
            if (i % 7 == 3) io.error = static_cast<uint16_t>(round == 0 ? 5 : 61);  // EIO, ENODATA
            CAPSETS_ADD(w, d.name[disk], io);
        }
    }
    ASSERT_EQ(0, w.finish());
}

// Process names (with blanks and brackets, 15 and 16 characters, a pid named
// twice), messages (their lines show process id 0, whatever the record
// holds) and time stamps, all notify records with stray sequence numbers;
// plugs and unplugs, a requeue, a split, a bounce, a sleep, remaps from a
// partition, and records of a device outside the list.
inline void notifyAndOtherRecords(const std::string& folder, const Devices& d) {
    CaptureWriter w(folder);
    const uint32_t a = d.number[0], b = d.number[1];
    const std::string n0 = d.name[0], n1 = d.name[1];
    ASSERT_EQ(0, w.addProcessName(n0, 0, 1000, 801, a, "kworker/u8:2"));
    ASSERT_EQ(0, w.addProcessName(n0, 1, 1000, 802, a, "Web Content"));
    ASSERT_EQ(0, w.addProcessName(n1, 0, 1000, 803, b, "a]b [c"));
    ASSERT_EQ(0, w.addProcessName(n1, 1, 1000, 804, b, "fifteen-chars-x"));
    CAPSETS_PUT(w, n1, notifyRecord(1000, b, 1, 0, 805, "sixteen-chars-xy"));  // no terminator
    CAPSETS_PUT(w, n0, notifyRecord(1500, a, 0, 1, 0, std::string("\x10\x00\x00\x00\x20\x00\x00\x00", 8)));
    CAPSETS_PUT(w, n0, notifyRecord(2000, a, 0, 2, 4242, "bfq801A insert_request"));
    CAPSETS_PUT(w, n1, notifyRecord(1200, b, 1, 2, 4242, ""));  // printed as nothing, yet the first event
    for (uint32_t i = 0; i < 12; ++i) {
        const uint64_t at = kUs * 5 + kUs * 40 * i;
        const uint32_t pid = 801 + i % 6;
        CAPSETS_ADD(w, n0, makeIo(at, a, i % 2, i % 3 ? "W" : "R", 10000 + 64ull * i, 4096, pid));
        CAPSETS_ADD(w, n1, makeIo(at + 3 * kUs, b, i % 2, i % 2 ? "WS" : "RA", 20000 + 64ull * i, 8192, pid));
        if (i == 4) {
            ASSERT_EQ(0, w.addProcessName(n0, 0, at, 801, a, "renamed"));  // the first name stays
        }
        if (i % 4 == 1) {
            CAPSETS_PUT(w, n0, notifyRecord(at + 10, a, 1, 2, 4243, "msg " + std::to_string(i) + " [x]"));
        }
    }
    // Plug, unplugs (payload: requests in the queue), a requeue, a split
    // (payload: sector of the second part), a bounce and a sleeping request.
    uint64_t t = 600 * kUs;
    CAPSETS_PUT(w, n0, makeRecord(t, a, 0, "Q", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 100, a, 0, "X", "W", 50000, 8192, 810, be64(50008)));
    CAPSETS_PUT(w, n0, makeRecord(t + 200, a, 0, "B", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 300, a, 0, "S", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 400, a, 0, "G", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 500, a, 0, "P", "N", 0, 0, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 600, a, 0, "I", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 700, a, 0, "UT", "N", 0, 0, 810, be64(1)));
    CAPSETS_PUT(w, n0, makeRecord(t + 800, a, 0, "U", "N", 0, 0, 810, be64(3)));
    CAPSETS_PUT(w, n0, makeRecord(t + 900, a, 0, "D", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 2000, a, 0, "R", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 3000, a, 0, "D", "W", 50000, 8192, 810));
    CAPSETS_PUT(w, n0, makeRecord(t + 50000, a, 0, "C", "W", 50000, 8192, 810));
    // Bios sent to a partition of disk 0, remapped to the disk.
    for (uint32_t i = 0; i < 4; ++i) {
        Io io = makeIo(kUs * 700 + kUs * 20 * i, a, 1, "R", 60000 + 64ull * i, 4096, 811);
        io.remap_from = d.number[2];
        io.remap_sector = io.sector - 2048;
        CAPSETS_ADD(w, n0, io);
    }
    // I/O of a device outside the list in disk 1's files.
    for (uint32_t i = 0; i < 5; ++i)
        CAPSETS_ADD(w, n1,
                    makeIo(kUs * 720 + kUs * 15 * i, d.unlisted, i % 2, "W", 70000 + 64ull * i, 4096, 812));
    ASSERT_EQ(0, w.finish());
    // The kernel leaves the sequence field of notify records unset: whatever
    // the trace buffer held there before.
    for (const std::string& name : dkmtest::listFolder(folder)) {
        editRecords(pathIn(folder, name), [](size_t index, RecordFields& f) {
            if ((f.action >> 16) & blkcap::kCatNotify)
                f.sequence = 0x7fff0000u + static_cast<uint32_t>(index);
        });
    }
}

// Disk 0, disk 1 and a partition of disk 0 all listed. The partition's I/O
// lies both in its own files and in disk 0's (with its own device number,
// and remapped to the disk). At the end one sector is in flight three times:
// on the disk and on the partition in the disk's files, which blkparse
// tracks in one table (that of the files, whatever device a record names),
// and on the partition in its own files. Disk 1's files also hold I/O of an
// unlisted device.
inline void partitionRemapped(const std::string& folder, const Devices& d) {
    CaptureWriter w(folder);
    Lcg rng{23};
    for (uint32_t i = 0; i < 120; ++i) {
        const uint64_t at = kUs * 10 + kUs * 25 * i;
        const uint32_t cpu = rng.below(2);
        const Kind& k = kBusyMix[rng.below(15)];
        switch (i % 6) {
            case 0:
            case 1:
                CAPSETS_ADD(w, d.name[0],
                            makeIo(at, d.number[0], cpu, k.rwbs, 100000 + 128ull * i, k.bytes, 900));
                break;
            case 2:
                CAPSETS_ADD(w, d.name[0],
                            makeIo(at, d.number[2], cpu, k.rwbs, 200000 + 128ull * i, k.bytes, 901));
                break;
            case 3: {
                Io io = makeIo(at, d.number[0], cpu, k.rwbs, 300000 + 128ull * i, k.bytes, 902);
                io.remap_from = d.number[2];
                io.remap_sector = io.sector - 2048;
                CAPSETS_ADD(w, d.name[0], io);
                break;
            }
            case 4:
                CAPSETS_ADD(w, d.name[2],
                            makeIo(at, d.number[2], cpu, k.rwbs, 400000 + 128ull * i, k.bytes, 903));
                break;
            default:
                CAPSETS_ADD(w, d.name[1],
                            makeIo(at, i % 12 == 5 ? d.unlisted : d.number[1], cpu, k.rwbs,
                                   500000 + 128ull * i, k.bytes, 904));
                break;
        }
    }
    const uint64_t at = kUs * 4000;
    CAPSETS_ADD(w, d.name[0], makeIo(at, d.number[0], 0, "W", 777000, 4096, 905));
    CAPSETS_ADD(w, d.name[0], makeIo(at + 200, d.number[2], 1, "R", 777000, 8192, 906));
    CAPSETS_ADD(w, d.name[2], makeIo(at + 300, d.number[2], 0, "W", 777000, 4096, 907));
    ASSERT_EQ(0, w.finish());
}

// Sequence numbers that start again at 1 in the middle of one file (a new
// capture appended) and step back in another: no record is lost.
inline void sequenceRestarts(const std::string& folder, const Devices& d) {
    {
        CaptureWriter w(folder);
        for (uint32_t i = 0; i < 60; ++i) {
            const uint64_t at = kUs * 10 + kUs * 30 * i;
            CAPSETS_ADD(w, d.name[i % 2],
                        makeIo(at, d.number[i % 2], (i / 2) % 2, i % 3 ? "R" : "W", 5000 + 64ull * i, 4096,
                               1000 + i % 3));
        }
        ASSERT_EQ(0, w.finish());
    }
    editRecords(captureFile(folder, d.name[0], 0), [](size_t index, RecordFields& f) {
        if (index >= 40) f.sequence = static_cast<uint32_t>(index - 39);
    });
    editRecords(captureFile(folder, d.name[1], 1), [](size_t index, RecordFields& f) {
        if (index >= 30) f.sequence -= 20;
    });
}

// Records lost between the kernel and the files: 7 in one file and 3 in
// another leave gaps in the sequence numbers. Process names (notify records,
// which carry no sequence number) lie around the gaps, and a third file
// starts its numbering again, which loses nothing.
constexpr uint64_t kLostRecords = 10;

inline void lostRecords(const std::string& folder, const Devices& d) {
    {
        CaptureWriter w(folder);
        for (uint32_t i = 0; i < 48; ++i) {
            const uint64_t at = kUs * 10 + kUs * 30 * i;
            const int disk = static_cast<int>(i % 2);
            const uint32_t cpu = (i / 2) % 2;
            if (i % 8 == 6) {
                ASSERT_EQ(0, w.addProcessName(d.name[disk], cpu, at, 1100 + i, d.number[disk], "lost"));
            }
            ASSERT_EQ(0, w.addIo(d.name[disk], makeIo(at, d.number[disk], cpu, i % 3 ? "W" : "R",
                                                      7000 + 64ull * i, 4096, 1100 + i)));
        }
        ASSERT_EQ(0, w.finish());
    }
    editRecords(captureFile(folder, d.name[0], 1), [](size_t index, RecordFields& f) {
        if (index >= 20 && f.sequence != 0) f.sequence += 7;
    });
    editRecords(captureFile(folder, d.name[1], 0), [](size_t index, RecordFields& f) {
        if (index >= 10 && f.sequence != 0) f.sequence += 3;
    });
    editRecords(captureFile(folder, d.name[1], 1), [](size_t index, RecordFields& f) {
        if (index >= 25 && f.sequence != 0) f.sequence -= 24;
    });
}

// A set written, then rewritten in the byte order of a big-endian host.
template <void (*Write)(const std::string&, const Devices&)>
void bigEndian(const std::string& folder, const Devices& d) {
    Write(folder, d);
    for (const std::string& name : dkmtest::listFolder(folder)) swapByteOrder(pathIn(folder, name));
}

#undef CAPSETS_ADD
#undef CAPSETS_PUT

// Every set; columns: note, devices listed, writer.
const Set kSets[] = {
    {"many_devices_and_cpus", 3, manyDevicesAndCpus},
    {"equal_times", 2, equalTimes},
    {"before_time_zero", 2, beforeTimeZero},
    {"merges_and_missing_records", 2, mergesAndMissingRecords},
    {"request_types", 2, requestTypes},
    {"notify_and_other_records", 2, notifyAndOtherRecords},
    {"partition_remapped", 3, partitionRemapped},
    {"sequence_restarts", 2, sequenceRestarts},
    {"big_endian_many_devices", 3, bigEndian<manyDevicesAndCpus>},
    {"big_endian_notify_and_other_records", 2, bigEndian<notifyAndOtherRecords>},
};
static_assert(sizeof kSets / sizeof kSets[0] == 10, "capture sets");

inline void PrintTo(const Set& s, std::ostream* os) {
    *os << s.note;
}

// ---- Comparing two conversions ----------------------------------------------

// The lines of a text, ended by a line feed or (progress lines) a carriage return.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The lines the account writes into the diagnostic log, from "Account:" on.
// blkparse's per-CPU summary exists in its text only: the capture reader
// reads none. The lines it adds to the account of a text conversion (its
// first line, which ends the events, and the lines after it that a pipe is
// drained of) are taken out, so that both accounts describe the events alone.
inline std::vector<std::string> accountLines(const std::string& log) {
    std::vector<std::string> out;
    unsigned long long summary = 0;
    for (const std::string& line : lines(log)) {
        size_t at = line.find(" : Account: ");
        if (at == std::string::npos) continue;
        std::string text = line.substr(at + 3);
        unsigned long long after = 0;
        if (std::sscanf(text.c_str(), "Account: per-CPU summary reached, %llu lines", &after) == 1) {
            summary = 1 + after;
            continue;
        }
        out.push_back(text);
    }
    for (std::string& text : out) {
        unsigned long long total = 0;
        char tail[32] = "";
        if (summary && std::sscanf(text.c_str(), "Account: %llu trace lines rea%31s", &total, tail) == 2 &&
            std::string(tail) == "d")
            text = "Account: " + std::to_string(total - summary) + " trace lines read";
    }
    return out;
}

inline std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += "  " + s + "\n";
    return out;
}

using dkmtest::firstDifference;

// Empty when `more` is `base` with one line added that contains `lead` and
// the number `count` as a whole word; otherwise what is wrong.
inline std::string oneLineMore(const std::vector<std::string>& base, std::vector<std::string> more,
                               const std::string& lead, uint64_t count) {
    auto it = std::mismatch(base.begin(), base.end(), more.begin(), more.end()).second;
    if (it == more.end()) return "no line more";
    const std::string extra = *it;
    more.erase(it);
    if (more != base) return "more than one line differs, the first: " + extra;
    if (extra.find(lead) == std::string::npos) return "not a " + lead + " line: " + extra;
    const std::string number = std::to_string(count);
    for (size_t at = extra.find(number); at != std::string::npos; at = extra.find(number, at + 1)) {
        const size_t after = at + number.size();
        if ((at == 0 || !std::isdigit(static_cast<unsigned char>(extra[at - 1]))) &&
            (after == extra.size() || !std::isdigit(static_cast<unsigned char>(extra[after]))))
            return "";
    }
    return "the count " + number + " is not in: " + extra;
}

// The lostRecords set converted natively against through blkparse's text:
// the native profile holds fewer records, each one the text's profile holds
// too (a completion after a gap is not paired with an issue from before
// it); its output warns of the lost records and its account logs the
// requests forgotten. Empty, or what differs.
inline std::string lostRecordsKeptApart(const std::string& textProfile, const std::string& nativeProfile,
                                        const std::string& nativeOut,
                                        const std::vector<std::string>& account) {
    // Record lines name their process; completions of blkparse input have none: "NULL".
    auto records = [](const std::string& profile) {
        std::vector<std::string> out;
        for (const std::string& l : lines(profile))
            if (l.find(", \"NULL\", ") != std::string::npos) out.push_back(l);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> paired = records(textProfile), kept = records(nativeProfile);
    if (kept.size() >= paired.size()) return "no record left out";
    if (!std::includes(paired.begin(), paired.end(), kept.begin(), kept.end()))
        return "a record the text's profile does not hold";
    const std::vector<std::string> out = lines(nativeOut);
    if (!std::any_of(out.begin(), out.end(), [](const std::string& l) {
            return l.find("Warning: " + std::to_string(kLostRecords) + " of ") != std::string::npos &&
                   l.find("are missing from the capture files") != std::string::npos;
        }))
        return "no warning of the lost records: " + nativeOut;
    if (joined(account).find("requests in flight forgotten where events were lost") == std::string::npos)
        return "no account line of the requests forgotten";
    return "";
}

}  // namespace capsets

#endif
