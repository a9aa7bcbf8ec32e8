// One capture file, read the way blkparse reads a file: a batch of up to 512
// records at a time; process-notify records are handled as they are read and
// take no place in the batch; the file is closed at the first record that is
// truncated, carries a wrong magic or version, or whose payload runs past the
// end. blkparse skips a record whose CPU is not the one the file's name
// gives, and so reads nothing of a renamed file or of one holding a whole
// capture; here such a record is read as a record of the CPU it names, and
// counted.
#include "dkm_capture_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kWindow = size_t{64} * 1024;           // read-ahead window of a file
constexpr size_t kPayloadRoom = size_t{64} * 1024;      // a batch ends early once its payloads fill this
constexpr size_t kPayloadStore = kPayloadRoom + 65536;  // room for the largest payload after that

template <bool swap>
U16 load16(const unsigned char* p) {
    U16 v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap16(v) : v;
}
template <bool swap>
U32 load32(const unsigned char* p) {
    U32 v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap32(v) : v;
}
template <bool swap>
U64 load64(const unsigned char* p) {
    U64 v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap64(v) : v;
}

bool magic_ok(U32 magic) {
    return (magic & 0xffffff00u) == DKM_CAPTURE_MAGIC;
}

// n bytes of the file into the window's front; false when the file ended
// before all of them (a short read at its end is a truncated record).
bool fill(dkm_capture_stream_t* s, size_t n) {
    if (s->window_end - s->window_begin >= n) return true;
    size_t have = s->window_end - s->window_begin;
    std::memmove(s->window, s->window + s->window_begin, have);
    s->window_begin = 0;
    s->window_end = have;
    while (!s->at_end && s->window_end < n) {
        ssize_t got = read(s->fd, s->window + s->window_end, kWindow - s->window_end);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            s->at_end = true;
            break;
        }
        s->window_end += static_cast<size_t>(got);
        s->common->bytes_read += got;
    }
    return s->window_end >= n;
}

// The bytes of a payload of n bytes: from the window, or read whole when the
// window cannot hold it. False when the file ended first.
bool take_payload(dkm_capture_stream_t* s, size_t n, char* to) {
    while (n > 0) {
        if (!fill(s, 1)) return false;
        size_t part = s->window_end - s->window_begin;
        if (part > n) part = n;
        std::memcpy(to, s->window + s->window_begin, part);
        s->window_begin += part;
        to += part;
        n -= part;
    }
    return true;
}

// The record's fields lie where the file has them (its magic where pdu_at is).
static_assert(sizeof(dkm_capture_record_t) == DKM_CAPTURE_RECORD_SIZE, "a record as the file holds it");
static_assert(offsetof(dkm_capture_record_t, sequence) == 4 && offsetof(dkm_capture_record_t, time) == 8 &&
                  offsetof(dkm_capture_record_t, sector) == 16 &&
                  offsetof(dkm_capture_record_t, bytes) == 24 &&
                  offsetof(dkm_capture_record_t, action) == 28 && offsetof(dkm_capture_record_t, pid) == 32 &&
                  offsetof(dkm_capture_record_t, device) == 36 && offsetof(dkm_capture_record_t, cpu) == 40 &&
                  offsetof(dkm_capture_record_t, error) == 44 &&
                  offsetof(dkm_capture_record_t, pdu_len) == 46,
              "the record's fields at their offsets in the file");

// The record at p; its magic (pdu_at is left to the caller).
template <bool swap>
U32 decode(const unsigned char* p, dkm_capture_record_t* r) {
    if (!swap) {  // the file's layout: one copy
        std::memcpy(r, p, DKM_CAPTURE_RECORD_SIZE);
        return load32<false>(p);
    }
    r->sequence = load32<swap>(p + 4);
    r->time = load64<swap>(p + 8);
    r->sector = load64<swap>(p + 16);
    r->bytes = load32<swap>(p + 24);
    r->action = load32<swap>(p + 28);
    r->pid = load32<swap>(p + 32);
    r->device = load32<swap>(p + 36);
    r->cpu = load32<swap>(p + 40);
    r->error = load16<swap>(p + 44);
    r->pdu_len = load16<swap>(p + 46);
    return load32<swap>(p);
}

// The byte order of the capture, from its first record: false when the
// magic fits neither.
bool settle_byte_order(dkm_capture_common_t* c, const unsigned char* p) {
    if (c->byte_order != -1) return true;
    U32 raw;
    std::memcpy(&raw, p, sizeof raw);
    if (magic_ok(raw))
        c->byte_order = 1;
    else if (magic_ok(__builtin_bswap32(raw)))
        c->byte_order = 0;
    else
        return false;
    return true;
}

// Sequence numbers of I/O records rise by one on each CPU: a gap is records
// the capture lost; a number that does not rise starts a new run. A stream's
// numbers are checked in a copy of its fields (see watch_sequence), which
// the compiler can keep in registers while records are written.
struct sequence_watch {
    bool have;
    U32 last;
    U64 lost;

    // True when records are missing before this one.
    bool note(U32 sequence) {
        const bool gap = have && sequence > last + 1u && last != UINT32_MAX;
        if (gap) lost += sequence - last - 1u;
        have = true;
        last = sequence;
        return gap;
    }
};

sequence_watch watch_sequence(const dkm_capture_stream_t* s) {
    return sequence_watch{s->have_sequence, s->last_sequence, 0};
}

void keep_sequence(dkm_capture_stream_t* s, const sequence_watch& w) {
    s->have_sequence = w.have;
    s->last_sequence = w.last;
    s->records_lost += w.lost;
    s->common->records_lost += w.lost;
}

// Batch record i follows lost records.
void mark_gap(dkm_capture_stream_t* s, U32 i) {
    s->after_gap[i / 64] |= U64{1} << (i % 64);
    s->gaps = true;
}

void note_sequence(dkm_capture_stream_t* s, U32 sequence) {
    sequence_watch w = watch_sequence(s);
    if (w.note(sequence)) mark_gap(s, s->batch_count);
    keep_sequence(s, w);
}

// The sequence of `cpu`'s records becomes the one checked: the current one
// is kept by its CPU, that of `cpu` taken from where it was kept. CPUs past
// the last told apart share its place; memory that cannot be had leaves the
// new CPU's numbers to start a run of their own.
void switch_cpu(dkm_capture_stream_t* s, U32 cpu) {
    const U32 want = (cpu < DKM_CAPTURE_CPUS ? cpu : DKM_CAPTURE_CPUS - 1) + 1;
    if (want > s->sequence_cpus) {
        void* grown = std::realloc(s->sequences, want * sizeof(dkm_capture_sequence_t));
        if (grown) {
            s->sequences = static_cast<dkm_capture_sequence_t*>(grown);
            std::memset(s->sequences + s->sequence_cpus, 0,
                        (want - s->sequence_cpus) * sizeof(dkm_capture_sequence_t));
            s->sequence_cpus = want;
        }
    }
    const U32 from = s->cpu < DKM_CAPTURE_CPUS ? s->cpu : DKM_CAPTURE_CPUS - 1;
    if (s->cpu != DKM_CAPTURE_ANY_CPU && from < s->sequence_cpus)
        s->sequences[from] = dkm_capture_sequence_t{s->have_sequence, s->last_sequence};
    s->cpu = cpu;
    s->have_sequence = false;
    if (want - 1 < s->sequence_cpus) {
        s->have_sequence = s->sequences[want - 1].have;
        s->last_sequence = s->sequences[want - 1].last;
    }
}

// Records that name another CPU than the file's name gives: counted, the
// first one described.
void note_other_cpu(dkm_capture_stream_t* s, U64 records) {
    dkm_capture_common_t* c = s->common;
    if (s->file_cpu == DKM_CAPTURE_ANY_CPU || s->cpu == s->file_cpu || records == 0) return;
    if (c->wrong_cpu == 0)
        std::snprintf(c->wrong_cpu_example, sizeof c->wrong_cpu_example, "%s holds records of CPU %u",
                      s->name, s->cpu);
    c->wrong_cpu += records;
}

enum class step { kept, skipped, stop };

// Reads one record into slot `r`.
step read_record(dkm_capture_stream_t* s, dkm_capture_record_t* r) {
    if (!fill(s, DKM_CAPTURE_RECORD_SIZE)) {
        if (s->window_end > s->window_begin) ++s->common->damaged_files;  // a truncated last record
        return step::stop;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s->window + s->window_begin);
    dkm_capture_common_t* c = s->common;
    if (!settle_byte_order(c, p)) {
        ++c->damaged_files;
        return step::stop;
    }
    const U32 magic = c->byte_order == 0 ? decode<true>(p, r) : decode<false>(p, r);
    s->window_begin += DKM_CAPTURE_RECORD_SIZE;
    r->pdu_at = static_cast<U32>(s->payload_used);
    if (!magic_ok(magic) || !take_payload(s, r->pdu_len, s->payload + s->payload_used) ||
        (magic & 0xffu) != DKM_CAPTURE_VERSION) {
        ++c->damaged_files;
        return step::stop;
    }
    if ((r->action & DKM_TC_ACT(DKM_TC_NOTIFY)) && r->action != DKM_TN_MESSAGE) {
        if (r->action == DKM_TN_PROCESS && c->process_name)
            c->process_name(c->ctx, r->pid, s->payload + r->pdu_at, r->pdu_len < 16 ? r->pdu_len : 16);
        return step::skipped;
    }
    if (r->cpu != s->cpu) switch_cpu(s, r->cpu);
    note_other_cpu(s, 1);
    s->payload_used += r->pdu_len;
    if (r->action != DKM_TN_MESSAGE) {
        ++c->records_read;
        note_sequence(s, r->sequence);
    }
    return step::kept;
}

// Takes up to `room` records straight from the window while each is of the
// common kind: whole in the window, right magic and version, no payload, the
// file's CPU, not a notify record. read_record would keep each of them as it
// stands; this spares it the checks for what such records never carry.
template <bool swap>
U32 take_plain(dkm_capture_stream_t* s, U32 room) {
    const size_t whole = (s->window_end - s->window_begin) / DKM_CAPTURE_RECORD_SIZE;
    const U32 limit = whole < room ? static_cast<U32>(whole) : room;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s->window + s->window_begin);
    dkm_capture_record_t* r = &s->batch[s->batch_count];
    const U32 cpu = s->cpu;
    const U32 pdu_at = static_cast<U32>(s->payload_used);
    sequence_watch sequences = watch_sequence(s);
    U32 n = 0;
    for (; n < limit; ++n, p += DKM_CAPTURE_RECORD_SIZE, ++r) {
        if (load32<swap>(p) != (DKM_CAPTURE_MAGIC | DKM_CAPTURE_VERSION) || load16<swap>(p + 46) != 0 ||
            load32<swap>(p + 40) != cpu || (load32<swap>(p + 28) & DKM_TC_ACT(DKM_TC_NOTIFY)))
            break;
        (void)decode<swap>(p, r);
        r->pdu_at = pdu_at;
        if (sequences.note(r->sequence)) mark_gap(s, s->batch_count + n);
    }
    keep_sequence(s, sequences);
    s->window_begin += size_t{n} * DKM_CAPTURE_RECORD_SIZE;
    s->batch_count += n;
    s->common->records_read += n;
    note_other_cpu(s, n);
    return n;
}

U32 take_plain(dkm_capture_stream_t* s, U32 room) {
    switch (s->common->byte_order) {
        case 0:
            return take_plain<true>(s, room);
        case 1:
            return take_plain<false>(s, room);
        default:
            return 0;  // the first record settles it
    }
}

}  // namespace

bool dkm_capture_magic(const unsigned char* bytes, size_t n) {
    if (n < 4) return false;
    U32 raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return magic_ok(raw) || magic_ok(__builtin_bswap32(raw));
}

dkm_capture_stream_t* dkm_capture_stream_open(const char* path, U32 device_index, U32 file_cpu,
                                              dkm_capture_common_t* common) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* s = static_cast<dkm_capture_stream_t*>(std::calloc(1, sizeof(dkm_capture_stream_t)));
    char* window = static_cast<char*>(std::malloc(kWindow));
    char* payload = static_cast<char*>(std::malloc(kPayloadStore));
    if (!s || !window || !payload) {
        std::free(s);
        std::free(window);
        std::free(payload);
        close(fd);
        return nullptr;
    }
    s->fd = fd;
    s->file_cpu = file_cpu;
    s->cpu = file_cpu;
    const char* slash = std::strrchr(path, '/');
    std::snprintf(s->name, sizeof s->name, "%s", slash ? slash + 1 : path);
    s->common = common;
    s->window = window;
    s->payload = payload;
    s->payload_size = kPayloadStore;
    s->origin.device_index = device_index;
    s->origin.payloads = payload;
    return s;
}

void dkm_capture_stream_close(dkm_capture_stream_t* s) {
    if (!s) return;
    if (s->fd >= 0) close(s->fd);
    std::free(s->window);
    std::free(s->payload);
    std::free(s->sequences);
    std::free(s);
}

U32 dkm_capture_stream_prime(dkm_capture_stream_t* s) {
    s->batch_next = 0;
    s->batch_count = 0;
    s->payload_used = 0;
    if (s->gaps) {
        std::memset(s->after_gap, 0, sizeof s->after_gap);
        s->gaps = false;
    }
    if (s->fd < 0) return 0;
    // A notify record takes no place in the batch (as blkparse counts them).
    U32 places = 0;
    while (places < DKM_CAPTURE_BATCH && s->payload_used <= kPayloadRoom) {
        places += take_plain(s, DKM_CAPTURE_BATCH - places);
        if (places == DKM_CAPTURE_BATCH) break;
        step st = read_record(s, &s->batch[s->batch_count]);
        if (st == step::stop) {
            close(s->fd);
            s->fd = -1;
            break;
        }
        if (st == step::skipped) continue;  // a notify record: no place
        ++s->batch_count;
        ++places;
    }
    if (s->batch_count) s->next_time = s->batch[0].time;
    return s->batch_count;
}
