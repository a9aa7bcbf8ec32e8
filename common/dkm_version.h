// The program's version, shown in the banner and in the operator's error line.
#ifndef DKM_VERSION_H
#define DKM_VERSION_H

// major.minor.patch as the banner shows it ("Version : 1.1.0"). The error
// line adds DKM_VERSION_BUILD right behind the patch number, with no
// separator, and the failure code right behind that ("v1.1.0200<code>").
enum {
    DKM_VERSION_MAJOR = 1,
    DKM_VERSION_MINOR = 1,
    DKM_VERSION_PATCH = 0,
    DKM_VERSION_BUILD = 200,
};

#endif
