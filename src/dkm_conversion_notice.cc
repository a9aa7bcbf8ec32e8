// The one place where the conversion's operator notices are printed when the
// command driver installs no sink of its own.
#include "dkm_conversion_notice.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ksq_trace.h"

size_t dkm_progress_text(char* out, float percent) {
    const double value = percent;  // exact
    // printf rounds to the nearest whole number, a tie to the even one. Its
    // own formatting costs more than the rest of a batch's hand-over; it is
    // kept for what the conversion never shows (negative, NaN, huge).
    if (!(value >= 0 && value < 1e9) || std::signbit(value))
        return static_cast<size_t>(std::sprintf(out, "Processed...%2.0f%%\r", value));
    unsigned long whole = static_cast<unsigned long>(value);
    const double fraction = value - static_cast<double>(whole);  // exact below 2^52
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ++whole;
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    char* p = out;
    std::memcpy(p, "Processed...", 12);
    p += 12;
    if (n < 2) *p++ = ' ';  // the width of 2
    while (n > 0) *p++ = digits[--n];
    *p++ = '%';
    *p++ = '\r';
    *p = '\0';
    return static_cast<size_t>(p - out);
}

namespace {

void print_progress(float percent) {
    char line[64];
    std::fwrite(line, 1, dkm_progress_text(line, percent), stdout);
    // The line is rewritten in place: show it now, not when a buffer fills,
    // and the log with it. These are the buffered output streams of a
    // conversion (the profile is written unbuffered); flushing every stream
    // instead would also wait for the lock of the profile's stream while the
    // writing thread writes a batch.
    std::fflush(stdout);
    ksq_trace_flush();
}

void print_bucket_fold() {
    std::printf("Latency - Bucket Shrink Logic Invoked \n");
}

void print_trace_unopened(const char* why) {
    std::fprintf(stderr, "Failed to open file: %s\n", why);
}

// On standard output, before the error line that follows it.
void print_profile_uncreated(const char* path, const char* why) {
    std::printf("Cannot create the profile %s: %s\n", path, why);
}

const dkm_notice_sink_t standard_sink = {print_progress, print_bucket_fold, print_trace_unopened,
                                         print_profile_uncreated};
const dkm_notice_sink_t* current = &standard_sink;

}  // namespace

void dkm_set_notice_sink(const dkm_notice_sink_t* sink) {
    current = sink ? sink : &standard_sink;
}

const dkm_notice_sink_t& dkm_notice_sink() {
    return *current;
}
