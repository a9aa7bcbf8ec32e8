// The loss windows of a capture (see dkm_loss_windows.h).
#include "dkm_loss_windows.h"

void dkm_loss_open(dkm_loss_windows_t* w, U64 from, U64 to) {
    if (w->count == DKM_LOSS_WINDOWS) {
        // Folded into the last window, which then covers both.
        dkm_loss_window& last = w->windows[DKM_LOSS_WINDOWS - 1];
        last.from = from < last.from ? from : last.from;
        last.to = to > last.to ? to : last.to;
        return;
    }
    w->windows[w->count++] = dkm_loss_window{from, to};
}

bool dkm_loss_within(dkm_loss_windows_t* w, dkm_capture_events* events, U64 time) {
    bool within = false;
    for (U32 i = 0; i < w->count;) {
        const dkm_loss_window& window = w->windows[i];
        if (window.to <= time) {
            dkm_capture_events_lost(events);
            w->windows[i] = w->windows[--w->count];
            continue;
        }
        within = within || window.from < time;
        ++i;
    }
    return within;
}
