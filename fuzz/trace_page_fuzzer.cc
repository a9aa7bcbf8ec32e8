// Fuzz target: one page of a kernel trace buffer (per_cpu/cpuN/trace_pipe_raw)
// decoded into capture records, and the format texts the decoder is set up
// from. The first input byte chooses:
//   bit 0 clear  the rest is a page, decoded with the real formats of a
//                64-bit kernel (bit 1 clear) or of a 32-bit one (bit 1 set)
//   bit 0 set    the rest is a format text, then optionally the mark
//                "%%PAGE%%" and a page: the text replaces the header page
//                (bit 1 set) or block_rq_issue's format (bit 1 clear); when
//                it is taken, the page (or a page of real events when none
//                follows) is decoded with it.
// Whatever the input: no read outside the page's bytes (it lies in a buffer
// of exactly its size), as many records handed over as the result counts,
// each with a block-trace action code and its CPU, and the same result when
// decoded again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/trace_pages.h"
#include "dkm_trace_ring.h"
#include "fuzz_support.h"

namespace {

const char kPageMark[] = "%%PAGE%%";
constexpr U32 kCpu = 3;

struct Seen {
    U32 records = 0;
    U64 sum = 0;  // over the records' fields: the same page gives the same sum
};

void take(void* ctx, const dkm_capture_record_t& r, const char* comm, size_t comm_len) {
    Seen* s = static_cast<Seen*>(ctx);
    const U32 code = r.action & 0xffffu;
    if (code != 3 && code != 4 && code != 7 && code != 8 && code != 12)
        dkmfuzz::fail("a record with an action code no block event has");
    if (r.cpu != kCpu) dkmfuzz::fail("a record of another CPU");
    if (r.bytes % 512 != 0) dkmfuzz::fail("a record whose bytes are not whole sectors");
    if (comm_len && !comm) dkmfuzz::fail("a process name without its bytes");
    U64 name = 0;
    for (size_t i = 0; i < comm_len; ++i) name = name * 31 + static_cast<unsigned char>(comm[i]);
    ++s->records;
    s->sum += r.time ^ (r.sector * 3) ^ (static_cast<U64>(r.bytes) << 7) ^ r.action ^ r.pid ^ r.device ^
              r.error ^ name;
}

void decode(const dkm_trace_formats_t& f, const std::string& page) {
    // A copy of exactly the page's size: a read past it is a read past the allocation.
    std::vector<unsigned char> exact(page.begin(), page.end());
    Seen first, second;
    const dkm_trace_page_result_t a =
        dkm_trace_decode_page(f, exact.data(), exact.size(), kCpu, take, &first);
    const dkm_trace_page_result_t b =
        dkm_trace_decode_page(f, exact.data(), exact.size(), kCpu, take, &second);
    if (a.events != first.records) dkmfuzz::fail("the result counts other records than were handed over");
    if (a.events != b.events || a.missed != b.missed || a.damaged != b.damaged || first.sum != second.sum)
        dkmfuzz::fail("the same page decoded twice gives two results");
    if (page.empty() && (a.events || a.damaged)) dkmfuzz::fail("nothing read, yet events or damage");
}

dkm_trace_formats_t realFormats(const char* header) {
    dkm_trace_formats_t f{};
    if (!dkm_trace_parse_header_page(header, &f)) dkmfuzz::fail("the real header page is refused");
    for (int k = 0; k < DKM_TRACE_KINDS; ++k)
        if (!dkm_trace_parse_event_format(tracepages::kEventFormats[k], &f.events[k]))
            dkmfuzz::fail("a real event format is refused");
    return f;
}

// A page of one event of each block kind and one of another kind.
std::string realPage() {
    tracepages::PageBuilder b(1000000000ull);
    const char* const rwbs[] = {"R", "WS", "FWFS", "RA", "D"};
    for (int k = 0; k < DKM_TRACE_KINDS; ++k)
        b.event(100,
                {k, 10u + k, 8u << 20, 2048ull * k, 8, rwbs[k], "fio", k == DKM_TRACE_COMPLETE ? -5 : 0});
    b.data(3, tracepages::otherEventData(17, 20));
    return b.page(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const dkm_trace_formats_t k64 = realFormats(tracepages::kHeaderPage);
    static const dkm_trace_formats_t k32 = realFormats(tracepages::kHeaderPage32);
    if (!(mode & 1)) {
        decode(mode & 2 ? k32 : k64, rest);
        return 0;
    }
    const size_t mark = rest.find(kPageMark);
    const std::string text = rest.substr(0, mark);  // parsed as a C string: up to its first zero byte
    const std::string page =
        mark == std::string::npos ? realPage() : rest.substr(mark + sizeof kPageMark - 1);
    dkm_trace_formats_t f = k64;
    const bool taken = mode & 2 ? dkm_trace_parse_header_page(text.c_str(), &f)
                                : dkm_trace_parse_event_format(text.c_str(), &f.events[DKM_TRACE_ISSUE]);
    if (taken) decode(f, page);
    return 0;
}
