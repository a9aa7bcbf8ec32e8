// The profiler's parsed command: copies, duplicate removal and clone.
#include "DkmProfilerPo.h"

#include <utility>

// Builds an independent holder of one command line's values. The constructor moves the strings in,
// then fills its two pointer lists with newly allocated copies, passing the paths but not the
// sizes through the duplicate check. The destructor frees those copies, and clone runs the same
// constructor, so a clone shares no string with its source.
static bool containsPath(const devList& list, const std::string& path) {
    for (U8 i = 0; i < list.getCount(); ++i) {
        if (*list.get(i) == path) return true;
    }
    return false;
}

// Appends an owned copy of text; a refused allocation drops the entry.
static void appendCopy(devList& list, const std::string& text) {
    std::string* copy = new std::string(text);
    if (!copy) return;
    // The count is the evidence that the list took the pointer. If it did not change, the copy has
    // no owner and is deleted here.
    U8 before = list.getCount();
    list.add(copy);
    if (list.getCount() == before) delete copy;
}

test1ParsedObject::test1ParsedObject(U16 tokenId, const devList* deviceList,
                                     const devSizeList* deviceSizeList, std::string dkmDate,
                                     std::string dkmTime, std::string partition, std::string inputTrace,
                                     std::string profilerOutput, U8 traceValue, U8 logValue, int cpuValue,
                                     U32 durationValue, U32 startTimeValue, std::string cfgType,
                                     U8 displayCtrlId)
    : KsqCliParsedObject(tokenId, displayCtrlId),
      dkmDate_(std::move(dkmDate)),
      dkmTime_(std::move(dkmTime)),
      partition_(std::move(partition)),
      inputTrace_(std::move(inputTrace)),
      profilerOutput_(std::move(profilerOutput)),
      traceValue_(traceValue),
      logValue_(logValue),
      cpuValue_(cpuValue),
      durationValue_(durationValue),
      startTimeValue_(startTimeValue),
      cfgType_(std::move(cfgType)),
      devList_(4),
      devSizeList_(4) {
    // A null list counts as an empty one.
    for (U8 i = 0; deviceList && i < deviceList->getCount(); ++i) {
        const std::string* path = deviceList->get(i);
        if (path && !containsPath(devList_, *path)) appendCopy(devList_, *path);
    }
    // Paths a, a, b with sizes 500, 500, 250 leave two paths and three sizes.
    for (U8 i = 0; deviceSizeList && i < deviceSizeList->getCount(); ++i) {
        if (deviceSizeList->get(i)) appendCopy(devSizeList_, *deviceSizeList->get(i));
    }
}

test1ParsedObject::~test1ParsedObject() {
    deleteElements(devList_);
    deleteElements(devSizeList_);
}

// The caller owns the result. The duplicate check runs again, but a list that is already distinct
// passes through unchanged.
KsqCliParsedObject* test1ParsedObject::clone() const {
    return new test1ParsedObject(tokenId_, &devList_, &devSizeList_, dkmDate_, dkmTime_, partition_,
                                 inputTrace_, profilerOutput_, traceValue_, logValue_, cpuValue_,
                                 durationValue_, startTimeValue_, cfgType_, displayCtrlId_);
}
