// Builds the profiler's parsed command for tests by option name: every value
// not set keeps the default the option parser leaves when it is absent.
#ifndef DKM_TEST_PARSED_OBJECT_BUILDER_H
#define DKM_TEST_PARSED_OBJECT_BUILDER_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ArrayList.h"
#include "CtTokenIds.h"
#include "DkmProfilerPo.h"

namespace dkmtest {

class ParsedObjectBuilder {
public:
    ParsedObjectBuilder& command(U16 tokenId) { return set(tokenId_, tokenId); }
    // Without devices() or sizes() the object is given no list at all.
    ParsedObjectBuilder& devices(std::vector<std::string> paths) {
        hasDevices_ = true;
        return set(devices_, std::move(paths));
    }
    ParsedObjectBuilder& sizes(std::vector<std::string> sizes) {
        hasSizes_ = true;
        return set(sizes_, std::move(sizes));
    }
    ParsedObjectBuilder& date(std::string text) { return set(date_, std::move(text)); }
    ParsedObjectBuilder& time(std::string text) { return set(time_, std::move(text)); }
    ParsedObjectBuilder& partitions(std::string path) { return set(partitions_, std::move(path)); }
    ParsedObjectBuilder& inputTrace(std::string path) { return set(inputTrace_, std::move(path)); }
    ParsedObjectBuilder& output(std::string name) { return set(output_, std::move(name)); }
    ParsedObjectBuilder& os(U8 value) { return set(os_, value); }  // 1 Linux, 0 Windows
    ParsedObjectBuilder& log(U8 value) { return set(log_, value); }
    ParsedObjectBuilder& cpu(int value) { return set(cpu_, value); }
    ParsedObjectBuilder& duration(U32 seconds) { return set(duration_, seconds); }
    ParsedObjectBuilder& startDelay(U32 minutes) { return set(startDelay_, minutes); }
    ParsedObjectBuilder& cfg(std::string type) { return set(cfg_, std::move(type)); }
    ParsedObjectBuilder& displayCtrlId(U8 value) { return set(displayCtrlId_, value); }

    // The object copies the lists, so they need not outlive this call.
    std::unique_ptr<test1ParsedObject> build() const {
        std::vector<std::string> devices(devices_), sizes(sizes_);
        devList devs(4);
        devSizeList sizeList(4);
        for (std::string& d : devices) devs.add(&d);
        for (std::string& s : sizes) sizeList.add(&s);
        return buildWith(hasDevices_ ? &devs : nullptr, hasSizes_ ? &sizeList : nullptr);
    }
    // With lists of the caller's own, for tests of what the object does with them.
    std::unique_ptr<test1ParsedObject> buildWith(const devList* devs, const devSizeList* sizes) const {
        return std::make_unique<test1ParsedObject>(tokenId_, devs, sizes, date_, time_, partitions_,
                                                   inputTrace_, output_, os_, log_, cpu_, duration_,
                                                   startDelay_, cfg_, displayCtrlId_);
    }

private:
    template <typename T, typename V>
    ParsedObjectBuilder& set(T& field, V&& value) {
        field = std::forward<V>(value);
        return *this;
    }

    U16 tokenId_ = TOKEN_CONVERT;
    bool hasDevices_ = false, hasSizes_ = false;
    std::vector<std::string> devices_, sizes_;
    std::string date_, time_, partitions_, inputTrace_, output_, cfg_;
    U8 os_ = 0, log_ = 0;
    int cpu_ = -1;
    U32 duration_ = 0, startDelay_ = 0;
    U8 displayCtrlId_ = 0;
};

}  // namespace dkmtest

#endif
