// The product editions and the one-byte key of the edition file.
#ifndef CT_EDITION_H
#define CT_EDITION_H

// Edition number, set once by main from the edition file "profiler.dat".
typedef enum {
    DKM_HOV = 1,
    DKM_PEK = 2,
    DKM_MARU = 3,
    DKM_JOZ = 4,
} DKM_OEM_PORFILER_T;

// 0 until main has matched the edition file; read by the usage text.
extern int OEM_Profiler;

// Every byte of the edition file is stored as (plain byte + key) mod 256.
// The build's encoder (tools/edition_encode.cc) uses the same constant.
static const unsigned char key = 0x5A;

#endif
