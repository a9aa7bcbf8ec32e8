// Token ids of the profiler's command line: what the scanner returns and
// every Token carries.
#ifndef CT_TOKEN_IDS_H
#define CT_TOKEN_IDS_H

enum {
    TOKEN_END_OF_INPUT = 0,
    TOKEN_TEST1 = 1,              // command word "a"
    TOKEN_ALPHANUM_CONSTANT = 2,  // a value word or a quoted string
    TOKEN_NUMBER = 3,             // a run of digits
    TOKEN_CONVERT = 4,            // command word "C"
    TOKEN_DRIVE = 5,              // option "D"
    TOKEN_TRACE = 6,              // option "T"
    TOKEN_PARTITION = 7,          // option "P"
    TOKEN_INPUT_TRACE = 8,        // option "I"
    TOKEN_PROFILER_OUTPUT = 9,    // option "O"
    TOKEN_DATE = 10,              // option "DATE"
    TOKEN_TIME = 11,              // option "TIME"
    TOKEN_LOG = 12,               // option "LOG"
    TOKEN_HELP = 13,              // command word "H"
    TOKEN_DURATION = 14,          // option "W"
    TOKEN_START_TIME = 15,        // option "S"
    TOKEN_CPU = 16,               // option "CPU"
    TOKEN_CFG = 17,               // option "CFG"
    TOKEN_DRIVE_SIZE = 18,        // option "SZ"
    TOKEN_UNKNOWN = 65535,        // a word no reserved word matches (no Token is made)
};

#endif
