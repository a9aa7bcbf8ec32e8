// Benchmarks of the conversion hot path: one blkparse line through the
// tokenizer, and a whole trace file through the conversion driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dkm_profiler_reader_priv.h"
#include "dkm_profiler_writer.h"

namespace {

// A blkparse -t text of `ios` I/Os on sda and sdb: Q, G, I, D and C lines each.
std::string syntheticTrace(int ios) {
    // Even I/Os go to 8,0 on CPU 0 and odd ones to 8,16 on CPU 1, so both devices' events
    // alternate in one time-ordered text.
    std::string text;
    char line[200];
    static const char* const actions[] = {"Q", "G", "I", "D", "C"};
    for (int i = 0; i < ios; ++i) {
        const char* dev = i % 2 ? "8,16" : "8,0";
        for (int a = 0; a < 5; ++a) {
            // I/Os start 100 microseconds apart and their five events 1 microsecond apart, so an
            // I/O completes before the next is queued: i = 3, a = 4 gives 0.000304.
            double t = i * 0.0001 + a * 0.000001;
            // Q and G lines carry no parenthesised time; I, D and C lines get 3000, 4500 and 6000.
            if (a < 2)
                std::snprintf(line, sizeof line, "%5s %3d %8d %14.9f %5d  %s   R %d + 8 [fio]\n", dev, i % 2,
                              i * 5 + a, t, 4000 + i % 7, actions[a], 2048 + 8 * i);
            else
                std::snprintf(line, sizeof line, "%5s %3d %8d %14.9f %5d  %s   R %d + 8 (%8d) [fio]\n", dev,
                              i % 2, i * 5 + a, t, 4000 + i % 7, actions[a], 2048 + 8 * i, 1500 * a);
            text += line;
        }
    }
    return text + "CPU0 (sda):\n";
}

void BM_BlktraceTokenizeCompletion(benchmark::State& state) {
    if (initialize_records() != 0) state.SkipWithError("no memory");
    // The map starts empty and then holds 8,0, the device named in the sample line.
    dkm_dev_map = nullptr;
    (void)dkm_map_device(8, 0, 0);
    static dkm_item_t items[DKM_ITEM_COUNT];
    const char line[] = "  8,0    0        5     0.006670239  4000  C   R 64 + 8 ( 6664039) [0]\n";
    for (auto _ : state) {
        // The line is copied anew for every pass, string end included, so each call starts from
        // the same text; the copy is part of the measured time.
        std::memcpy(dkm_reader_line_buf, line, sizeof line);
        benchmark::DoNotOptimize(blktrace_tokenize(0, items, 1));
    }
    state.SetItemsProcessed(state.iterations());
    // The library may call this function several times, so the global map is freed and cleared for
    // the next run to build its own.
    free_dev_map(dkm_dev_map);
    dkm_dev_map = nullptr;
    free_record_list();
}
BENCHMARK(BM_BlktraceTokenizeCompletion);

void BM_ConvertTraceFile(benchmark::State& state) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/dkmbench.XXXXXX";
    if (!mkdtemp(dir)) state.SkipWithError("mkdtemp");
    std::string trace = std::string(dir) + "/trace.txt", parts = std::string(dir) + "/parts.txt";
    std::string text = syntheticTrace(static_cast<int>(state.range(0)));
    FILE* f = std::fopen(trace.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    f = std::fopen(parts.c_str(), "w");
    // The minor numbers 0 and 16 match the devices syntheticTrace writes, which ties the trace
    // lines to sda and sdb.
    std::fputs("major minor  #blocks  name\n\n   8 0 100 sda\n   8 16 100 sdb\n", f);
    std::fclose(f);
    for (auto _ : state) {
        char sda[32] = "sda", sdb[32] = "sdb";
        char* names[] = {sda, sdb};
        char out[300];
        std::snprintf(out, sizeof out, "%s/out", dir);
        // Value initialisation leaves the fields not set below at zero or null.
        dkm_converter_inp_t inp{};
        inp.dev_list = names;
        inp.dev_num = 2;
        inp.dev_size_list[0] = inp.dev_size_list[1] = 100;
        inp.in_trace = trace.data();
        inp.proc_info = parts.data();
        inp.os = DKM_LINUX;
        inp.trace_name = out;
        inp.cpu = 0;
        // The progress line goes to standard output: keep it off the report.
        std::fflush(stdout);
        int savedOut = dup(1), devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        S32 rc = dkm_profiler_reader(&inp, DKM_PROFILER_MANUAL_MODE);
        // Text still buffered must be flushed while descriptor 1 points at /dev/null, or it would
        // reach the report after the next line restores the descriptor.
        std::fflush(stdout);
        dup2(savedOut, 1);
        close(savedOut);
        close(devNull);
        if (rc != 0) state.SkipWithError(("conversion failed: " + std::to_string(rc)).c_str());
        dkm_writer_reset_for_test();
    }
    // An item is one trace line, five per I/O: the argument 20000 counts 100000 items per
    // iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 5);
    std::string cleanup = std::string("rm -rf ") + dir;
    (void)!std::system(cleanup.c_str());
}
BENCHMARK(BM_ConvertTraceFile)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
