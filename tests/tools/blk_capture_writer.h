// Writes binary block-trace capture files that the real `blkparse` reads, so
// that tests, the bundled sample and the bench script start from real
// `blkparse -t` text rather than hand-written lines.
//
// Files and records
// -----------------
// A capture is a folder with one file per traced device name and CPU,
// `<name>.blktrace.<cpu>`; `blkparse -t <name> ...` run in that folder reads
// every `<name>.blktrace.<n>` for n = 0, 1, ... up to the first missing one
// and prints one text line per event. Each file is a sequence of records of
// 48 bytes, little-endian, followed by `pdu_len` payload bytes:
//
//   offset size field
//        0    4 magic 0x65617407 (0x65617400 | format version 7)
//        4    4 sequence number
//        8    8 time in ns
//       16    8 start sector (512-byte sectors)
//       24    4 size in bytes
//       28    4 action = code | category bits << 16
//       32    4 process id
//       36    4 device = major << 20 | minor
//       40    4 CPU
//       44    2 error (printed in brackets on completion lines)
//       46    2 pdu_len
//
// What the real blkparse (1.2.0) needs, found by experiment
// ---------------------------------------------------------
// - Order: events of one file are printed in file order, not re-sorted by
//   time; events of different files (CPUs, devices) are merged by time. So
//   every file must hold its records in time order. The writer sorts each file
//   by time (stable for equal times) before writing it.
// - Times: lines show seconds since the earliest record over all files read,
//   so a capture whose first record is at 0 ns prints its own times.
// - Sequence numbers are printed as stored and not checked when reading
//   files; the writer numbers each file's records 1, 2, 3, ... in time order,
//   as the kernel numbers each CPU's events. Process-notify records carry 0 and
//   do not use up a number (the kernel leaves them unnumbered too).
// - Elapsed times of `-t`: the I line shows I - G (the get-request time of
//   the same sector), D shows D - I, C shows C - D. D and C need the "fs"
//   category (the kernel sets it on the request events I, D, C of every
//   file-system request): without it D prints no elapsed time and C a garbage
//   one; the writer sets it on I, D and C as the kernel does. An I/O without a
//   G record gets an I elapsed time measured from an unrelated earlier
//   request, so `addIo` always writes G.
// - Process names: without a process-notify record (action notify | 0, pdu =
//   the name, zero padded to 16 bytes) the first Q of a process id prints
//   "[(null)]" and later lines "[unknown]"; with one, every line of that
//   process id prints the name. Completion lines print the error value in
//   brackets instead of a name.
// - The device field of a record may name another device than the file name
//   (the kernel puts a partition's events in its disk's files); lines show the
//   record's device, the per-CPU summary counts them under the file's name.
// - An empty file (no records) makes `blkparse -t` print no event line and no
//   per-CPU summary, only the "Throughput", "Events (<name>): 0 entries" and
//   "Skips" lines, and exit 0; a missing file set makes it exit 1 with "No
//   input files found for <name>".
// - The RWBS column is built from the category bits: F (flush) first, then D
//   (discard) or W (write) or R (any other request with bytes) or N (none),
//   then F (FUA), A (read-ahead), S (sync), M (metadata). A request of 0 bytes
//   prints no sector count on Q, G, I, D and only its sector on C.
#ifndef BLK_CAPTURE_WRITER_H
#define BLK_CAPTURE_WRITER_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace blkcap {

// Action codes, the low 16 bits of the action word, with the letters
// blkparse prints for them.
enum ActionCode : uint32_t {
    kActQueue = 1,         // Q
    kActBackMerge = 2,     // M
    kActFrontMerge = 3,    // F
    kActGetRq = 4,         // G
    kActSleepRq = 5,       // S
    kActRequeue = 6,       // R
    kActIssue = 7,         // D
    kActComplete = 8,      // C
    kActPlug = 9,          // P
    kActUnplugIo = 10,     // U
    kActUnplugTimer = 11,  // UT
    kActInsert = 12,       // I
    kActSplit = 13,        // X
    kActBounce = 14,       // B
    kActRemap = 15,        // A
};

// Category bits, unshifted; the action word holds them in its high 16 bits.
enum Category : uint32_t {
    kCatRead = 1,
    kCatWrite = 2,
    kCatFlush = 4,
    kCatSync = 8,
    kCatQueue = 16,
    kCatRequeue = 32,
    kCatIssue = 64,
    kCatComplete = 128,
    kCatFs = 256,
    kCatPc = 512,
    kCatNotify = 1024,
    kCatAhead = 2048,
    kCatMeta = 4096,
    kCatDiscard = 8192,
    kCatDrvData = 16384,
    kCatFua = 32768,
};

constexpr uint32_t kRecordMagic = 0x65617407;
constexpr size_t kRecordSize = 48;
constexpr uint32_t kNotifyProcess = 0;  // notify action code: pdu = process name

constexpr uint32_t makeAction(uint32_t code, uint32_t categories) {
    return code | categories << 16;
}
constexpr uint32_t makeDevice(uint32_t major, uint32_t minor) {
    return major << 20 | minor;
}

// One trace record as the kernel writes it (sequence and magic are added by
// the writer).
struct Record {
    uint64_t time_ns = 0;  // ns since the capture start
    uint64_t sector = 0;   // 512-byte sectors
    uint32_t bytes = 0;
    uint32_t action = 0;  // makeAction(code, categories)
    uint32_t pid = 0;
    uint32_t device = 0;  // makeDevice(major, minor)
    uint32_t cpu = 0;     // also selects the file <name>.blktrace.<cpu>
    uint16_t error = 0;
    std::string pdu;  // payload bytes, at most 65535
};

// Records of an Io that a trace may lack: blk-mq issues many requests
// directly (no I), and a capture that starts or stops while requests are in
// flight holds only their later or earlier records. Left-out records keep
// their place in time; the others are written as usual.
enum OmitBits : uint32_t {
    kOmitQueue = 1,
    kOmitGetRq = 2,
    kOmitInsert = 4,
    kOmitIssue = 8,
    kOmitComplete = 16,
};

// One whole file-system I/O: [A], Q, G, [Q+M per back merge, Q+F per front
// merge], I, D, C. Delays are in ns and are what `blkparse -t` prints as the
// elapsed times of the I, D and C lines.
struct Io {
    uint64_t queue_ns = 0;      // time of the Q record
    uint64_t sector = 0;        // first sector of the first bio (512-byte sectors)
    uint32_t bytes = 4096;      // size of each bio; the request grows by `bytes` per merge
    uint32_t flags = kCatRead;  // kCatRead or kCatWrite, plus kCatSync, kCatAhead, kCatMeta,
                                // kCatFlush, kCatFua, kCatDiscard as the request carries them
    uint32_t pid = 0;
    uint32_t device = 0;            // makeDevice(major, minor)
    uint32_t cpu = 0;               // CPU of Q, G, M, F, I and D
    int32_t complete_cpu = -1;      // CPU of the C record; -1: the same as `cpu`
    uint32_t getrq_ns = 700;        // Q -> G
    uint32_t insert_ns = 1500;      // G -> I  (the I line's elapsed time)
    uint32_t issue_ns = 4000;       // I -> D  (the D line's elapsed time)
    uint32_t complete_ns = 100000;  // D -> C  (the C line's elapsed time)
    uint32_t back_merges = 0;       // bios appended behind the first one, each Q then M
    uint32_t front_merges = 0;      // bios put in front of the first one, each Q then F
    uint16_t error = 0;             // error value of the C record
    const char* comm = nullptr;     // process name: a notify record before the first
                                    // record of this pid in this writer
    uint32_t omit = 0;              // OmitBits: records left out
    uint32_t remap_from = 0;        // makeDevice of the partition the bio was sent to: a
                                    // remap (A) record precedes Q; 0 = none
    uint64_t remap_sector = 0;      // the bio's sector within that partition
};

// Writes capture files into one folder. Records are held per file and
// written sorted by time at `finish` (or earlier, see below), each file
// numbered 1, 2, 3, ... Functions return 0 or a positive errno value.
//
// Memory stays bounded for large generated captures when calls come in order
// of their first record's time: once more than kHoldLimit records are held,
// every held record not later than the current call's first record is
// written out. A later call with a record earlier than one already written
// to its file then fails with EINVAL (the file could not be in time order).
class CaptureWriter {
public:
    static constexpr size_t kHoldLimit = 1u << 16;

    explicit CaptureWriter(std::string folder);
    ~CaptureWriter();  // finishes when `finish` was not called; the result is lost
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // One record into <folder>/<name>.blktrace.<rec.cpu>.
    [[nodiscard]] int add(const std::string& name, const Record& rec);
    // All records of one I/O (see Io).
    [[nodiscard]] int addIo(const std::string& name, const Io& io);
    // A process-notify record naming `pid` (at most 15 characters kept).
    [[nodiscard]] int addProcessName(const std::string& name, uint32_t cpu, uint64_t time_ns, uint32_t pid,
                                     uint32_t device, const char* comm);
    // Creates <name>.blktrace.<cpu> even when no record goes into it.
    [[nodiscard]] int touch(const std::string& name, uint32_t cpu);
    // Writes every held record not later than `time_ns` and hands the files'
    // buffers to the kernel: a capture that grows while it runs.
    [[nodiscard]] int flushThrough(uint64_t time_ns);
    // Writes every held record and closes the files.
    [[nodiscard]] int finish();

    uint64_t recordsWritten() const { return written_; }

private:
    struct Held {
        uint64_t serial;  // call order: keeps equal times in the order given
        Record rec;
    };
    struct File {
        FILE* fp = nullptr;
        uint32_t sequence = 0;
        uint64_t last_time = 0;  // time of the last record written
        bool wrote = false;
        std::vector<Held> heap;  // min-heap on (time, serial)
    };

    int fileFor(const std::string& name, uint32_t cpu, File** out);
    int hold(const std::string& name, const Record& rec);
    int release(uint64_t watermark);
    int writeUpTo(File& f, uint64_t watermark, bool all);
    int writeRecord(File& f, const Record& rec);
    int maybeRelease(uint64_t watermark);
    int checkIo(const std::string& name, const Io& io);
    int holdIo(const std::string& name, const Io& io);

    std::string folder_;
    std::map<std::string, File> files_;  // key: file name
    std::set<uint32_t> named_pids_;
    uint64_t serial_ = 0;
    uint64_t held_ = 0;
    uint64_t written_ = 0;
    int first_error_ = 0;
    bool finished_ = false;
};

// Category bits of an RWBS text as blkparse prints it ("R", "WS", "RA",
// "WFS", "FN", "D", ...): leading F = flush, then one of D, W, R, N, then
// any of F (FUA), A, S, M. Returns 0, or EINVAL for any other text.
[[nodiscard]] int rwbsToCategories(const char* rwbs, uint32_t* categories);

// Action word (code plus the categories the kernel adds for that action,
// such as queue or issue, and fs on I, D, C and R) for the action letters
// blkparse prints ("Q", "M", "UT", ...). Returns 0, or EINVAL.
[[nodiscard]] int actionFromLetters(const char* letters, uint32_t* action);

}  // namespace blkcap

#endif
