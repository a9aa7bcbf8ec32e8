// The conversion's helper threads under load: large generated traces
// converted with the read-ahead, writing and sync threads all running and
// their hand-offs made as small as they go (short reads, a ring of one or two
// batches, a sync asked for after every few writes), and with some or all of
// them refused at start. The result, standard output, profile and log must
// equal those of the reference conversion, made on the converting thread
// alone. The ThreadSanitizer build (scripts/test_tsan.sh) runs these too.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "dkm_batch_writer.h"
#include "dkm_helper_thread.h"
#include "dkm_line_scan.h"
#include "dkm_profile_sync.h"
#include "dkm_profiler_writer.h"
#include "dkm_read_ahead.h"
#include "ksq_reset.h"
#include "ksq_trace.h"

namespace {

using dkmtest::Request;

struct Input {
    std::string trace;
    std::vector<std::string> devices;
    DKM_OS_TYPE_T os;
};

struct Outcome {
    S32 result = -1;
    std::string out;
    std::string profile;
    std::string log;
    int threadsStarted = 0;
    int backgroundSyncs = 0;
    unsigned long long syncsAsked = 0;
};

// How the helper threads hand over: bytes per read of the trace, batches in
// the writing thread's ring, bytes between two syncs asked for, and the
// thread starts refused (bit n: the n-th start of the conversion).
struct Handoff {
    size_t readSize;
    unsigned ringSlots;
    size_t syncEvery;
    unsigned refused;
};

const Handoff kDefaults{DKM_READ_AHEAD_BLOCK, DKM_BATCH_WRITER_SLOTS, DKM_PROFILE_SYNC_BYTES, 0};

// The thread creation the conversion sees: refuses the starts named in
// `refusedStarts` as the system does when it has no thread to give.
unsigned refusedStarts = 0;
int startsSeen = 0;
int threadsStarted = 0;
int createOrRefuse(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    const int n = startsSeen++;
    if (n < 32 && (refusedStarts >> n & 1u) != 0) return EAGAIN;
    ++threadsStarted;
    return pthread_create(thread, attr, start, arg);
}

// The background sync: counted, not done. Its hand-off is what is tested;
// syncing a scratch file to the disk after every few batches would only make
// the test slow. (The sync that completes the profile still runs.)
std::atomic<int> backgroundSyncs{0};
int countSync(int) {
    backgroundSyncs.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The log without its time prefixes ("H:M:S D/M/YYYY : ").
std::string withoutTimes(const std::string& log) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size() - 1;
        const std::string line = log.substr(start, end + 1 - start);
        const size_t sep = line.find(" : ");
        out += sep == std::string::npos ? line : line.substr(sep + 3);
        start = end + 1;
    }
    return out;
}

// One conversion in the current folder, from the state a fresh process
// starts in: the fast path with its helper threads, or the reference path
// (fgets, the field-by-field tokenizers) with every helper thread refused.
Outcome convert(const Input& in, bool fast, const Handoff& h, U16 level) {
    ksq_infra_reset_for_test();
    dkm_writer_reset_for_test();
    std::remove("dkmp.log");
    std::remove("profile.dt");
    ksq_trace_init(level);
    (void)ksq_trace_set_file("dkmp.log");
    Request req(in.devices, std::vector<int>(in.devices.size(), 100), in.os);
    req.setTrace("trace.txt");
    req.setProc("parts.txt");
    dkm_fast_path = fast;
    dkm_read_ahead_read_size = h.readSize;
    dkm_batch_writer_ring_slots = h.ringSlots;
    dkm_profile_sync_every = h.syncEvery;
    refusedStarts = fast ? h.refused : ~0u;
    startsSeen = 0;
    threadsStarted = 0;
    dkm_helper_thread_create = createOrRefuse;
    dkm_profile_datasync = countSync;
    backgroundSyncs = 0;
    std::srand(1);  // the profile's unique id
    Outcome o;
    testing::internal::CaptureStdout();
    o.result = dkm_profiler_reader(req.get(), DKM_PROFILER_MANUAL_MODE);
    o.out = testing::internal::GetCapturedStdout();
    o.threadsStarted = threadsStarted;
    o.backgroundSyncs = backgroundSyncs;
    o.syncsAsked = dkm_profile_sync_asked();
    dkm_helper_thread_create = pthread_create;
    dkm_profile_datasync = fdatasync;
    dkm_fast_path = true;
    dkm_read_ahead_read_size = kDefaults.readSize;
    dkm_batch_writer_ring_slots = kDefaults.ringSlots;
    dkm_profile_sync_every = kDefaults.syncEvery;
    ksq_trace_reset_for_test();
    o.log = withoutTimes(dkmtest::readFile("dkmp.log"));
    if (dkmtest::fileExists("profile.dt"))
        o.profile = dkmtest::maskProfileTimes(dkmtest::readFile("profile.dt"));
    return o;
}

// Deterministic random numbers.
struct Lcg {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    }
};

// A blkparse -t trace of `requests` requests on sda and sdb (and a few on a
// device outside the list): each dispatched and completed, of varied sizes,
// kinds and processes, some completed out of order; then the bundled
// sample, which ends with the per-CPU summary.
std::string linuxTrace(int requests) {
    static const char* const kKinds[] = {"R", "W", "WS", "RA", "RM", "FWS"};
    static const int kMinors[] = {0, 16, 32};  // sda, sdb, and sdc outside the list
    Lcg rng{20261217};
    std::string out;
    out.reserve(static_cast<size_t>(requests) * 160);
    char line[160];
    long long seq = 1;
    for (int i = 0; i < requests; ++i) {
        const int minor = kMinors[rng.below(50) == 0 ? 2 : rng.below(2)];
        const char* kind = kKinds[rng.below(6)];
        const unsigned long long sector = 2048ull + 8ull * rng.below(1u << 20);
        const unsigned blocks = 8u << rng.below(8);
        const unsigned pid = 100 + rng.below(40);
        const long long at = 1000000ll * i + rng.below(900000);  // ns
        const unsigned took = 20000 + rng.below(5000000);        // ns
        // blkparse's columns: device, CPU, sequence, time, pid, action, RWBS.
        std::snprintf(line, sizeof line, "%3d,%-3d %2u %8lld %5lld.%09lld %5u  D %3s %llu + %u [fio]\n", 8,
                      minor, rng.below(4), seq++, at / 1000000000, at % 1000000000, pid, kind, sector,
                      blocks);
        out += line;
        const long long done = at + took;
        std::snprintf(line, sizeof line, "%3d,%-3d %2u %8lld %5lld.%09lld %5u  C %3s %llu + %u (%8u) [0]\n",
                      8, minor, rng.below(4), seq++, done / 1000000000, done % 1000000000, pid, kind, sector,
                      blocks, took);
        out += line;
    }
    return out + dkmtest::readFile(dkmtest::sourcePath("examples/linux/blktrace-sample.txt"));
}

// The bundled xperf export with its events repeated `copies` times.
std::string xperfTrace(int copies) {
    const std::string sample = dkmtest::readFile(dkmtest::sourcePath("examples/windows/xperf-sample.txt"));
    const size_t events = sample.find('\n', sample.find("EndHeader")) + 1;
    std::string out = sample;
    for (int i = 1; i < copies; ++i) out += sample.substr(events);
    return out;
}

class HelperThreadStress : public dkmtest::ConversionTest {
protected:
    void SetUp() override {
        ConversionTest::SetUp();
        dkmtest::writeFile("parts.txt",
                           dkmtest::readFile(dkmtest::sourcePath("tests/data/partitions-sample.txt")));
    }

    // The reference conversion of `in` (written to trace.txt), at log level
    // 2: the progress level, at which the line loop waits for the writing
    // thread before each line it logs.
    static Outcome reference(const Input& in) {
        dkmtest::writeFile("trace.txt", in.trace);
        Outcome ref = convert(in, false, kDefaults, kLevel);
        EXPECT_EQ(ref.result, 0);
        EXPECT_EQ(ref.threadsStarted, 0);
        EXPECT_EQ(ref.backgroundSyncs, 0);
        EXPECT_EQ(ref.syncsAsked, 0u);
        return ref;
    }

    // The input converted with the hand-off h must end as the reference
    // did. threadsExpected: helper threads that must have run; syncsExpected:
    // whether the sync thread must have been asked to sync in between (how
    // many of those it did before the profile was complete is up to the
    // scheduler: none, on a busy machine).
    static void expectSame(const Input& in, const Outcome& ref, const Handoff& h, int threadsExpected,
                           bool syncsExpected) {
        const Outcome fast = convert(in, true, h, kLevel);
        EXPECT_EQ(fast.threadsStarted, threadsExpected);
        EXPECT_EQ(fast.syncsAsked > 0, syncsExpected) << fast.syncsAsked << " background syncs asked";
        EXPECT_LE(static_cast<unsigned long long>(fast.backgroundSyncs), fast.syncsAsked);
        EXPECT_EQ(ref.result, fast.result);
        EXPECT_TRUE(ref.out == fast.out) << dkmtest::firstDifference(ref.out, fast.out);
        EXPECT_TRUE(ref.profile == fast.profile) << dkmtest::firstDifference(ref.profile, fast.profile);
        EXPECT_TRUE(ref.log == fast.log) << dkmtest::firstDifference(ref.log, fast.log);
    }

    static constexpr U16 kLevel = 2;
};

// Each row: the hand-off sizes, with no start refused, and whether the
// profile is long enough for a background sync. Reads of 509 bytes split
// most lines over two blocks, reads of 61 bytes most lines over three; a
// ring of one slot makes the line loop wait for every batch; a sync every
// 4 KB is asked for after nearly every batch, one every byte after each.
TEST_F(HelperThreadStress, LargeTracesConvertTheSameAtEveryHandoffSize) {
    struct Row {
        const char* note;
        Handoff handoff;
        bool syncs;
    } const rows[] = {
        // note, {read size, ring slots, sync every, refused}, syncs
        {"smallest hand-offs", {509, 1, 4096, 0}, true},
        {"short reads, ring of two", {97, 2, 65536, 0}, true},
        {"reads shorter than a line, ring of three", {61, 3, 1, 0}, true},
        {"the program's sizes", kDefaults, false},
    };
    static_assert(sizeof rows / sizeof rows[0] == 4, "hand-off rows");
    const Input inputs[] = {
        {linuxTrace(20000), {"sda", "sdb"}, DKM_LINUX},
        {xperfTrace(1000), {"Disk0", "Disk1"}, DKM_WINDOWS},
    };
    for (const Input& in : inputs) {
        const Outcome ref = reference(in);
        if (HasFailure()) return;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.note) + (in.os == DKM_LINUX ? ", Linux" : ", Windows"));
            expectSame(in, ref, row.handoff, 3, row.syncs);
        }
    }
}

// A helper thread the system refuses leaves its work to the converting
// thread: every combination of refused starts (the sync thread starts
// first, with the profile, then the read-ahead and the writing threads)
// converts the same.
TEST_F(HelperThreadStress, RefusedThreadStartsConvertTheSame) {
    const Input in{linuxTrace(3000), {"sda", "sdb"}, DKM_LINUX};
    const Outcome ref = reference(in);
    if (HasFailure()) return;
    for (unsigned refused = 0; refused < 8; ++refused) {
        SCOPED_TRACE("refused starts mask " + std::to_string(refused));
        const int running = 3 - __builtin_popcount(refused);
        expectSame(in, ref, Handoff{509, 1, 4096, refused}, running, (refused & 1u) == 0);
    }
}

// A batch of more records than a batch holds is refused whole, without a
// byte written or counted, and reported to the caller instead of ending
// the program; the caller's log line names it.
TEST_F(HelperThreadStress, OversizedBatchIsRefusedAndLoggedByTheCaller) {
    ksq_trace_init(2);
    (void)ksq_trace_set_file("dkmp.log");
    std::vector<dkm_io_record_t> records(DKM_MAX_RECORDS + 1);
    std::vector<dkm_io_record_t*> list(records.size());
    for (size_t i = 0; i < records.size(); ++i) list[i] = &records[i];
    int error = 0;
    EXPECT_FALSE(dkm_writer_put_record_list(list.data(), DKM_MAX_RECORDS + 1, &error));
    EXPECT_EQ(error, DKM_WRITER_BATCH_TOO_LARGE);
    ksq_trace_flush();
    EXPECT_EQ(dkmtest::readFile("dkmp.log"), "");
    dkm_writer_log_batch_error(error);
    ksq_trace_reset_for_test();
    EXPECT_NE(dkmtest::readFile("dkmp.log").find("Record batch of more than 100 records refused"),
              std::string::npos);
}

}  // namespace
