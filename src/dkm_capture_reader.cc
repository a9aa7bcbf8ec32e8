// The capture-file reader: finds the capture files, merges their records in
// time order as blkparse merges its input files, and hands every record to
// the event handling (dkm_capture_events.cc).
//
// Files: every `<name>.blktrace.<cpu>` of a listed device present in the
// folder, in the order of the devices and their CPU numbers; empty files hold
// nothing. blkparse reads CPUs 0, 1, ... up to the first missing number, and
// nothing at all when a device lacks the file of CPU 0; here the files after
// a missing number are read too, and the missing numbers are reported, as is
// a listed device without any file.
//
// Merge: each file is a stream of records in its own order; the stream whose
// next record is earliest goes next. A stream whose next record is no longer
// the earliest is moved back behind the streams that are earlier, ahead of
// those as late as itself: the exact order blkparse keeps, so that records
// of equal time come out in the same order. Time zero is the time of the
// first record to come out; a record earlier than that wraps around.
#include "dkm_capture_reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dkm_capture_events.h"
#include "dkm_capture_stream.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_err.h"
#include "dkm_line_scan.h"
#include "dkm_loss_windows.h"
#include "dkm_record_list.h"
#include "dkm_trace_account.h"

namespace {

constexpr U32 kRecordDevice = ~0u;  // device_index of a stream whose records name their devices

struct capture {
    dkm_capture_common_t common;
    dkm_capture_events* events;
    dkm_capture_stream_t* head;  // merge order
    dkm_capture_stream_t** streams;
    U32 stream_count, stream_room;
    U32 devices;                  // listed devices
    dkm_capture_account_t found;  // the files found, for the account
    dkm_loss_windows_t losses;    // sequence gaps, in the merged records' times from zero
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
// when its next record is later than the next stream's. False when the
// stream has no record left.
bool merge_advance(capture* c) {
    dkm_capture_stream_t* s = c->head;
    if (++s->batch_next < s->batch_count) {
        s->next_time = s->batch[s->batch_next].time;
    } else if (dkm_capture_stream_prime(s) == 0) {
        c->head = s->next;
        s->next = nullptr;
        return false;
    }
    if (s->next && peek_time(s) > peek_time(s->next)) {
        c->head = s->next;
        s->next = nullptr;
        merge_insert(c, s);
    }
    return true;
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

// The CPU numbers of the files "<family>.blktrace.<cpu>" in `folder`, ascending.
std::vector<U32> file_numbers(const char* folder, const char* family) {
    std::vector<U32> numbers;
    DIR* d = opendir(folder);
    if (!d) return numbers;
    const size_t length = std::strlen(family);
    while (const dirent* entry = readdir(d)) {
        size_t family_length = 0;
        U32 cpu = 0;
        if (dkm_capture_file_name(entry->d_name, &family_length, &cpu) && family_length == length &&
            std::memcmp(entry->d_name, family, length) == 0)
            numbers.push_back(cpu);
    }
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Appends `text` to a comma-separated list held in `list` (of `size` bytes);
// a list that is full ends in ", ...".
void list_add(char* list, size_t size, const char* text) {
    const size_t used = std::strlen(list);
    if (used >= 5 && std::strcmp(list + used - 5, ", ...") == 0) return;
    const size_t need = std::strlen(text) + (used ? 2 : 0);
    if (used + need + 6 > size) {
        std::snprintf(list + used, size - used, ", ...");
        return;
    }
    std::snprintf(list + used, size - used, "%s%s", used ? ", " : "", text);
}

// The numbers below the highest present that have no file, as runs:
// "sdb.blktrace.2", "sdb.blktrace.5-7".
void note_missing(capture* c, const char* family, const std::vector<U32>& numbers) {
    U32 expected = 0;
    for (U32 n : numbers) {
        if (n > expected) {
            char run[96];
            if (n - 1 == expected)
                std::snprintf(run, sizeof run, "%s.blktrace.%u", family, expected);
            else
                std::snprintf(run, sizeof run, "%s.blktrace.%u-%u", family, expected, n - 1);
            list_add(c->found.missing_files, sizeof c->found.missing_files, run);
        }
        expected = n + 1;
    }
}

// Opens one file as a stream of the merge. 0, or 2 when memory ran out.
S32 open_file(capture* c, const char* path, U32 index, U32 cpu) {
    ++c->found.files;
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size == 0) return 0;  // an empty file holds no record
    dkm_capture_stream_t* s = dkm_capture_stream_open(path, index, cpu, &c->common);
    if (!s) {
        DKM_TRACE(KSQ_LOG_PROGRESS, "Cannot open the capture file %s\n", path);
        return 0;
    }
    if (!keep_stream(c, s)) {
        dkm_capture_stream_close(s);
        return DKM_ERR_INSUFFICIENT_MEMORY;
    }
    DKM_TRACE(KSQ_LOG_PROGRESS, "Capture file %s added\n", path);
    if (dkm_capture_stream_prime(s) > 0) merge_insert(c, s);
    return 0;
}

// Opens the files of one family (a listed device's name, or another)
// present in the folder. 0, or 2.
S32 open_family(capture* c, const char* folder, const char* family, U32 index) {
    const std::vector<U32> numbers = file_numbers(folder, family);
    if (numbers.empty()) {
        DKM_TRACE(KSQ_LOG_FAILURE, "No capture files found for %s\n", family);
        list_add(c->found.devices_without_files, sizeof c->found.devices_without_files, family);
        return 0;
    }
    note_missing(c, family, numbers);
    for (U32 cpu : numbers) {
        const S32 result = open_file(c, file_name(folder, family, cpu).c_str(), index, cpu);
        if (result != 0) return result;
    }
    return 0;
}

// Opens what `in` names. 0, or 2.
S32 open_input(capture* c, const dkm_capture_input_t& in, char* const* names, U32 devices) {
    std::snprintf(c->found.folder, sizeof c->found.folder, "%s", in.dump ? in.dump : in.folder);
    if (in.dump) return open_file(c, in.dump, kRecordDevice, DKM_CAPTURE_ANY_CPU);
    if (in.family) return open_family(c, in.folder, in.family, kRecordDevice);
    for (U32 i = 0; i < devices; ++i) {
        const S32 result = open_family(c, in.folder, names[i], i);
        if (result != 0) return result;
    }
    return 0;
}

// The origin of a record of a file whose records name their devices: the
// listed device the record names (one index for every device not listed).
dkm_event_origin_t record_origin(const capture* c, const dkm_capture_stream_t* s,
                                 const dkm_capture_record_t& r) {
    const S32 id = dkm_dev_map_find(r.device >> 20, r.device & 0xfffff);
    return dkm_event_origin_t{id >= 0 ? static_cast<U32>(id) : c->devices, s->payload};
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
        dkm_capture_stream_t* s = c->head;
        const dkm_event_origin_t origin =
            s->origin.device_index != kRecordDevice ? s->origin : record_origin(c, s, r);
        dkm_loss_guard(&c->losses, c->events, r.time, origin.device_index, r);
        const U64 time = r.time;
        const S32 outcome = dkm_capture_event(c->events, &loop, origin, r);
        if (outcome != DKM_CAPTURE_GO_ON) {
            if (outcome != DKM_CAPTURE_STOP) result = outcome;
            break;
        }
        // Records lost before the stream's next one: a window from this one to it.
        if (merge_advance(c) && dkm_capture_after_gap(s, s->batch_next))
            dkm_loss_open(&c->losses, time, s->next_time - zero);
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
    dkm_capture_account_t a = c.found;
    a.records = c.common.records_read;
    a.lost = c.common.records_lost;
    a.damaged_files = c.common.damaged_files;
    a.wrong_cpu = c.common.wrong_cpu;
    std::snprintf(a.wrong_cpu_example, sizeof a.wrong_cpu_example, "%s", c.common.wrong_cpu_example);
    a.untracked = dkm_capture_events_evictions(c.events);
    a.forgotten = dkm_capture_events_forgotten(c.events);
    a.lost_by_device_known = true;
    for (U32 i = 0; i < c.stream_count; ++i) {
        const U32 device = c.streams[i]->origin.device_index;
        if (device == kRecordDevice || device >= DKM_MAX_DEVICES)
            a.lost_by_device_known = false;
        else
            a.lost_by_device[device] += c.streams[i]->records_lost;
    }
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

bool dkm_capture_file_name(const char* name, size_t* family_length, U32* cpu) {
    static const char kInfix[] = ".blktrace.";
    const char* at = nullptr;
    for (const char* p = std::strstr(name, kInfix); p; p = std::strstr(p + 1, kInfix)) at = p;
    if (!at || at == name) return false;
    const char* digits = at + sizeof kInfix - 1;
    U32 value = 0;
    size_t n = 0;
    for (; digits[n] >= '0' && digits[n] <= '9'; ++n) {
        value = value * 10 + static_cast<U32>(digits[n] - '0');
        if (value >= DKM_CAPTURE_CPUS) return false;
    }
    if (n == 0 || digits[n] != '\0') return false;
    *family_length = static_cast<size_t>(at - name);
    *cpu = value;
    return true;
}

long long dkm_capture_bytes(const dkm_capture_input_t& in, char* const* names, U32 devices) {
    struct stat st;
    if (in.dump) return stat(in.dump, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    long long total = 0;
    for (U32 i = 0; i < (in.family ? 1 : devices); ++i) {
        const char* family = in.family ? in.family : names[i];
        for (U32 cpu : file_numbers(in.folder, family))
            if (stat(file_name(in.folder, family, cpu).c_str(), &st) == 0)
                total += static_cast<long long>(st.st_size);
    }
    return total;
}

S32 build_record_list_capture(const dkm_capture_input_t& in, char* const* names, U32 devices, bool threaded) {
    capture c{};
    c.common.byte_order = -1;
    c.devices = devices;
    c.events = dkm_capture_events_new();
    if (!c.events) return DKM_ERR_INSUFFICIENT_MEMORY;
    c.common.process_name = dkm_capture_events_name;
    c.common.ctx = c.events;
    S32 result = open_input(&c, in, names, devices);
    if (result == 0 && c.found.files == 0) result = DKM_ERR_EMPTY_TRACE_FILE;
    if (result == 0) result = convert(&c, threaded);
    if (result == 0 || result == DKM_ERR_EMPTY_TRACE_FILE) account(c);
    release(&c);
    return result;
}
