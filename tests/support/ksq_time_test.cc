// Local-time text of the diagnostic log prefix.
#include "ksq_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Runs with TZ=UTC so the expected texts do not depend on the machine's zone;
// the previous zone is restored afterwards.
class TimeText : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) oldTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(TimeText, HasNoLeadingZerosAndPutsTheDayFirst) {
    struct Row {
        time_t when;
        const char* expected;
        const char* note;
    };
    static const Row rows[] = {
        {1362387903, "9:5:3 4/3/2013", "09:05:03 on 4 March 2013"},
        {1388534399, "23:59:59 31/12/2013", "last second of 2013"},
        {1388534400, "0:0:0 1/1/2014", "midnight on 1 January"},
        {0, "0:0:0 1/1/1970", "the epoch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        char text[27];
        ksq_time_to_str(text, row.when, sizeof text);
        EXPECT_STREQ(text, row.expected);
    }
}

TEST_F(TimeText, AppliesTheLocalTimeZone) {
    setenv("TZ", "CET-1", 1);
    tzset();
    char text[27];
    ksq_time_to_str(text, 1362387903, sizeof text);
    EXPECT_STREQ(text, "10:5:3 4/3/2013");
}

TEST_F(TimeText, CutsAtTheBufferSizeAndAlwaysTerminates) {
    char text[8];
    memset(text, 'x', sizeof text);
    ksq_time_to_str(text, 1388534399, 6);
    EXPECT_STREQ(text, "23:59");
    EXPECT_EQ(text[6], 'x');  // nothing written past the given size
}

}  // namespace
