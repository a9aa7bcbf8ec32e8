// The part the two line targets share (see line_target.h).
#include "line_target.h"

#include <cstdio>

#include "dkm_record_line.h"
#include "fuzz_support.h"

namespace dkmfuzz {

namespace {

dkm_item_t gItems[DKM_ITEM_COUNT];

void checkRecord(const LineTarget& target, const dkm_io_record_t* rec) {
    // The range test comes first because the id indexes the device table below; a negative id is
    // caught before the cast to an unsigned type.
    if (rec->device_id < 0 || static_cast<size_t>(rec->device_id) >= target.count)
        fail("a record names an unmapped device");
    char line[DKM_RECORD_LINE_BYTES];
    if (dkm_format_record_line(line, rec, target.devices[rec->device_id].name) >= DKM_RECORD_LINE_BYTES)
        fail("a record line is longer than the writer allows");
}

}  // namespace

void setUpLineTarget(const LineTarget& target) {
    silenceStdout();
    if (initialize_records() != 0) fail("no memory for the working state");
    for (size_t i = 0; i < target.count; ++i) {
        const LineDevice& d = target.devices[i];
        // The position in the table becomes the device id, which checkRecord later uses as an
        // index.
        if (dkm_map_device(d.major, d.minor, static_cast<U32>(i)) != 0) fail("cannot build the device map");
    }
    logToDevNull(4);
}

void runLines(const LineTarget& target, const uint8_t* data, size_t size) {
    resetLatencyState();
    FILE* in = openBytes(data, size);
    U32 slot = 0;
    S32 line = 0;
    // A line longer than the buffer arrives in several pieces, each tokenized and numbered as a
    // line of its own.
    while (std::fgets(dkm_reader_line_buf, DKM_LINE_BUF_SIZE, in)) {
        for (int i = 0; i < DKM_XPERF_RULES; ++i) gItems[i][0] = '\0';  // as the line loop clears them
        S32 r = target.tokenize(slot, gItems, ++line);
        if (r == DKM_TOKENIZE_END) break;
        if (r != DKM_TOKENIZE_RECORD) continue;
        checkRecord(target, dkm_io_record_list[slot]);
        // Moves on only after a record, so a line that gives none leaves its slot to the next;
        // past the last slot it wraps to 0 and reuses records already checked.
        slot = (slot + 1) % DKM_MAX_RECORDS;
    }
    std::fclose(in);
    S32 buckets = dkm_latency_buckets_to_write();
    if (buckets < 0 || buckets > DKM_MAX_LATENCY_BUCKETS) fail("more latency buckets than the table holds");
}

}  // namespace dkmfuzz
