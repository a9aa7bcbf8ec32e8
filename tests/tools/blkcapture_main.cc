// blkcapture: writes block-trace capture files from a small event script or
// as a deterministic synthetic workload, for tests, samples and the bench.
//
//   blkcapture script <folder> < events.txt
//   blkcapture generate <folder> --ios N [--devs sda=8,0:sdb=8,16] [--cpus 2] [--seed S]
//
// Script syntax: one item per line, words separated by blanks; empty lines and
// lines starting with '#' are skipped. <time> is ns as an integer, or seconds
// when it holds a point ("0.000000700"). <rwbs> is the direction text blkparse
// prints (R, W, RS, WS, RA, RM, WFS, FWS, FN, D, N, ...). <dev> is major,minor.
//
//   io <name> <dev> <cpu> <time> <rwbs> <sector> <bytes> [key=value ...]
//      one whole I/O: Q, G, merged bios, I, D, C. Keys: pid, g (Q->G ns),
//      i (G->I ns), d (I->D ns), c (D->C ns), merge (back merges),
//      fmerge (front merges), ccpu (CPU of the C record), err, comm,
//      omit (letters of the records left out: Q G I D C), from (major,minor
//      of the partition the bio went to: a remap record precedes Q),
//      fromsec (the bio's sector in that partition).
//   ev <name> <dev> <cpu> <time> <action> <rwbs> <sector> <bytes> [key=value ...]
//      one record; <action> as blkparse prints it (Q M F G S R D C P U UT I X
//      B A). Keys: pid, err, cats (extra category bits, decimal), pdu (hex).
//   name <name> <dev> <cpu> <time> <pid> <comm>
//      a process-notify record: lines of <pid> then show <comm>.
//   empty <name> <cpu>
//      creates <name>.blktrace.<cpu> even if no record goes into it.
// Records of one file are written in time order whatever the script order.
//
// generate: N I/Os spread over the devices and CPUs, arriving every 20-180 µs
// (Q, G, I, D, C each; about one read or write in twenty carries 1-3 back
// merges); a mix of R, RA, RM, RS, W, WS, WFS, D (discard) and zero-byte FWS
// flushes; sizes 4 KiB to 512 KiB; completion 50 µs to 5 ms after issue, one
// in four on another CPU. The same arguments always give the same files.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blk_capture_writer.h"

namespace {

using blkcap::CaptureWriter;

const char kUsage[] =
    "usage: blkcapture script <folder> < events.txt\n"
    "       blkcapture generate <folder> --ios N [--devs sda=8,0:sdb=8,16] [--cpus 2] [--seed S]\n";

bool parseU64(const char* s, uint64_t* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || *end || *s == '-') return false;
    *out = v;
    return true;
}

bool parseU32(const char* s, uint32_t* out) {
    uint64_t v = 0;
    if (!parseU64(s, &v) || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// ns as an integer, or seconds with up to nine decimals.
bool parseTime(const char* s, uint64_t* ns) {
    const char* dot = std::strchr(s, '.');
    if (!dot) return parseU64(s, ns);
    std::string whole(s, dot), frac(dot + 1);
    uint64_t sec = 0, part = 0;
    if (frac.empty() || frac.size() > 9 || !parseU64(whole.c_str(), &sec) || !parseU64(frac.c_str(), &part))
        return false;
    frac.resize(9, '0');
    (void)parseU64(frac.c_str(), &part);
    *ns = sec * 1000000000ull + part;
    return true;
}

bool parseDev(const char* s, uint32_t* dev) {
    const char* comma = std::strchr(s, ',');
    uint32_t major = 0, minor = 0;
    if (!comma || !parseU32(std::string(s, comma).c_str(), &major) || !parseU32(comma + 1, &minor) ||
        major >= 4096 || minor >= (1u << 20))
        return false;
    *dev = blkcap::makeDevice(major, minor);
    return true;
}

bool parseHex(const char* s, std::string* out) {
    size_t n = std::strlen(s);
    if (n % 2) return false;
    out->clear();
    for (size_t i = 0; i < n; i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        char byte[3] = {s[i], s[i + 1], 0};
        out->push_back(static_cast<char>(std::strtol(byte, nullptr, 16)));
    }
    return true;
}

// Numeric keys of an io line that set a 32-bit field; columns: key, field.
struct IoKey {
    const char* key;
    uint32_t blkcap::Io::*field;
};
const IoKey kIoKeys[] = {
    {"pid", &blkcap::Io::pid},
    {"g", &blkcap::Io::getrq_ns},
    {"i", &blkcap::Io::insert_ns},
    {"d", &blkcap::Io::issue_ns},
    {"c", &blkcap::Io::complete_ns},
    {"merge", &blkcap::Io::back_merges},
    {"fmerge", &blkcap::Io::front_merges},
};
static_assert(sizeof kIoKeys / sizeof kIoKeys[0] == 7, "io keys");

// Letters of the records an io line leaves out ("GI": no get-request, no insert).
bool omitBits(const char* letters, uint32_t* bits) {
    static const struct {
        char letter;
        uint32_t bit;
    } kOmit[] = {{'Q', blkcap::kOmitQueue},
                 {'G', blkcap::kOmitGetRq},
                 {'I', blkcap::kOmitInsert},
                 {'D', blkcap::kOmitIssue},
                 {'C', blkcap::kOmitComplete}};
    *bits = 0;
    for (const char* c = letters; *c; ++c) {
        bool known = false;
        for (const auto& o : kOmit)
            if (*c == o.letter) *bits |= o.bit, known = true;
        if (!known) return false;
    }
    return *letters != '\0';
}

// Applies one key=value option of an io line.
bool ioOption(const std::string& key, const char* val, blkcap::Io* io, std::string* comm) {
    uint32_t v = 0;
    if (key == "comm") {
        *comm = val;
        return !comm->empty();
    }
    if (key == "omit") return omitBits(val, &io->omit);
    if (key == "from") return parseDev(val, &io->remap_from);
    if (key == "fromsec") return parseU64(val, &io->remap_sector);
    if (!parseU32(val, &v)) return false;
    for (const auto& k : kIoKeys) {
        if (key == k.key) {
            io->*k.field = v;
            return true;
        }
    }
    if (key == "ccpu" && v <= INT32_MAX) {
        io->complete_cpu = static_cast<int32_t>(v);
        return true;
    }
    if (key == "err" && v <= 0xffff) {
        io->error = static_cast<uint16_t>(v);
        return true;
    }
    return false;
}

// Applies one key=value option of an ev line.
bool evOption(const std::string& key, const char* val, blkcap::Record* rec) {
    uint32_t v = 0;
    if (key == "pdu") return parseHex(val, &rec->pdu) && rec->pdu.size() <= 0xffff;
    if (!parseU32(val, &v)) return false;
    if (key == "pid")
        rec->pid = v;
    else if (key == "err" && v <= 0xffff)
        rec->error = static_cast<uint16_t>(v);
    else if (key == "cats" && v <= 0xffff)
        rec->action |= v << 16;
    else
        return false;
    return true;
}

using Words = std::vector<std::string>;

template <typename Apply>
bool applyOptions(const Words& w, size_t from, Apply apply) {
    for (size_t i = from; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos || !apply(w[i].substr(0, eq), w[i].c_str() + eq + 1)) return false;
    }
    return true;
}

int scriptIo(CaptureWriter& wr, const Words& w) {
    blkcap::Io io;
    std::string comm;
    if (w.size() < 8 || !parseDev(w[2].c_str(), &io.device) || !parseU32(w[3].c_str(), &io.cpu) ||
        !parseTime(w[4].c_str(), &io.queue_ns) || blkcap::rwbsToCategories(w[5].c_str(), &io.flags) ||
        !parseU64(w[6].c_str(), &io.sector) || !parseU32(w[7].c_str(), &io.bytes) ||
        !applyOptions(w, 8, [&](const std::string& k, const char* v) { return ioOption(k, v, &io, &comm); }))
        return EINVAL;
    if (!comm.empty()) io.comm = comm.c_str();
    return wr.addIo(w[1], io);
}

int scriptEv(CaptureWriter& wr, const Words& w) {
    blkcap::Record rec;
    uint32_t cats = 0;
    if (w.size() < 9 || !parseDev(w[2].c_str(), &rec.device) || !parseU32(w[3].c_str(), &rec.cpu) ||
        !parseTime(w[4].c_str(), &rec.time_ns) || blkcap::actionFromLetters(w[5].c_str(), &rec.action) ||
        blkcap::rwbsToCategories(w[6].c_str(), &cats) || !parseU64(w[7].c_str(), &rec.sector) ||
        !parseU32(w[8].c_str(), &rec.bytes) ||
        !applyOptions(w, 9, [&](const std::string& k, const char* v) { return evOption(k, v, &rec); }))
        return EINVAL;
    rec.action |= cats << 16;
    return wr.add(w[1], rec);
}

int scriptLine(CaptureWriter& wr, const Words& w) {
    uint32_t dev = 0, cpu = 0, pid = 0;
    uint64_t t = 0;
    if (w[0] == "io") return scriptIo(wr, w);
    if (w[0] == "ev") return scriptEv(wr, w);
    if (w[0] == "name" && w.size() == 7 && parseDev(w[2].c_str(), &dev) && parseU32(w[3].c_str(), &cpu) &&
        parseTime(w[4].c_str(), &t) && parseU32(w[5].c_str(), &pid))
        return wr.addProcessName(w[1], cpu, t, pid, dev, w[6].c_str());
    if (w[0] == "empty" && w.size() == 3 && parseU32(w[2].c_str(), &cpu)) return wr.touch(w[1], cpu);
    return EINVAL;
}

Words splitWords(const char* line) {
    Words w;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        if (p > start) w.emplace_back(start, p);
    }
    return w;
}

int runScript(const char* folder) {
    CaptureWriter wr(folder);
    char line[4096];
    int lineNo = 0;
    while (std::fgets(line, sizeof line, stdin)) {
        ++lineNo;
        Words w = splitWords(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (int err = scriptLine(wr, w)) {
            std::fprintf(stderr, "blkcapture: line %d: %s\n", lineNo,
                         err == EINVAL ? "invalid item or out of time order" : std::strerror(err));
            (void)wr.finish();
            return 1;
        }
    }
    if (int err = wr.finish()) {
        std::fprintf(stderr, "blkcapture: %s: %s\n", folder, std::strerror(err));
        return 1;
    }
    return 0;
}

// --- generate -------------------------------------------------------------

struct GenDev {
    std::string name;
    uint32_t device;
};

// splitmix64: a small generator whose sequence is the same on every build.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Request mix; columns: share in percent, RWBS text, zero bytes (a flush).
struct MixRow {
    uint32_t percent;
    const char* rwbs;
    bool flush_only;
};
const MixRow kMix[] = {
    {50, "R", false},  {6, "RA", false},  {3, "RM", false}, {3, "RS", false}, {22, "W", false},
    {10, "WS", false}, {3, "WFS", false}, {2, "D", false},  {1, "FWS", true},
};
static_assert(sizeof kMix / sizeof kMix[0] == 9, "request mix rows");

// Request sizes in 512-byte sectors, picked uniformly.
const uint32_t kSizes[] = {8, 8, 8, 16, 16, 32, 64, 128, 256, 1024};

const MixRow& pickMix(Rng& rng) {
    uint32_t r = rng.below(100);
    for (const auto& row : kMix) {
        if (r < row.percent) return row;
        r -= row.percent;
    }
    return kMix[0];
}

blkcap::Io makeIo(Rng& rng, uint64_t t, uint32_t device, uint32_t cpus) {
    blkcap::Io io;
    const MixRow& mix = pickMix(rng);
    (void)blkcap::rwbsToCategories(mix.rwbs, &io.flags);
    io.queue_ns = t;
    io.device = device;
    io.cpu = rng.below(cpus);
    if (cpus > 1 && rng.below(4) == 0) io.complete_cpu = static_cast<int32_t>((io.cpu + 1) % cpus);
    io.pid = 1000 + rng.below(8);
    io.sector = static_cast<uint64_t>(rng.below(1u << 28)) & ~7ull;
    io.bytes = mix.flush_only ? 0 : kSizes[rng.below(10)] * 512;
    if (!mix.flush_only && !(io.flags & blkcap::kCatDiscard) && rng.below(20) == 0)
        io.back_merges = 1 + rng.below(3);
    io.getrq_ns = 300 + rng.below(700);
    io.insert_ns = 1000 + rng.below(4000);
    io.issue_ns = 2000 + rng.below(18000);
    io.complete_ns = 50000 + rng.below(4950000);
    return io;
}

bool parseDevList(const char* s, std::vector<GenDev>* devs) {
    std::string list(s);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t eq = item.find('=');
        GenDev d;
        if (eq == std::string::npos || eq == 0 || !parseDev(item.c_str() + eq + 1, &d.device)) return false;
        d.name = item.substr(0, eq);
        devs->push_back(d);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return !devs->empty();
}

struct GenArgs {
    uint64_t ios = 0;
    uint32_t cpus = 2;
    uint64_t seed = 1;
    std::vector<GenDev> devs;
    bool have_ios = false;
};

bool parseGenArgs(int argc, char** argv, GenArgs* a) {
    const char* devText = "sda=8,0:sdb=8,16";
    for (int i = 0; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--ios")
            a->have_ios = parseU64(argv[i + 1], &a->ios);
        else if (opt == "--devs")
            devText = argv[i + 1];
        else if (opt == "--cpus") {
            if (!parseU32(argv[i + 1], &a->cpus) || a->cpus == 0) return false;
        } else if (opt == "--seed") {
            if (!parseU64(argv[i + 1], &a->seed)) return false;
        } else
            return false;
    }
    return argc % 2 == 0 && a->have_ios && parseDevList(devText, &a->devs);
}

int runGenerate(const char* folder, int argc, char** argv) {
    GenArgs a;
    if (!parseGenArgs(argc, argv, &a)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    CaptureWriter wr(folder);
    Rng rng{a.seed};
    uint64_t t = 0;
    int err = 0;
    for (uint32_t c = 0; c < a.cpus && !err; ++c) {
        for (const auto& d : a.devs) err = err ? err : wr.touch(d.name, c);
    }
    for (uint64_t n = 0; n < a.ios && !err; ++n) {
        const GenDev& d = a.devs[rng.below(static_cast<uint32_t>(a.devs.size()))];
        err = wr.addIo(d.name, makeIo(rng, t, d.device, a.cpus));
        t += 20000 + rng.below(160000);
    }
    int finishErr = wr.finish();
    if (err || finishErr) {
        std::fprintf(stderr, "blkcapture: %s: %s\n", folder, std::strerror(err ? err : finishErr));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "script") == 0 && argc == 3) return runScript(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "generate") == 0) return runGenerate(argv[2], argc - 3, argv + 3);
    std::fputs(kUsage, stderr);
    return 1;
}
