// The one place where the conversion's operator notices are printed when the
// command driver installs no sink of its own.
#include "dkm_conversion_notice.h"

#include <cstdio>

#include "ksq_trace.h"

namespace {

void print_progress(float percent) {
    std::printf("Processed...%2.0f%%\r", percent);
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

const dkm_notice_sink_t standard_sink = {print_progress, print_bucket_fold, print_trace_unopened};
const dkm_notice_sink_t* current = &standard_sink;

}  // namespace

void dkm_set_notice_sink(const dkm_notice_sink_t* sink) {
    current = sink ? sink : &standard_sink;
}

const dkm_notice_sink_t& dkm_notice_sink() {
    return *current;
}
