// One block-trace event as a capture file lays it out (`struct
// blk_io_trace`): the record type that the capture-file decoder and the
// decoder of the kernel's trace-buffer pages both produce, and the bits of
// its action word.
#ifndef DKM_CAPTURE_RECORD_H
#define DKM_CAPTURE_RECORD_H

#include "ksq_types.h"

#define DKM_CAPTURE_RECORD_SIZE 48
#define DKM_CAPTURE_MAGIC 0x65617400u  // low byte: format version
#define DKM_CAPTURE_VERSION 0x07u

// Action word: code in the low 16 bits, category bits above.
#define DKM_TC_SHIFT 16
#define DKM_TC_READ (1u << 0)
#define DKM_TC_WRITE (1u << 1)
#define DKM_TC_FLUSH (1u << 2)
#define DKM_TC_SYNC (1u << 3)
#define DKM_TC_FS (1u << 8)
#define DKM_TC_PC (1u << 9)
#define DKM_TC_NOTIFY (1u << 10)
#define DKM_TC_AHEAD (1u << 11)
#define DKM_TC_META (1u << 12)
#define DKM_TC_DISCARD (1u << 13)
#define DKM_TC_FUA (1u << 15)
#define DKM_TC_ACT(c) ((c) << DKM_TC_SHIFT)

// The action codes (the low 16 bits of the action word).
enum dkm_trace_action : U32 {
    DKM_TA_QUEUE = 1,
    DKM_TA_BACKMERGE,
    DKM_TA_FRONTMERGE,
    DKM_TA_GETRQ,
    DKM_TA_SLEEPRQ,
    DKM_TA_REQUEUE,
    DKM_TA_ISSUE,
    DKM_TA_COMPLETE,
    DKM_TA_PLUG,
    DKM_TA_UNPLUG_IO,
    DKM_TA_UNPLUG_TIMER,
    DKM_TA_INSERT,
    DKM_TA_SPLIT,
    DKM_TA_BOUNCE,
    DKM_TA_REMAP,
    DKM_TA_CODES  // codes from here on are not shown
};

#define DKM_TN_PROCESS (DKM_TC_ACT(DKM_TC_NOTIFY) | 0u)
#define DKM_TN_TIMESTAMP (DKM_TC_ACT(DKM_TC_NOTIFY) | 1u)
#define DKM_TN_MESSAGE (DKM_TC_ACT(DKM_TC_NOTIFY) | 2u)

// One decoded record (host byte order). Its fields lie as in the file, so
// that a record in host byte order is decoded by a plain copy; only the
// record's magic, which is checked as it is read, gives way to pdu_at.
typedef struct dkm_capture_record {
    U32 pdu_at;  // offset of the payload in its reader's payload store
    U32 sequence;
    U64 time;  // ns: as written, then from time zero
    U64 sector;
    U32 bytes;
    U32 action;
    U32 pid;
    U32 device;  // major << 20 | minor
    U32 cpu;
    U16 error;
    U16 pdu_len;
} dkm_capture_record_t;

// Where a record comes from: what its handling needs besides the record.
typedef struct dkm_event_origin {
    U32 device_index;      // the traced device whose requests it belongs to (blkparse tracks per device)
    const char* payloads;  // the payload store the record's pdu_at points into (null: no payloads)
} dkm_event_origin_t;

#endif
