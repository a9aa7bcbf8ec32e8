// Capture events handed to the event step (see dkm_capture_events.h).
//
// Most events go straight to the event step with the values their line
// shows. Events whose line the step would not take as values (no sector
// count, numbers too long for the in-place tokenizer, payload dumps,
// messages, process names with a line break) and every event while the
// detailed log is written go through the text path (dkm_capture_text.h).
#include "dkm_capture_events.h"

#include <cstdlib>
#include <cstring>

#include "dkm_capture_text.h"
#include "dkm_capture_tracking.h"
#include "dkm_conversion_log.h"
#include "dkm_conversion_state.h"
#include "dkm_dev_map.h"
#include "dkm_event_step.h"
#include "dkm_field_cut.h"
#include "dkm_record_list.h"
#include "dkm_request_table.h"
#include "dkm_rwbs.h"
#include "dkm_tokenizer.h"

namespace {

constexpr U64 kLongNumber = 1000000000000000ull;  // 16 digits: left to the text path
constexpr U64 kSecond = 1000000000ull;

// ---- Request types ---------------------------------------------------------

// The RWBS text of a request depends on eight of its properties: the texts
// of all 256 combinations are made once, with whether the profile holds them.
struct rwbs_kind {
    char text[DKM_RWBS_TEXT_SIZE];
    bool profiled;
};

// The key of a request's category bits (all but "has data"), made once for
// every value of the category word.
U8 category_key(U32 c) {
    return static_cast<U8>(((c & DKM_TC_FLUSH) ? 1u : 0u) | ((c & DKM_TC_DISCARD) ? 2u : 0u) |
                           ((c & DKM_TC_WRITE) ? 4u : 0u) | ((c & DKM_TC_FUA) ? 16u : 0u) |
                           ((c & DKM_TC_AHEAD) ? 32u : 0u) | ((c & DKM_TC_SYNC) ? 64u : 0u) |
                           ((c & DKM_TC_META) ? 128u : 0u));
}

// flush F, then D (discard) / W (write) / R (any other request with data) /
// N (none), then F (FUA), A (read-ahead), S (sync), M (metadata).
void make_rwbs(U32 key, rwbs_kind* kind) {
    int i = 0;
    char* t = kind->text;
    if (key & 1u) t[i++] = 'F';
    t[i++] = (key & 2u) ? 'D' : (key & 4u) ? 'W' : (key & 8u) ? 'R' : 'N';
    if (key & 16u) t[i++] = 'F';
    if (key & 32u) t[i++] = 'A';
    if (key & 64u) t[i++] = 'S';
    if (key & 128u) t[i++] = 'M';
    t[i] = '\0';
    kind->profiled = dkm_rwbs_profiled(t, static_cast<size_t>(i));
}

}  // namespace

struct dkm_capture_events {
    rwbs_kind rwbs[256];
    U8 category_keys[65536];  // category word -> RWBS key without its "has data" bit
    struct {
        bool known;  // device and dev_id hold a look-up (every device number is one a record may carry)
        U32 device;
        S32 dev_id;
    } dev_ids[64];  // device map look-ups, by a hash of the device: the map never changes
    dkm_capture_tracking_t tracking;
    dkm_capture_text* text;
    U64 forgotten;  // requests in flight forgotten at losses
};

dkm_capture_events* dkm_capture_events_new() {
    auto* e = static_cast<dkm_capture_events*>(std::calloc(1, sizeof(dkm_capture_events)));
    if (!e) return nullptr;
    const bool tracking = dkm_tracking_init(&e->tracking);
    e->text = dkm_capture_text_new();
    if (!tracking || !e->text) {
        dkm_capture_events_free(e);
        return nullptr;
    }
    for (U32 key = 0; key < 256; ++key) make_rwbs(key, &e->rwbs[key]);
    for (U32 c = 0; c < 65536; ++c) e->category_keys[c] = category_key(c);
    return e;
}

void dkm_capture_events_free(dkm_capture_events* e) {
    if (!e) return;
    dkm_tracking_free(&e->tracking);
    dkm_capture_text_free(e->text);
    std::free(e);
}

void dkm_capture_events_name(void* e, U32 pid, const char* name, size_t n) {
    dkm_tracking_name(&static_cast<dkm_capture_events*>(e)->tracking, pid, name, n);
}

U64 dkm_capture_events_evictions(const dkm_capture_events* e) {
    return e->tracking.tracks.evictions;
}

void dkm_capture_events_lost(dkm_capture_events* e) {
    const U32 tracked = dkm_tracking_forget_all(&e->tracking);
    const U32 requests = dkm_request_forget_all();  // mostly the same requests, seen by the event step
    e->forgotten += tracked > requests ? tracked : requests;
}

void dkm_capture_events_untrusted(dkm_capture_events* e, U32 device_index, const dkm_capture_record_t& r) {
    if ((r.action & 0xffffu) != DKM_TA_COMPLETE) return;
    dkm_track* s = dkm_track_step::track_find(&e->tracking.tracks, device_index, r.sector);
    if (s) {
        dkm_track_step::track_erase(&e->tracking.tracks, s);
        ++e->forgotten;
    }
    dkm_request_forget(device_index, r.sector);
}

U64 dkm_capture_events_forgotten(const dkm_capture_events* e) {
    return e->forgotten;
}

namespace {

// The letters blkparse shows for each action code.
const char* const kLetters[DKM_TA_CODES] = {"",  "Q", "M", "F",  "G", "S", "R", "D",
                                            "C", "P", "U", "UT", "I", "X", "B", "A"};

// The remap's target device (the second word of its big-endian payload).
U32 remap_target(const char* payload, const dkm_capture_record_t& r) {
    unsigned char p[8] = {};
    if (payload) std::memcpy(p, payload, r.pdu_len < sizeof p ? r.pdu_len : sizeof p);
    return static_cast<U32>(p[4]) << 24 | static_cast<U32>(p[5]) << 16 | static_cast<U32>(p[6]) << 8 | p[7];
}

// ---- The direct path ----------------------------------------------------------

// An insert, issue or completion of a listed device.
S32 request_event(dkm_batch_loop_t* loop, const dkm_shown_event_t& ev, S32 dev_id) {
    const dkm_capture_record_t& r = *ev.r;
    const U32 blocks = r.bytes >> 9;
    const char action = ev.action[0];
    if (!ev.profiled) {
        const U64 sector = r.sector;
        dkm_blk_account_unprofiled_read(static_cast<U32>(dev_id), action, ev.rwbs,
                                        action == 'C' ? &sector : nullptr, action == 'C' ? blocks : 0);
        return dkm_batch_loop_take(loop, DKM_TOKENIZE_NO_RECORD, false);
    }
    dkm_blk_event_t b;
    b.cpu = r.cpu;
    b.pid = r.pid;
    b.sector = static_cast<S64>(r.sector);
    b.count = blocks;
    b.elapsed_ns = ev.elapsed == DKM_TRACK_NO_ELAPSED ? DKM_NO_ELAPSED : static_cast<S64>(ev.elapsed);
    const U64 seconds = r.time / kSecond;
    b.issue_ms = dkm_stamp_split_to_ms(seconds, r.time - seconds * kSecond);
    b.event_second = static_cast<S64>(seconds);
    b.stamp_ns = r.time;
    b.action = action;
    b.rwbs0 = ev.rwbs[0];
    return dkm_batch_loop_take(loop, dkm_blk_apply_event(loop->filled, dev_id, b), false);
}

// Whether the in-place tokenizer takes the event's line as the event step
// takes its values: its numbers within reach, the line not broken by a
// process name.
bool plain_line(dkm_capture_events* e, const dkm_shown_event_t& ev) {
    const dkm_capture_record_t& r = *ev.r;
    if (r.time >= kSecond * kSecond || r.sector >= kLongNumber) return false;  // 10 digits of seconds
    if (ev.action[0] == 'C' || ev.action[0] == 'A') return true;               // no process name shown
    if (!e->tracking.names.any_line_break) return true;
    const dkm_name_entry* n = dkm_tracking_name_of(&e->tracking, r.pid);
    return !n || !n->line_break;
}

// A profiled request event whose line the event step takes as it stands:
// sector count shown, and the elapsed time short enough. A completion may
// show none (its line ends in its error value); an insert or issue without
// one goes by its text, whose process name the tokenizer reads where the
// elapsed time would stand (blkparse names a process it does not know
// "(null)"), as it does in `blkparse -t` text.
bool whole_request_line(const dkm_shown_event_t& ev) {
    if (!ev.request || !ev.profiled) return true;
    if (ev.elapsed == DKM_TRACK_NO_ELAPSED) return ev.action[0] == 'C' && (ev.r->bytes >> 9) != 0;
    return (ev.r->bytes >> 9) != 0 && ev.elapsed < kLongNumber;
}

// The position of the shown device in the device list, or -1.
S32 listed_device(dkm_capture_events* e, U32 device) {
    auto& known = e->dev_ids[(device ^ (device >> 6) ^ (device >> 20)) & 63];
    if (!known.known || known.device != device) {
        known.known = true;
        known.device = device;
        known.dev_id = dkm_dev_map_find(device >> 20, device & 0xfffff);
    }
    return known.dev_id;
}

S32 show(dkm_capture_events* e, dkm_batch_loop_t* loop, const dkm_shown_event_t& ev) {
    if (dkm_detail_logged() || (ev.r->action & DKM_TC_ACT(DKM_TC_PC)) || !plain_line(e, ev) ||
        !whole_request_line(ev))
        return dkm_capture_text_event(e->text, &e->tracking, loop, ev);
    if (!dkm_batch_loop_next(loop)) return DKM_CAPTURE_STOP;
    const S32 dev_id = listed_device(e, ev.device);
    if (dev_id < 0) {
        (void)dkm_dev_map_note_missing(ev.device >> 20, ev.device & 0xfffff);
        return dkm_batch_loop_take(loop, DKM_TOKENIZE_NO_RECORD, false);
    }
    if (ev.request) return request_event(loop, ev, dev_id);
    const char a = ev.action[0];
    const S64 sector = static_cast<S64>(ev.r->sector);
    const bool with_sector = a == 'G' && (ev.r->bytes >> 9) != 0;
    dkm_blk_account_letters(static_cast<U32>(dev_id), a == 'G' && ev.action[1] == '\0',
                            with_sector ? &sector : nullptr, with_sector ? ev.r->time : 0,
                            with_sector ? ev.r->pid : 0);
    return dkm_batch_loop_take(loop, DKM_TOKENIZE_NO_RECORD, false);
}

// A file-system event: its tracking; false for the codes blkparse does not
// print (driver data, unknown ones), which show nothing.
bool fs_event(dkm_capture_events* e, const dkm_event_origin_t& origin, dkm_shown_event_t* ev) {
    const dkm_capture_record_t& r = *ev->r;
    const U32 code = r.action & 0xffffu;
    if (code == 0 || code >= DKM_TA_CODES) return false;
    ev->action = kLetters[code];
    ev->request = code == DKM_TA_INSERT || code == DKM_TA_ISSUE || code == DKM_TA_COMPLETE;
    ev->elapsed = dkm_track_event(&e->tracking, code, origin.device_index, r);
    if (code == DKM_TA_REMAP) ev->device = remap_target(ev->payload, r);
    return true;
}

// A passthrough (SCSI command) event: no tracking; false for the codes not shown.
bool pc_event(dkm_shown_event_t* ev) {
    const U32 code = ev->r->action & 0xffffu;
    switch (code) {
        case DKM_TA_QUEUE:
        case DKM_TA_GETRQ:
        case DKM_TA_SLEEPRQ:
        case DKM_TA_REQUEUE:
            ev->action = kLetters[code];
            return true;
        case DKM_TA_ISSUE:
        case DKM_TA_COMPLETE:
        case DKM_TA_INSERT:
            ev->action = kLetters[code];
            ev->request = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

S32 dkm_capture_event(dkm_capture_events* e, dkm_batch_loop_t* loop, const dkm_event_origin_t& origin,
                      const dkm_capture_record_t& r) {
    const char* payload = origin.payloads ? origin.payloads + r.pdu_at : nullptr;
    if (r.action == DKM_TN_MESSAGE) {
        if (r.pdu_len == 0) return DKM_CAPTURE_GO_ON;
        return dkm_capture_text_message(e->text, loop, r, payload);
    }
    if ((r.action >> DKM_TC_SHIFT) == 0) return DKM_CAPTURE_GO_ON;  // no category: not shown
    const rwbs_kind& kind = e->rwbs[e->category_keys[r.action >> DKM_TC_SHIFT] | (r.bytes ? 8u : 0u)];
    dkm_shown_event_t ev{&r, payload, "", false, DKM_TRACK_NO_ELAPSED, r.device, kind.text, kind.profiled};
    const bool shows = (r.action & DKM_TC_ACT(DKM_TC_PC)) ? pc_event(&ev) : fs_event(e, origin, &ev);
    return shows ? show(e, loop, ev) : DKM_CAPTURE_GO_ON;
}
