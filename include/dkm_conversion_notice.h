// What the conversion tells the operator while it runs: its progress through
// a trace file, a fold of the latency table, a trace that cannot be opened,
// a profile that cannot be created.
// The conversion itself never prints; the command driver decides where these
// notices go by installing a sink. Without one they go to the standard
// streams, in the exact form the operator has always seen.
#ifndef DKM_CONVERSION_NOTICE_H
#define DKM_CONVERSION_NOTICE_H

#include <cstddef>

typedef struct dkm_notice_callbacks {
    void (*progress)(float percent);          // manual mode: share of the trace file read, 0..100
    void (*bucket_fold)();                    // the latency table was folded in half
    void (*trace_unopened)(const char* why);  // the trace file cannot be opened: strerror text
    // The profile cannot be created at `path`: strerror text.
    void (*profile_uncreated)(const char* path, const char* why);
} dkm_notice_sink_t;

// Installs the sink of later notices; nullptr restores the standard one. The
// sink must outlive its use.
void dkm_set_notice_sink(const dkm_notice_sink_t* sink);
// The progress line the standard sink prints: what printf makes of
// "Processed...%2.0f%%\r" with percent, into out (64 bytes); its length.
size_t dkm_progress_text(char* out, float percent);
// The sink in use.
const dkm_notice_sink_t& dkm_notice_sink();

#endif
