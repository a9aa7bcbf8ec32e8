// Capture events printed as blkparse prints them, and the text through the
// Linux tokenizer (see dkm_capture_text.h).
#include "dkm_capture_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_err.h"
#include "dkm_line_scan.h"
#include "dkm_tokenizer.h"

namespace {

constexpr U64 kSecond = 1000000000ull;
// format_message splits this room of 262144 bytes into two halves of 131072. A payload length is
// 16 bits wide, so a message of at most 65535 bytes and its terminator fit in either half, with
// room for the columns before it.
constexpr size_t kTextSize = size_t{4} * 65536;  // the longest line an event can print, and more
constexpr size_t kShownPayload = 1024;           // payload bytes a dump shows at most

// The swap is unconditional, so the result is right on a little-endian host. The memcpy lets p be
// unaligned.
U32 be32_at(const char* p) {
    U32 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

U64 be64_at(const char* p) {
    U64 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// The first n payload bytes, zero where the payload is shorter.
void payload_bytes(const dkm_shown_event_t& ev, char* to, size_t n) {
    // The zeros go in first because the copy stops at pdu_len: with a 4-byte payload and n = 8,
    // bytes 4 to 7 stay zero instead of holding stack contents.
    std::memset(to, 0, n);
    std::memcpy(to, ev.payload, ev.r->pdu_len < n ? ev.r->pdu_len : n);
}

// Reads the first eight payload bytes as one big-endian number and keeps its low 32 bits, so bytes
// 4 to 7 decide the result: 00 00 00 00 00 00 00 05 gives 5, an empty payload 0.
U32 payload_int(const dkm_shown_event_t& ev) {
    char p[8];
    payload_bytes(ev, p, sizeof p);
    return static_cast<U32>(be64_at(p));
}

// The payload as blkparse dumps it: hex bytes, ".." for trailing zeros.
size_t dump_payload(const dkm_shown_event_t& ev, char* out) {
    // The caller's buffer must hold the worst case, as sprintf has no bound here: 2 characters for
    // the first byte, 3 for each of the other 1023, 3 for " .." and the terminator, 3075 in all.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ev.payload);
    size_t n = ev.r->pdu_len < kShownPayload ? ev.r->pdu_len : kShownPayload;
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        len += static_cast<size_t>(std::sprintf(out + len, i ? " %02x" : "%02x", p[i]));
        // The first zero of the trailing run is still printed before the dots: 12 00 00 00 becomes
        // "12 00 ..", and a single final zero gets the dots too. Zeros with a non-zero byte after
        // them, within the n shown, are printed in full.
        bool rest_zero = true;
        for (size_t j = i; j < n && rest_zero; ++j) rest_zero = p[j] == 0;
        if (p[i] == 0 && rest_zero) {
            len += static_cast<size_t>(std::sprintf(out + len, " .."));
            break;
        }
    }
    out[len] = '\0';
    return len;
}

// A pid without an entry gives the literal "(null)", so a null pointer is not handed to the %s of
// the tails.
const char* name_text(dkm_capture_tracking_t* tracking, U32 pid) {
    const dkm_name_entry* n = dkm_tracking_name_of(tracking, pid);
    return n ? n->text : "(null)";
}

// The payload dump "(...) " of a passthrough insert, issue or completion;
// empty for every other event.
struct shown_payload {
    bool shown;
    // Written only when shown is true; otherwise it stays uninitialised and must not be read.
    // Three characters a byte plus 8 make 3080, above the 3075 dump_payload can need.
    char text[kShownPayload * 3 + 8];
};

void payload_of(const dkm_shown_event_t& ev, shown_payload* p) {
    const bool pc = (ev.r->action & DKM_TC_ACT(DKM_TC_PC)) != 0;
    const char a = ev.action[0];
    // Passthrough events with other letters, such as Q or R, get no dump even when they carry a
    // payload; their tails then take the form without parentheses.
    p->shown = pc && (a == 'D' || a == 'C' || a == 'I') && ev.r->pdu_len > 0;
    if (p->shown) (void)dump_payload(ev, p->text);
}

// The tail of a completion or requeue line: its error value where a process name would stand.
int completion_tail(const dkm_shown_event_t& ev, const shown_payload& pdu, char* out, size_t room) {
    const dkm_capture_record_t& r = *ev.r;
    const unsigned long long sector = r.sector, elapsed = ev.elapsed;
    // Bytes become 512-byte blocks, rounded down: 4096 gives 8. Anything under 512 gives 0, which
    // selects the forms without "+ blocks".
    const unsigned blocks = r.bytes >> 9;
    // Tested before the elapsed time, so a passthrough line shows neither sector nor elapsed time.
    if (r.action & DKM_TC_ACT(DKM_TC_PC))
        return pdu.shown ? std::snprintf(out, room, "(%s) [%d]\n", pdu.text, r.error)
                         : std::snprintf(out, room, "[%d]\n", r.error);
    if (ev.elapsed != DKM_TRACK_NO_ELAPSED)
        return blocks ? std::snprintf(out, room, "%llu + %u (%8llu) [%d]\n", sector, blocks, elapsed, r.error)
                      : std::snprintf(out, room, "%llu (%8llu) [%d]\n", sector, elapsed, r.error);
    return blocks ? std::snprintf(out, room, "%llu + %u [%d]\n", sector, blocks, r.error)
                  : std::snprintf(out, room, "%llu [%d]\n", sector, r.error);
}

// The tail of an issue, insert, queue or bounce line.
int request_tail(const dkm_shown_event_t& ev, const shown_payload& pdu, const char* name, char* out,
                 size_t room) {
    const dkm_capture_record_t& r = *ev.r;
    const unsigned long long sector = r.sector, elapsed = ev.elapsed;
    const unsigned blocks = r.bytes >> 9;
    // A passthrough request shows its size in bytes, not in blocks.
    if (r.action & DKM_TC_ACT(DKM_TC_PC))
        return pdu.shown ? std::snprintf(out, room, "%u (%s) [%s]\n", r.bytes, pdu.text, name)
                         : std::snprintf(out, room, "%u [%s]\n", r.bytes, name);
    // With no blocks the sector is left out as well, unlike in completion_tail, which prints it in
    // every form but the passthrough one.
    if (ev.elapsed != DKM_TRACK_NO_ELAPSED)
        return blocks ? std::snprintf(out, room, "%llu + %u (%8llu) [%s]\n", sector, blocks, elapsed, name)
                      : std::snprintf(out, room, "(%8llu) [%s]\n", elapsed, name);
    return blocks ? std::snprintf(out, room, "%llu + %u [%s]\n", sector, blocks, name)
                  : std::snprintf(out, room, "[%s]\n", name);
}

// The tail of the other lines: merges, get and sleep requests, plugs,
// unplugs, remaps and splits.
int other_tail(const dkm_shown_event_t& ev, const char* name, char* out, size_t room) {
    const dkm_capture_record_t& r = *ev.r;
    const unsigned long long sector = r.sector;
    const unsigned blocks = r.bytes >> 9;
    switch (ev.action[0]) {
        case 'P':
            return std::snprintf(out, room, "[%s]\n", name);
        case 'U':
            return std::snprintf(out, room, "[%s] %u\n", name, payload_int(ev));
        case 'A': {
            char p[16];
            payload_bytes(ev, p, sizeof p);  // device_from, device_to, sector_from, big-endian
            const U32 from = be32_at(p);
            // The device number has its major above bit 20 and its minor in the low 20 bits:
            // 0x00800010 prints as (8,16). Bytes 4 to 7 are not shown, and this line carries no
            // process name.
            return std::snprintf(out, room, "%llu + %u <- (%d,%d) %llu\n", sector, blocks,
                                 static_cast<int>(from >> 20), static_cast<int>(from & 0xfffff),
                                 static_cast<unsigned long long>(be64_at(p + 8)));
        }
        case 'X':
            return std::snprintf(out, room, "%llu / %u [%s]\n", sector, payload_int(ev), name);
        default:  // M, F, G, S
            return blocks ? std::snprintf(out, room, "%llu + %u [%s]\n", sector, blocks, name)
                          : std::snprintf(out, room, "[%s]\n", name);
    }
}

// The tail of a line after its RWBS column.
int format_tail(dkm_capture_tracking_t* tracking, const dkm_shown_event_t& ev, char* out, size_t room) {
    shown_payload pdu;
    // Must come before the tails, which read pdu.shown.
    payload_of(ev, &pdu);
    const char* name = name_text(tracking, ev.r->pid);
    switch (ev.action[0]) {
        case 'R':
        case 'C':
            return completion_tail(ev, pdu, out, room);
        case 'D':
        case 'I':
        case 'Q':
        case 'B':
            return request_tail(ev, pdu, name, out, room);
        default:
            return other_tail(ev, name, out, room);
    }
}

}  // namespace

// Owns both buffers, which are reused for each event; dkm_capture_text_free releases them. The
// upper half of text also serves format_message as scratch space.
struct dkm_capture_text {
    char* text;  // a line as blkparse prints it
    dkm_item_t* items;
};

namespace {

// The whole line of an event, as blkparse prints it. Its length.
size_t format_line(dkm_capture_text* t, dkm_capture_tracking_t* tracking, const dkm_shown_event_t& ev) {
    const dkm_capture_record_t& r = *ev.r;
    // The time is split into seconds and nine digits of nanoseconds: 1500000000 prints as
    // 1.500000000. The device comes from the event here, while a message line takes it from the
    // record.
    int n = std::snprintf(t->text, kTextSize, "%3d,%-3d %2d %8d %5d.%09lu %5u %2s %3s ",
                          static_cast<int>(ev.device >> 20), static_cast<int>(ev.device & 0xfffff),
                          static_cast<int>(r.cpu), static_cast<int>(r.sequence),
                          static_cast<int>(r.time / kSecond), static_cast<unsigned long>(r.time % kSecond),
                          r.pid, ev.action, ev.rwbs);
    // The tail starts on the terminator of the columns, overwriting it, and gets only the room
    // that is left.
    n += format_tail(tracking, ev, t->text + n, kTextSize - static_cast<size_t>(n));
    // snprintf returns the length it wanted, not what it wrote, so a cut line is counted as the
    // kTextSize - 1 characters really stored.
    return static_cast<size_t>(n) < kTextSize ? static_cast<size_t>(n) : kTextSize - 1;
}

// A message record's line.
size_t format_message(dkm_capture_text* t, const dkm_capture_record_t& r, const char* payload) {
    // The copy sits in the upper half because snprintf may not read from the area it writes; the
    // line is bounded to the lower half. The terminator is needed for %s, which also ends the
    // message at an embedded zero byte.
    char* msg = t->text + kTextSize / 2;  // the message, terminated
    std::memcpy(msg, payload, r.pdu_len);
    msg[r.pdu_len] = '\0';
    int n = std::snprintf(t->text, kTextSize / 2, "%3d,%-3d %2d %8s %5d.%09lu %5u %2s %3s %s\n",
                          static_cast<int>(r.device >> 20), static_cast<int>(r.device & 0xfffff),
                          static_cast<int>(r.cpu), "0", static_cast<int>(r.time / kSecond),
                          static_cast<unsigned long>(r.time % kSecond), 0u, "m", "N", msg);
    return static_cast<size_t>(n) < kTextSize / 2 ? static_cast<size_t>(n) : kTextSize / 2 - 1;
}

// The text through the tokenizer, a line (or a piece as fgets cuts it) at a time.
S32 tokenize_text(dkm_capture_text* t, dkm_batch_loop_t* loop, size_t length) {
    const dkm_tokenizer_t tokenize = dkm_detail_logged() ? blktrace_tokenize : blktrace_tokenize_fast;
    for (size_t at = 0; at < length;) {
        if (!dkm_batch_loop_next(loop)) return DKM_CAPTURE_STOP;
        const char* start = t->text + at;
        size_t n = length - at;
        // One byte is kept back for the terminator. A line longer than that goes through in
        // several pieces, only the last with its newline; a message with newlines inside is
        // tokenized as several lines.
        if (n > DKM_LINE_BUF_SIZE - 1) n = DKM_LINE_BUF_SIZE - 1;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', n));
        if (lf) n = static_cast<size_t>(lf - start) + 1;
        std::memcpy(dkm_reader_line_buf, start, n);
        dkm_reader_line_buf[n] = '\0';
        at += n;
        // The line buffer is shared and has just been overwritten, so scan state and items of the
        // previous piece are cleared before the tokenizer runs.
        dkm_scan_line_reset();
        dkm_clear_items(t->items);
        DKM_TRACE(KSQ_LOG_DETAIL, "trace line %s\n", dkm_reader_line_buf);
        S32 result = tokenize(loop->filled, t->items, loop->line);
        // An end result stops the capture after the loop is settled, and the rest of the text is
        // dropped. If the batch has failed, the result goes to dkm_batch_loop_take like any other.
        if (result == DKM_TOKENIZE_END && !*loop->batch_failed) {
            DKM_TRACE(KSQ_LOG_FAILURE, " End parsing\n");
            if (dkm_batch_loop_settle(loop) != 0) return DKM_ERR_DISK_NO_SPACE;
            return DKM_CAPTURE_STOP;
        }
        if (dkm_batch_loop_take(loop, result, false) != 0) return DKM_ERR_DISK_NO_SPACE;
    }
    return DKM_CAPTURE_GO_ON;
}

}  // namespace

dkm_capture_text* dkm_capture_text_new() {
    // The zeroed struct lets dkm_capture_text_free clean up when only one of the two buffers could
    // be had, since free accepts null.
    auto* t = static_cast<dkm_capture_text*>(std::calloc(1, sizeof(dkm_capture_text)));
    if (!t) return nullptr;
    t->text = static_cast<char*>(std::malloc(kTextSize));
    t->items = static_cast<dkm_item_t*>(std::calloc(DKM_ITEM_COUNT, sizeof(dkm_item_t)));
    if (!t->text || !t->items) {
        dkm_capture_text_free(t);
        return nullptr;
    }
    return t;
}

void dkm_capture_text_free(dkm_capture_text* t) {
    if (!t) return;
    std::free(t->text);
    std::free(t->items);
    std::free(t);
}

S32 dkm_capture_text_event(dkm_capture_text* t, dkm_capture_tracking_t* tracking, dkm_batch_loop_t* loop,
                           const dkm_shown_event_t& ev) {
    // The line is formatted in full before tokenize_text starts, as arguments are evaluated first;
    // t->text then holds it until the next event or message.
    return tokenize_text(t, loop, format_line(t, tracking, ev));
}

S32 dkm_capture_text_message(dkm_capture_text* t, dkm_batch_loop_t* loop, const dkm_capture_record_t& r,
                             const char* payload) {
    return tokenize_text(t, loop, format_message(t, r, payload));
}
