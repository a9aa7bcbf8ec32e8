// Profiler parsed object: own copies, duplicate device paths dropped, clone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CtTokenIds.h"
#include "DkmProfilerPo.h"
#include "parsed_object_builder.h"

namespace {

// Lists of owned strings for the constructor's arguments.
class OwnedList {
public:
    // The list holds plain pointers and does not free what they point to, so each text is
    // allocated here and released in the destructor.
    explicit OwnedList(const std::vector<std::string>& texts) : list_(4) {
        for (const std::string& t : texts) list_.add(new std::string(t));
    }
    ~OwnedList() {
        for (U8 i = 0; i < list_.getCount(); ++i) delete list_.get(i);
    }
    devList* get() { return &list_; }

private:
    devList list_;
};

// Copies the texts out so that EXPECT_EQ compares contents and not addresses. It serves both the
// device and the size list, and the list must not be null because it is dereferenced at once.
std::vector<std::string> strings(const devList* list) {
    std::vector<std::string> out;
    for (U8 i = 0; i < list->getCount(); ++i) out.push_back(*list->get(i));
    return out;
}

// Every option set to a value of its own, so a mixed-up field shows.
dkmtest::ParsedObjectBuilder everyOption() {
    // Devices and sizes are left unset on purpose: each test adds its own through devices() and
    // sizes(), or hands over whole lists with buildWith().
    return dkmtest::ParsedObjectBuilder()
        .command(TOKEN_CONVERT)
        .date("date")
        .time("time")
        .partitions("parts")
        .inputTrace("trace")
        .output("out")
        .os(1)
        .log(2)
        .cpu(3)
        .duration(40)
        .startDelay(50)
        .cfg("das")
        .displayCtrlId(6);
}

TEST(Test1ParsedObject, DropsRepeatedDevicePathsKeepingFirstAppearance) {
    struct Row {
        std::vector<std::string> devices;
        std::vector<std::string> expected;
        const char* note;
    } rows[] = {
        {{"/dev/sda", "/dev/sdb", "/dev/sda"}, {"/dev/sda", "/dev/sdb"}, "a repeat later in the list"},
        {{"/dev/sda", "/dev/SDA"}, {"/dev/sda", "/dev/SDA"}, "case-sensitive comparison"},
        {{"/dev/sda", "/dev/sda"}, {"/dev/sda"}, "two equal paths"},
        {{"b", "a", "b", "a", "c"}, {"b", "a", "c"}, "order of first appearance"},
        {{}, {}, "no devices"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The sizes repeat "10" in every row, so the same object also shows that duplicates are
        // dropped from the paths only.
        std::unique_ptr<test1ParsedObject> object =
            everyOption().devices(row.devices).sizes({"10", "10", "20"}).build();
        EXPECT_EQ(strings(object->getDevList()), row.expected);
        // The count is taken after the duplicates are gone: the first row passes three paths and
        // expects 2.
        EXPECT_EQ(object->getDevCount(), row.expected.size());
        EXPECT_EQ(strings(object->getDevSizeList()), (std::vector<std::string>{"10", "10", "20"}));
    }
}

TEST(Test1ParsedObject, OwnsCopiesIndependentOfItsArguments) {
    // buildWith() receives these lists directly, whereas build() makes temporaries that are gone
    // once it returns. Only this way can the test change an argument after construction.
    OwnedList devs({"/dev/sda"});
    OwnedList sizes({"100"});
    std::unique_ptr<test1ParsedObject> object = everyOption().buildWith(devs.get(), sizes.get());
    *devs.get()->get(0) = "changed";
    // The argument's string was overwritten in place just above, so reading the old text here
    // means the object copied the string and not merely the pointer to it.
    EXPECT_EQ(*object->getDevList()->get(0), "/dev/sda");
    EXPECT_NE(object->getDevList()->get(0), devs.get()->get(0));
    EXPECT_EQ(devs.get()->getCount(), 1);  // the argument list is left as it was
}

TEST(Test1ParsedObject, CloneEqualsItsSourceAndOutlivesIt) {
    std::unique_ptr<test1ParsedObject> source =
        everyOption().devices({"/dev/sda", "/dev/sdb", "/dev/sda"}).sizes({"1", "2"}).build();
    // clone() returns a base pointer to an object that the caller owns, hence the delete at the
    // end of the test.
    KsqCliParsedObject* copy = source->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source.get());
    // The getters checked below belong to the derived class, so the clone must have the source's
    // real type and not just the base's.
    test1ParsedObject* clone = dynamic_cast<test1ParsedObject*>(copy);
    ASSERT_NE(clone, nullptr);
    // Both objects must still be alive for this address comparison, so it has to come before the
    // source is reset.
    EXPECT_NE(clone->getDevList()->get(0), source->getDevList()->get(0));
    // With the source destroyed first, the checks that follow can rest only on storage the clone
    // owns itself.
    source.reset();

    EXPECT_EQ(clone->getTokenId(), TOKEN_CONVERT);
    // The source was given three paths and kept two; the clone carries that reduced list in the
    // same order.
    EXPECT_EQ(strings(clone->getDevList()), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    EXPECT_EQ(strings(clone->getDevSizeList()), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(clone->getDkmDate(), "date");
    EXPECT_EQ(clone->getDkmTime(), "time");
    EXPECT_EQ(clone->getPartition(), "parts");
    EXPECT_EQ(clone->getInputTrace(), "trace");
    EXPECT_EQ(clone->getProfilerOutput(), "out");
    // Some getters are named differently from the builder's options: os(1) is read back here,
    // output("out") through getProfilerOutput() and startDelay(50) through getStartTime().
    EXPECT_EQ(clone->getTrace(), 1);
    EXPECT_EQ(clone->getLog(), 2);
    EXPECT_EQ(clone->getCpu(), 3);
    EXPECT_EQ(clone->getDuration(), 40u);
    EXPECT_EQ(clone->getStartTime(), 50u);
    EXPECT_EQ(clone->getCfgType(), "das");
    EXPECT_EQ(clone->getDisplayCtrlId(), 6);
    delete copy;
}

}  // namespace
