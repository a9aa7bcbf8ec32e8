// Capture-file writer: holds trace records per `<name>.blktrace.<cpu>` file,
// sorts them by time and writes them in the kernel's binary layout.
#include "blk_capture_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace blkcap {

namespace {

// Min-heap order on (time, call order): std::push_heap keeps the largest
// element first, so "less" means "later".
bool laterThan(const uint64_t at, const uint64_t as, const uint64_t bt, const uint64_t bs) {
    return at != bt ? at > bt : as > bs;
}

void putLe(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool validName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
}

// Action letters as blkparse prints them; columns: letters, code, categories
// the kernel adds for that action ("fs" on the request events I, D, C, R).
struct ActionRow {
    const char* letters;
    uint32_t code;
    uint32_t categories;
};
const ActionRow kActions[] = {
    {"Q", kActQueue, kCatQueue},
    {"M", kActBackMerge, kCatQueue},
    {"F", kActFrontMerge, kCatQueue},
    {"G", kActGetRq, kCatQueue},
    {"S", kActSleepRq, kCatQueue},
    {"R", kActRequeue, kCatRequeue | kCatFs},
    {"D", kActIssue, kCatIssue | kCatFs},
    {"C", kActComplete, kCatComplete | kCatFs},
    {"P", kActPlug, kCatQueue},
    {"U", kActUnplugIo, kCatQueue},
    {"UT", kActUnplugTimer, kCatQueue},
    {"I", kActInsert, kCatQueue | kCatFs},
    {"X", kActSplit, 0},
    {"B", kActBounce, 0},
    {"A", kActRemap, kCatQueue},
};
static_assert(sizeof kActions / sizeof kActions[0] == 15, "one row per action code");

}  // namespace

int rwbsToCategories(const char* rwbs, uint32_t* categories) {
    if (!rwbs || !categories) return EINVAL;
    const char* p = rwbs;
    uint32_t cats = 0;
    if (*p == 'F' && p[1] != '\0') {
        cats |= kCatFlush;
        ++p;
    }
    switch (*p++) {
        case 'D':
            cats |= kCatDiscard | kCatWrite;
            break;  // the kernel counts discards as writes
        case 'W':
            cats |= kCatWrite;
            break;
        case 'R':
            cats |= kCatRead;
            break;
        case 'N':
            break;
        default:
            return EINVAL;
    }
    static const struct {
        char letter;
        uint32_t bit;
    } kTail[] = {{'F', kCatFua}, {'A', kCatAhead}, {'S', kCatSync}, {'M', kCatMeta}};
    for (const auto& t : kTail) {
        if (*p == t.letter) {
            cats |= t.bit;
            ++p;
        }
    }
    if (*p != '\0') return EINVAL;
    *categories = cats;
    return 0;
}

int actionFromLetters(const char* letters, uint32_t* action) {
    if (!letters || !action) return EINVAL;
    for (const auto& row : kActions) {
        if (std::strcmp(row.letters, letters) == 0) {
            *action = makeAction(row.code, row.categories);
            return 0;
        }
    }
    return EINVAL;
}

CaptureWriter::CaptureWriter(std::string folder) : folder_(std::move(folder)) {}

CaptureWriter::~CaptureWriter() {
    if (!finished_) (void)finish();
}

int CaptureWriter::fileFor(const std::string& name, uint32_t cpu, File** out) {
    if (!validName(name)) return EINVAL;
    std::string fileName = name + ".blktrace." + std::to_string(cpu);
    File& f = files_[fileName];
    if (!f.fp) {
        std::string path = folder_ + "/" + fileName;
        f.fp = std::fopen(path.c_str(), "wb");
        if (!f.fp) {
            int err = errno ? errno : EIO;
            files_.erase(fileName);
            return err;
        }
    }
    *out = &f;
    return 0;
}

int CaptureWriter::touch(const std::string& name, uint32_t cpu) {
    if (finished_) return EINVAL;
    File* f = nullptr;
    return fileFor(name, cpu, &f);
}

// Puts one record on its file's heap. A record earlier than one already
// written to that file cannot be placed in time order any more.
int CaptureWriter::hold(const std::string& name, const Record& rec) {
    if (finished_ || rec.pdu.size() > 0xffff) return EINVAL;
    File* f = nullptr;
    if (int err = fileFor(name, rec.cpu, &f)) return err;
    if (f->wrote && rec.time_ns < f->last_time) return EINVAL;
    f->heap.push_back(Held{serial_++, rec});
    std::push_heap(f->heap.begin(), f->heap.end(), [](const Held& a, const Held& b) {
        return laterThan(a.rec.time_ns, a.serial, b.rec.time_ns, b.serial);
    });
    ++held_;
    return 0;
}

int CaptureWriter::writeRecord(File& f, const Record& rec) {
    unsigned char buf[kRecordSize];
    // Process-notify records stay unnumbered, as the kernel writes them.
    bool notify = (rec.action >> 16) & kCatNotify;
    putLe(buf + 0, kRecordMagic, 4);
    putLe(buf + 4, notify ? 0 : ++f.sequence, 4);
    putLe(buf + 8, rec.time_ns, 8);
    putLe(buf + 16, rec.sector, 8);
    putLe(buf + 24, rec.bytes, 4);
    putLe(buf + 28, rec.action, 4);
    putLe(buf + 32, rec.pid, 4);
    putLe(buf + 36, rec.device, 4);
    putLe(buf + 40, rec.cpu, 4);
    putLe(buf + 44, rec.error, 2);
    putLe(buf + 46, rec.pdu.size(), 2);
    f.last_time = rec.time_ns;
    f.wrote = true;
    if (std::fwrite(buf, 1, sizeof buf, f.fp) != sizeof buf) return EIO;
    if (!rec.pdu.empty() && std::fwrite(rec.pdu.data(), 1, rec.pdu.size(), f.fp) != rec.pdu.size())
        return EIO;
    ++written_;
    return 0;
}

// Writes the file's held records in time order, all of them or those not
// later than `watermark`.
int CaptureWriter::writeUpTo(File& f, uint64_t watermark, bool all) {
    auto later = [](const Held& a, const Held& b) {
        return laterThan(a.rec.time_ns, a.serial, b.rec.time_ns, b.serial);
    };
    while (!f.heap.empty() && (all || f.heap.front().rec.time_ns <= watermark)) {
        std::pop_heap(f.heap.begin(), f.heap.end(), later);
        Held h = std::move(f.heap.back());
        f.heap.pop_back();
        --held_;
        if (int err = writeRecord(f, h.rec)) return err;
    }
    if (all) std::vector<Held>().swap(f.heap);
    return 0;
}

int CaptureWriter::release(uint64_t watermark) {
    for (auto& entry : files_) {
        if (int err = writeUpTo(entry.second, watermark, false)) return err;
    }
    return 0;
}

int CaptureWriter::maybeRelease(uint64_t watermark) {
    return held_ > kHoldLimit ? release(watermark) : 0;
}

int CaptureWriter::add(const std::string& name, const Record& rec) {
    if (int err = hold(name, rec)) return err;
    return maybeRelease(rec.time_ns);
}

int CaptureWriter::addProcessName(const std::string& name, uint32_t cpu, uint64_t time_ns, uint32_t pid,
                                  uint32_t device, const char* comm) {
    if (!comm) return EINVAL;
    Record rec;
    rec.time_ns = time_ns;
    rec.action = makeAction(kNotifyProcess, kCatNotify);
    rec.pid = pid;
    rec.device = device;
    rec.cpu = cpu;
    rec.pdu.assign(comm, strnlen(comm, 15));
    rec.pdu.resize(16, '\0');  // the kernel's fixed-size process name field
    if (int err = hold(name, rec)) return err;
    named_pids_.insert(pid);
    return maybeRelease(time_ns);
}

// Refuses an I/O that could not be written whole: a bad name, a file that
// cannot be created, a request that would start below sector 0 or exceed
// 4 GiB, or a start earlier than a record already written to one of its files.
int CaptureWriter::checkIo(const std::string& name, const Io& io) {
    if (finished_) return EINVAL;
    const uint64_t bios = 1ull + io.back_merges + io.front_merges;
    if (bios * io.bytes > UINT32_MAX) return EINVAL;
    if (static_cast<uint64_t>(io.front_merges) * (io.bytes >> 9) > io.sector) return EINVAL;
    const uint32_t cpus[2] = {io.cpu, io.complete_cpu < 0 ? io.cpu : static_cast<uint32_t>(io.complete_cpu)};
    for (uint32_t cpu : cpus) {
        File* f = nullptr;
        if (int err = fileFor(name, cpu, &f)) return err;
        if (f->wrote && io.queue_ns < f->last_time) return EINVAL;
    }
    return 0;
}

// The payload of a remap record: device from, device to, sector from, all big-endian.
static std::string remapPdu(uint32_t from, uint32_t to, uint64_t sector) {
    std::string pdu;
    for (int shift = 24; shift >= 0; shift -= 8) pdu += static_cast<char>(from >> shift & 0xff);
    for (int shift = 24; shift >= 0; shift -= 8) pdu += static_cast<char>(to >> shift & 0xff);
    for (int shift = 56; shift >= 0; shift -= 8) pdu += static_cast<char>(sector >> shift & 0xff);
    return pdu;
}

// [A], Q and G of the first bio, Q and M (or F) of every merged bio between G
// and I, then I, D and C of the whole request; records named in io.omit are
// left out.
int CaptureWriter::holdIo(const std::string& name, const Io& io) {
    Record r;
    r.sector = io.sector;
    r.bytes = io.bytes;
    r.pid = io.pid;
    r.device = io.device;
    r.cpu = io.cpu;
    auto put = [&](uint64_t time, uint32_t code, uint32_t cats) {
        r.time_ns = time;
        r.action = makeAction(code, io.flags | cats);
        return hold(name, r);
    };
    auto putUnless = [&](uint32_t bit, uint64_t time, uint32_t code, uint32_t cats) {
        return (io.omit & bit) ? 0 : put(time, code, cats);
    };
    int err = 0;
    if (io.remap_from) {
        r.pdu = remapPdu(io.remap_from, io.device, io.remap_sector);
        err = put(io.queue_ns, kActRemap, kCatQueue);
        r.pdu.clear();
    }
    const uint64_t tg = io.queue_ns + io.getrq_ns;
    if (!err) err = putUnless(kOmitQueue, io.queue_ns, kActQueue, kCatQueue);
    if (!err) err = putUnless(kOmitGetRq, tg, kActGetRq, kCatQueue);
    const uint32_t merges = io.back_merges + io.front_merges;
    const uint64_t step = io.insert_ns / (2ull * (merges + 1));
    const uint64_t blocks = io.bytes >> 9;
    for (uint32_t j = 1; j <= merges && !err; ++j) {
        const bool back = j <= io.back_merges;
        r.sector = back ? io.sector + j * blocks : io.sector - (j - io.back_merges) * blocks;
        err = put(tg + (2ull * j - 1) * step, kActQueue, kCatQueue);
        if (!err) err = put(tg + 2ull * j * step, back ? kActBackMerge : kActFrontMerge, kCatQueue);
    }
    r.sector = io.sector - io.front_merges * blocks;
    r.bytes = io.bytes * (merges + 1);
    const uint64_t ti = tg + io.insert_ns;
    const uint64_t td = ti + io.issue_ns;
    if (!err) err = putUnless(kOmitInsert, ti, kActInsert, kCatQueue | kCatFs);
    if (!err) err = putUnless(kOmitIssue, td, kActIssue, kCatIssue | kCatFs);
    r.cpu = io.complete_cpu < 0 ? io.cpu : static_cast<uint32_t>(io.complete_cpu);
    r.error = io.error;
    if (!err) err = putUnless(kOmitComplete, td + io.complete_ns, kActComplete, kCatComplete | kCatFs);
    return err;
}

int CaptureWriter::addIo(const std::string& name, const Io& io) {
    if (int err = checkIo(name, io)) return err;
    if (io.comm && !named_pids_.count(io.pid)) {
        if (int err = addProcessName(name, io.cpu, io.queue_ns, io.pid, io.device, io.comm)) return err;
    }
    if (int err = holdIo(name, io)) return err;
    return maybeRelease(io.queue_ns);
}

int CaptureWriter::flushThrough(uint64_t time_ns) {
    if (int err = release(time_ns)) return err;
    for (auto& entry : files_)
        if (std::fflush(entry.second.fp) != 0) return errno ? errno : EIO;
    return 0;
}

int CaptureWriter::finish() {
    if (finished_) return first_error_;
    for (auto& entry : files_) {
        File& f = entry.second;
        int err = writeUpTo(f, 0, true);
        if (std::fclose(f.fp) != 0 && !err) err = errno ? errno : EIO;
        f.fp = nullptr;
        if (err && !first_error_) first_error_ = err;
    }
    finished_ = true;
    return first_error_;
}

}  // namespace blkcap
