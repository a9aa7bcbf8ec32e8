// The texts of the four editions. They share the options and differ in the
// product name, the copyright notice, whether the -C word is spelled out, and
// the examples. Trailing blanks inside the texts belong to them.
#include "DkmProfilerUsage.h"

#include <cstddef>
#include <cstdio>

// Edition 1 (HOV) usage text after the banner and the copyright notice.
static const char* const kUsageHov[] = {
    "\n USAGE :",
    "    ZelvoProfiler_<32|64> -D <dev list> -CFG <san/das> -SZ <dev size list> [-S <start time>] "
    "[-W <run time>] [-T Linux -P </proc/partitions path> | -T Windows] [-I <raw trace file>] "
    "-O <O/P filename> [-cpu <0-10>] ",
    "\n OPTIONS :",
    "    -D   <VD path seperated by ':'> \n"
    "   -SZ  <VD size in GB seperated by ':'> \n"
    "        Round off the vd size to nearest integer.\n"
    "   -P   </proc/partitions file for traces collected on linux>\n"
    "        For Linux Only: Copy of /proc/partitions file or path to /proc\n"
    "        partitions.\n"
    "   -T   <trace was taken upon<Windows, Linux>> \n"
    "   -I   <input trace file> \n"
    "   -O   <output file name> \n"
    "   -W   <run time in seconds>\n"
    "   -S   <start time in minutes>\n"
    "   -CFG <configuration <san/das>> ",
    "\n CPU OPTIONS :",
    "   -cpu <0-10> at the end of the command to reduce the CPU utilization "
    "[ higher the number lower the CPU util ] ",
    "\n EXAMPLES:",
    "   Automatic mode",
    "   --------------",
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG san -SZ 500 -O trace",
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG san -SZ 500 -W 10 -O trace",
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG das -SZ 500 -S 20 -O trace",
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG das -SZ 500 -S 20 -W 10 -O trace",
    "\n   Manual mode ",
    "   -----------",
    "   ZelvoProfiler_<32|64> -D /dev/sda -CFG das -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt "
    "-O trace_results ",
    "   ZelvoProfiler_<32|64> -D disk0 -CFG das -SZ 500 -T Windows -I xperf_trace.txt -O trace_results ",
};
static_assert(sizeof kUsageHov / sizeof kUsageHov[0] == 17, "edition 1 prints 19 items in all");

// The option block and CPU line shared by editions 2, 3 and 4.
#define DKM_USAGE_OPTIONS_C                                                    \
    "   -C   Start Conversion\n"                                               \
    "   -D   <VD path seperated by ':'> \n"                                    \
    "   -SZ  <VD size in GB seperated by ':'> \n"                              \
    "        Round off the vd size to nearest integer.\n"                      \
    "   -P   </proc/partitions file for traces collected on linux>\n"          \
    "        For Linux Only: Copy of /proc/partitions file or path to /proc\n" \
    "        partitions.\n"                                                    \
    "   -T   <trace was taken upon<Windows, Linux>> \n"                        \
    "   -I   <input trace file> \n"                                            \
    "   -O   <output file name> \n"                                            \
    "   -W   <run time in seconds>\n"                                          \
    "   -S   <start time in minutes>\n"                                        \
    "   -CFG <configuration <san/das>> \n"                                     \
    "        This is an optional parameter at the end. The default value is san."
// In these editions -CFG is optional and comes last, so the text has to say where -cpu goes when
// both are given. Edition 1 simply puts -cpu at the end.
#define DKM_USAGE_CPU_C                                                               \
    "   -cpu <0-10> at the end of the command to reduce the CPU utilization "         \
    "[ higher the number lower the CPU util ] if -CFG <san/das> is not there in the " \
    "command. Otherwise -cpu <0-10> should be before -CFG <san/das>  "

// clang-format off
// Usage text of editions 2 to 4 for a program name, one item per line; the
// usage line's indent is one blank wider in edition 2.
#define DKM_USAGE_C(INDENT, NAME)                                                                        \
    {                                                                                                    \
        "\n USAGE :",                                                                                    \
        INDENT NAME " -C -D <dev list> -SZ <dev size list> -O <O/P filename> [-T Linux -P "              \
                    "</proc/partitions path> | -T Windows] [-I <raw trace file>] [-W <run time>] "       \
                    "[-S <start time>] [-cpu <0-10>] [-CFG <san/das>] ",                                 \
        "\n OPTIONS :",                                                                                  \
        DKM_USAGE_OPTIONS_C,                                                                             \
        "\n CPU OPTIONS :",                                                                              \
        DKM_USAGE_CPU_C,                                                                                 \
        "\n EXAMPLES:",                                                                                  \
        "   Automatic mode",                                                                             \
        "   --------------",                                                                             \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace",                                                   \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -W 10",                                             \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -S 10",                                             \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -W 10 -S 20",                                       \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -CFG san",                                          \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -W 10 -CFG san",                                    \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -S 10 -CFG das",                                    \
        "   " NAME " -C -D /dev/sda -SZ 500 -O trace -W 10 -S 20 -CFG das",                              \
        "\n   Manual mode ",                                                                             \
        "   -----------",                                                                                \
        "   " NAME " -C -D /dev/sda -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt "              \
               "-O trace_results ",                                                                      \
        "   " NAME " -C -D disk0 -SZ 500 -T Windows -I xperf_trace.txt -O trace_results ",               \
        "   " NAME " -C -D /dev/sda -SZ 500 -T Linux -P /proc/partitions -I blk_trace.txt "              \
               "-O trace_results -CFG das ",                                                             \
        "   " NAME " -C -D disk0 -SZ 500 -T Windows -I xperf_trace.txt -O trace_results -CFG san ",      \
    }
// clang-format on

static const char* const kUsageQuillon[] = DKM_USAGE_C("    ", "QuillonProfiler_<32|64>");
static const char* const kUsageZelvoC[] = DKM_USAGE_C("   ", "ZelvoProfiler_<32|64>");
static_assert(sizeof kUsageQuillon / sizeof kUsageQuillon[0] == 23, "edition 2 prints 25 items in all");
// Both arrays expand the same macro, so adding an item to DKM_USAGE_C changes both counts and both
// assertions need the new number.
static_assert(sizeof kUsageZelvoC / sizeof kUsageZelvoC[0] == 23, "editions 3 and 4 print 25 items");

struct EditionText {
    // Only the bare name; the leading blank, the word "Version" and the numbers are added by
    // printBannerLine.
    const char* product;       // banner: "\n <product>, Version : 1.1.0 \n"
    // Starts with a blank that belongs to the text and has no line break of its own, since both
    // print functions add one.
    const char* copyright;     // one line naming the edition's vendor
    // Carries a line break at each end. With the one added when printing, the hint stands between
    // two empty lines.
    const char* usageHint;     // printed after the copyright line when there are no arguments
    // The array has no null entry at its end, so it can be walked only with usageCount.
    const char* const* usage;  // items after banner and copyright, one line break after each
    // Each row computes this with sizeof from the array it names, so the pointer and the count in
    // a row must be changed together.
    size_t usageCount;
};

// Indexed by edition number - 1.
// product, copyright, usage hint, usage items, item count
static const EditionText kEditionTexts[] = {
    {"HOV Zelvo Profiler", " Copyright (c) HOV. All rights reserved.", "\n Use : ZelvoProfiler_<32|64> -h \n",
     kUsageHov, sizeof kUsageHov / sizeof kUsageHov[0]},
    {"QuillonProfiler", " Copyright (c) Quillon. All rights reserved.",
     "\n Use : QuillonProfiler_<32|64> -h \n", kUsageQuillon, sizeof kUsageQuillon / sizeof kUsageQuillon[0]},
    {"MARU Zelvo Profiler", " Copyright (c) MARU. All rights reserved.",
     "\n Use : ZelvoProfiler_<32|64> -h \n", kUsageZelvoC, sizeof kUsageZelvoC / sizeof kUsageZelvoC[0]},
    {"JOZ Zelvo Profiler", " Copyright (c) JOZ. All rights reserved.", "\n Use : ZelvoProfiler_<32|64> -h \n",
     kUsageZelvoC, sizeof kUsageZelvoC / sizeof kUsageZelvoC[0]},
};
// Editions 1 to 4 map to rows 0 to 3. editionText tests against a literal 4, so a fifth row also
// needs that bound raised.
static_assert(sizeof kEditionTexts / sizeof kEditionTexts[0] == 4, "four editions");

// Finds the row of an edition: 1 gives the first row, 4 the last, while 0, 5 or a negative number
// gives null. Both callers take null as the signal to print nothing at all.
static const EditionText* editionText(int edition) {
    // The range is tested before the subtraction is used, so the index stays within 0 to 3.
    return edition >= 1 && edition <= 4 ? &kEditionTexts[edition - 1] : nullptr;
}

// The banner's format takes the product name so that it stays a literal.
static void printBannerLine(const EditionText& text) {
    // The leading break puts an empty line above the banner. The three version macros must expand
    // to int values to match %d.
    std::printf("\n %s, Version : %d.%d.%d \n", text.product, DKM_VERSION_MAJOR, DKM_VERSION_MINOR,
                DKM_VERSION_PATCH);
}

void dkm_print_banner(int edition) {
    const EditionText* text = editionText(edition);
    if (!text) return;
    printBannerLine(*text);
    // Follows directly under the banner line, whereas dkm_print_usage puts an empty line between
    // the two.
    std::printf("%s\n", text->copyright);
    std::printf("%s\n", text->usageHint);
}

void dkm_print_usage(int edition) {
    const EditionText* text = editionText(edition);
    if (!text) return;
    printBannerLine(*text);
    // The leading break belongs to this item and makes the empty line below the banner.
    std::printf("\n%s\n", text->copyright);
    // Items are passed as arguments, not as formats, so a percent sign in a text would print as it
    // stands. Items that begin with a line break, such as the headings, get an empty line above
    // them.
    for (size_t i = 0; i < text->usageCount; ++i) std::printf("%s\n", text->usage[i]);
}
