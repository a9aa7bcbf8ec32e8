// The capture-file reader: finds the capture files of the listed devices,
// merges their records in time order as blkparse merges its input files, and
// hands every record to the event handling (dkm_capture_events.cc).
//
// Files: `<name>.blktrace.<cpu>` for CPUs 0, 1, ... up to the first missing
// number; empty files are skipped. A device without a file for CPU 0 leaves
// the whole capture unread, as it does for blkparse.
//
// Merge: each file is a stream of records in its own order; the stream whose
// next record is earliest goes next. A stream whose next record is no longer
// the earliest is moved back behind the streams that are earlier, ahead of
// those as late as itself: the exact order blkparse keeps, so that records
// of equal time come out in the same order. Time zero is the time of the
// first record to come out; a record earlier than that wraps around.
#include "dkm_capture_reader.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dkm_capture_events.h"
#include "dkm_capture_stream.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_line_scan.h"
#include "dkm_record_list.h"
#include "dkm_trace_account.h"

namespace {

constexpr U32 kMaxCpus = 4096;  // CPU numbers probed per device

struct capture {
    dkm_capture_common_t common;
    dkm_capture_events* events;
    dkm_capture_stream_t* head;  // merge order
    dkm_capture_stream_t** streams;
    U32 stream_count, stream_room;
};

U64 peek_time(const dkm_capture_stream_t* s) {
    return s->next_time;
}

// Puts stream s into the merge order: ahead of the first stream after the
// head that is not earlier than s.
void merge_insert(capture* c, dkm_capture_stream_t* s) {
    const U64 t = peek_time(s);
    dkm_capture_stream_t* at = c->head;
    if (!at || t < peek_time(at)) {
        s->next = at;
        c->head = s;
        return;
    }
    while (at->next && peek_time(at->next) < t) at = at->next;
    s->next = at->next;
    at->next = s;
}

// The head's record is done: its stream moves on, and back in the order
// when its next record is later than the next stream's.
void merge_advance(capture* c) {
    dkm_capture_stream_t* s = c->head;
    if (++s->batch_next < s->batch_count) {
        s->next_time = s->batch[s->batch_next].time;
    } else if (dkm_capture_stream_prime(s) == 0) {
        c->head = s->next;
        s->next = nullptr;
        return;
    }
    if (s->next && peek_time(s) > peek_time(s->next)) {
        c->head = s->next;
        s->next = nullptr;
        merge_insert(c, s);
    }
}

bool keep_stream(capture* c, dkm_capture_stream_t* s) {
    if (c->stream_count == c->stream_room) {
        U32 room = c->stream_room ? c->stream_room * 2 : 16;
        void* grown = std::realloc(c->streams, room * sizeof(dkm_capture_stream_t*));
        if (!grown) return false;
        c->streams = static_cast<dkm_capture_stream_t**>(grown);
        c->stream_room = room;
    }
    c->streams[c->stream_count++] = s;
    return true;
}

std::string file_name(const char* folder, const char* name, U32 cpu) {
    return std::string(folder) + "/" + name + ".blktrace." + std::to_string(cpu);
}

// Opens one device's files. 0; 8 when it has none for CPU 0; 2 when memory ran out.
S32 open_device(capture* c, const char* folder, const char* name, U32 index) {
    U32 cpu = 0;
    for (; cpu < kMaxCpus; ++cpu) {
        const std::string path = file_name(folder, name, cpu);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) break;
        if (st.st_size == 0) continue;
        dkm_capture_stream_t* s = dkm_capture_stream_open(path.c_str(), index, cpu, &c->common);
        if (!s) {
            DKM_TRACE(KSQ_LOG_PROGRESS, "Cannot open the capture file %s\n", path.c_str());
            break;
        }
        if (!keep_stream(c, s)) {
            dkm_capture_stream_close(s);
            return DKM_ERR_INSUFFICIENT_MEMORY;
        }
        DKM_TRACE(KSQ_LOG_PROGRESS, "Capture file %s added\n", path.c_str());
        if (dkm_capture_stream_prime(s) > 0) merge_insert(c, s);
    }
    if (cpu > 0) return 0;
    DKM_TRACE(KSQ_LOG_FAILURE, "No capture files found for %s\n", name);
    return DKM_ERR_EMPTY_TRACE_FILE;
}

long long bytes_read(const void* c) {
    return static_cast<const capture*>(c)->common.bytes_read;
}

// The merged records through the event handling; 0, 8 or 15.
S32 convert(capture* c, bool threaded) {
    dkm_batch_loop_t loop;
    dkm_batch_loop_start(&loop, threaded, bytes_read, c);
    const U64 zero = c->head ? peek_time(c->head) : 0;
    S32 result = 0;
    while (c->head) {
        dkm_capture_record_t& r = c->head->batch[c->head->batch_next];
        r.time -= zero;  // the merge order goes by next_time, the time as written
        const dkm_event_origin_t origin{c->head->device_index, dkm_capture_payload(c->head, &r)};
        S32 outcome = dkm_capture_event(c->events, &loop, origin, r);
        if (outcome != DKM_CAPTURE_GO_ON) {
            if (outcome != DKM_CAPTURE_STOP) result = outcome;
            break;
        }
        merge_advance(c);
    }
    if (result == 0) result = dkm_batch_loop_finish(&loop);
    dkm_batch_loop_stop(&loop);
    return result;
}

void release(capture* c) {
    for (U32 i = 0; i < c->stream_count; ++i) dkm_capture_stream_close(c->streams[i]);
    std::free(c->streams);
    dkm_capture_events_free(c->events);
}

void account(const capture& c) {
    dkm_capture_account_t a;
    a.records = c.common.records_read;
    a.lost = c.common.records_lost;
    a.damaged_files = c.common.damaged_files;
    a.wrong_cpu = c.common.wrong_cpu;
    a.untracked = dkm_capture_events_evictions(c.events);
    dkm_account_capture(a);
}

}  // namespace

bool dkm_capture_file(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char head[4];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return dkm_capture_magic(head, n);
}

long long dkm_capture_bytes(const char* folder, char* const* names, U32 devices) {
    long long total = 0;
    for (U32 i = 0; i < devices; ++i)
        for (U32 cpu = 0; cpu < kMaxCpus; ++cpu) {
            struct stat st;
            if (stat(file_name(folder, names[i], cpu).c_str(), &st) != 0) break;
            total += static_cast<long long>(st.st_size);
        }
    return total;
}

S32 build_record_list_capture(const char* folder, char* const* names, U32 devices, bool threaded) {
    capture c{};
    c.common.byte_order = -1;
    c.events = dkm_capture_events_new();
    if (!c.events) return DKM_ERR_INSUFFICIENT_MEMORY;
    c.common.process_name = dkm_capture_events_name;
    c.common.ctx = c.events;
    S32 result = 0;
    for (U32 i = 0; i < devices && result == 0; ++i) result = open_device(&c, folder, names[i], i);
    if (result == 0) result = convert(&c, threaded);
    if (result == 0 || result == DKM_ERR_EMPTY_TRACE_FILE) account(c);
    release(&c);
    return result;
}
