// Formats one record line of the profile without going through printf: the
// writer formats one line per completed I/O, millions per trace.
//
// The bytes are those of
//   "%lld, %d, \"%c\", \"%.31s\", %d, %d, \"%.31s\", %lld,%lld, %d, %d, %s\n"
// with start LBA, blocks, event type, device name, device id, process id,
// process name, start time, service time, CPU, queue depth and "Reserved".
#include "dkm_record_line.h"

#include <cstring>

namespace {

// Appends the decimal text of v ("%lld"); returns the new end. Two digits
// per division: record lines are formatted for every completed I/O.
char* put_s64(char* at, long long v) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[24];
    char* end = digits + sizeof digits;
    char* d = end;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    while (u >= 100) {
        unsigned pair = static_cast<unsigned>(u % 100) * 2;
        u /= 100;
        *--d = kPairs[pair + 1];
        *--d = kPairs[pair];
    }
    if (u >= 10) {
        *--d = kPairs[u * 2 + 1];
        *--d = kPairs[u * 2];
    } else {
        *--d = static_cast<char>('0' + u);
    }
    if (v < 0) *at++ = '-';
    std::memcpy(at, d, static_cast<size_t>(end - d));
    return at + (end - d);
}

// Appends at most 31 characters of text ("%.31s").
char* put_name(char* at, const char* text) {
    size_t n = strnlen(text, DKM_RECORD_NAME_MAX);
    std::memcpy(at, text, n);
    return at + n;
}

char* put_text(char* at, const char* text, size_t n) {
    std::memcpy(at, text, n);
    return at + n;
}

}  // namespace

size_t dkm_format_record_line(char* at, const dkm_io_record_t* rec, const char* dev_name) {
    char* p = at;
    p = put_s64(p, static_cast<long long>(rec->start_lba));
    p = put_text(p, ", ", 2);
    p = put_s64(p, static_cast<int>(rec->number_of_blocks));
    p = put_text(p, ", \"", 3);
    *p++ = rec->event_type;
    p = put_text(p, "\", \"", 4);
    p = put_name(p, dev_name);
    p = put_text(p, "\", ", 3);
    p = put_s64(p, rec->device_id);
    p = put_text(p, ", ", 2);
    p = put_s64(p, static_cast<int>(rec->process_id));
    p = put_text(p, ", \"", 3);
    p = put_name(p, rec->process_name);
    p = put_text(p, "\", ", 3);
    p = put_s64(p, static_cast<long long>(rec->start_time));
    *p++ = ',';
    p = put_s64(p, static_cast<long long>(rec->service_time));
    p = put_text(p, ", ", 2);
    p = put_s64(p, static_cast<int>(rec->cpu));
    p = put_text(p, ", ", 2);
    p = put_s64(p, rec->QD);
    p = put_text(p, ", Reserved\n", 11);
    *p = '\0';
    return static_cast<size_t>(p - at);
}
