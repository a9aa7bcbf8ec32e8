// The profiler's parsed command: the option values of one command line,
// carried from the option parser to the command driver.
#ifndef DKM_PROFILER_PO_H
#define DKM_PROFILER_PO_H

#include <string>

#include "ArrayList.h"
#include "KsqCliParsedObject.h"
#include "ksq_types.h"

// A plain value holder that owns copies of everything it is given.
class test1ParsedObject : public KsqCliParsedObject {
public:
    // The lists are read, not changed or kept. Repeated device paths are
    // dropped (exact, case-sensitive comparison; first appearance kept);
    // sizes are copied as given, so the two counts can differ.
    test1ParsedObject(U16 tokenId, const devList* deviceList, const devSizeList* deviceSizeList,
                      std::string dkmDate, std::string dkmTime, std::string partition, std::string inputTrace,
                      std::string profilerOutput, U8 traceValue, U8 logValue, int cpuValue, U32 durationValue,
                      U32 startTimeValue, std::string cfgType, U8 displayCtrlId);
    [[nodiscard]] KsqCliParsedObject* clone() const override;
    ~test1ParsedObject() override;

    int getTokenId() const { return tokenId_; }
    U8 getDevCount() const { return devList_.getCount(); }
    U8 getDevSizeCount() const { return devSizeList_.getCount(); }
    // The object's own lists, still owned by the object.
    devList* getDevList() { return &devList_; }
    const devList* getDevList() const { return &devList_; }
    devSizeList* getDevSizeList() { return &devSizeList_; }
    const devSizeList* getDevSizeList() const { return &devSizeList_; }
    std::string getDkmDate() const { return dkmDate_; }
    std::string getDkmTime() const { return dkmTime_; }
    std::string getPartition() const { return partition_; }
    std::string getInputTrace() const { return inputTrace_; }
    std::string getProfilerOutput() const { return profilerOutput_; }
    std::string getCfgType() const { return cfgType_; }
    U8 getTrace() const { return traceValue_; }
    U8 getLog() const { return logValue_; }
    int getCpu() const { return cpuValue_; }
    U32 getDuration() const { return durationValue_; }
    U32 getStartTime() const { return startTimeValue_; }

private:
    std::string dkmDate_;
    std::string dkmTime_;
    std::string partition_;       // path of a copy of /proc/partitions
    std::string inputTrace_;      // raw trace file; empty selects automatic capture
    std::string profilerOutput_;  // output name
    U8 traceValue_;               // traced operating system: 1 Linux, 0 Windows
    U8 logValue_;
    int cpuValue_;             // -1 when absent
    U32 durationValue_;        // run time in seconds, 0 when absent
    U32 startTimeValue_;       // start delay in minutes, 0 when absent
    std::string cfgType_;      // "san" or "das" as typed, empty when absent
    devList devList_;          // distinct device paths, in order of first appearance
    devSizeList devSizeList_;  // device sizes in GB as text, in the order given
};

#endif
