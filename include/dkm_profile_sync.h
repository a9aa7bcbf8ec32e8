// Durability of the profile while it is written: every few megabytes a
// thread of its own makes the data written so far durable (fdatasync), while
// the conversion goes on. On a journalling file system the sync of a large
// new file costs time in proportion to what is not yet durable, so the sync
// that completes the profile then has only the last part to do.
#ifndef DKM_PROFILE_SYNC_H
#define DKM_PROFILE_SYNC_H

#include <cstddef>

// Syncs the data of descriptor fd; the program uses fdatasync. Test seam:
// tests put in a sync that fails.
extern int (*dkm_profile_datasync)(int fd);

// Bytes written between two syncs asked for; without the background sync,
// the writeback of the profile is started as often.
#define DKM_PROFILE_SYNC_BYTES (static_cast<size_t>(2) << 20)

// Bytes written between two syncs asked for (DKM_PROFILE_SYNC_BYTES). Test
// seam: tests ask for one after every few writes.
extern size_t dkm_profile_sync_every;

// Starts syncing descriptor fd in the background. False when no thread could
// be started: then only the sync at the end makes the data durable.
bool dkm_profile_sync_start(int fd);
// Notes len bytes written to fd; every few megabytes a sync is asked for.
// True when the background thread took the request (false: none runs).
bool dkm_profile_sync_wrote(size_t len);
// Waits for the sync under way, ends the thread and returns 0, or the errno
// of the first background sync that failed: a failure a later sync of the
// same descriptor might no longer report. 0 when none ran.
int dkm_profile_sync_stop();
// The syncs the last background sync stopped was asked for; it may have done
// fewer, when the profile was complete before the thread got to them (the
// sync at the end then does what is left). For tests.
unsigned long long dkm_profile_sync_asked();

#endif
