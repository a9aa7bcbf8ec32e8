// The account beside a profile: which account is the profile's, and what
// check, summary, report and a set's summary make of a loss it records. The
// profiler writes the account of the bundled sample; the losses are edited in.
#include "profile_account.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "profile_maker.h"
#include "test_support.h"

namespace {

using json = nlohmann::json;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const char kAccount[] =
    "# a comment\n"
    "format=1\nprofile=web1.dt\nstart_time=1700000000\nrecords=900\nsource=tracefs\nkernel=6.18.0\n"
    "events_read=9000\nevents_lost=1000\nio_missing_share=0.1000\nrequests_forgotten=7\n"
    "completions_not_profiled=3\ncomplete=no\n";

TEST(ProfileAccount, OnlyTheProfilesOwnAccountIsRead) {
    const struct {
        const char* note;
        std::string text;
        std::string name;
        int64_t start;
        uint64_t records;
        inspect::profile_account::state found;
    } rows[] = {
        {"its own", kAccount, "web1.dt", 1700000000, 900, inspect::profile_account::kRead},
        {"another profile's name", kAccount, "web2.dt", 1700000000, 900,
         inspect::profile_account::kOtherProfile},
        {"another capture's start", kAccount, "web1.dt", 1700000001, 900,
         inspect::profile_account::kOtherProfile},
        {"another record count", kAccount, "web1.dt", 1700000000, 901,
         inspect::profile_account::kOtherProfile},
        {"a later format", replaced(kAccount, "format=1", "format=2"), "web1.dt", 1700000000, 900,
         inspect::profile_account::kUnreadable},
        {"a line without '='", std::string(kAccount) + "garbage\n", "web1.dt", 1700000000, 900,
         inspect::profile_account::kUnreadable},
        {"a share above 1", replaced(kAccount, "0.1000", "1.5"), "web1.dt", 1700000000, 900,
         inspect::profile_account::kUnreadable},
        {"no verdict", replaced(kAccount, "complete=no", "complete=maybe"), "web1.dt", 1700000000, 900,
         inspect::profile_account::kUnreadable},
    };
    for (const auto& r : rows) {
        const inspect::profile_account a = inspect::parse_account(r.text, r.name, r.start, r.records);
        EXPECT_EQ(r.found, a.found) << r.note;
        EXPECT_EQ(r.found == inspect::profile_account::kRead, a.incomplete()) << r.note;
    }
    const inspect::profile_account a = inspect::parse_account(kAccount, "web1.dt", 1700000000, 900);
    EXPECT_EQ("1,000 trace events lost (10.0 % of the I/O estimated missing) by the tracefs capture",
              a.loss_text());
    EXPECT_EQ("/a/web1.account", inspect::account_path("/a/web1.dt"));
}

class AccountedSample : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = inspecttest::make_sample_profile(dir_.path());
        account_ = dir_.file("sample.account");
        original_ = dkmtest::readFile(account_);
    }
    void record_loss() {
        std::string lossy = replaced(original_, "\nevents_lost=0\n", "\nevents_lost=120\n");
        lossy = replaced(lossy, "\nio_missing_share=0.0000\n", "\nio_missing_share=0.0369\n");
        dkmtest::writeFile(account_, replaced(lossy, "\ncomplete=yes\n", "\ncomplete=no\n"));
    }
    dkmtest::RunResult inspect(const std::vector<std::string>& args) {
        std::vector<std::string> argv{inspecttest::inspector()};
        argv.insert(argv.end(), args.begin(), args.end());
        return dkmtest::runProgram(argv, dir_.path());
    }

    dkmtest::TempDir dir_;
    std::string profile_, account_, original_;
};

TEST_F(AccountedSample, ACompleteProfileChecksValid) {
    ASSERT_NE(std::string::npos, original_.find("\ncomplete=yes\n")) << original_;
    const dkmtest::RunResult r = inspect({"check", profile_});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("valid profile: 2 devices, 506 I/O records, 1 latency bucket\n", r.out);
    EXPECT_EQ("", r.err);
    const json s = json::parse(inspect({"summary", profile_, "--json"}).out);
    EXPECT_EQ(true, s["account"]["complete"]);
    EXPECT_EQ("blkparse-text", s["account"]["source"]);
}

TEST_F(AccountedSample, ALossMakesTheProfileIncompleteEverywhere) {
    record_loss();
    const std::string loss =
        "120 trace events lost (3.7 % of the I/O estimated missing) by the blkparse-text capture";
    dkmtest::RunResult r = inspect({"check", profile_});
    EXPECT_EQ(3, r.status) << r.out << r.err;
    EXPECT_EQ("valid profile: 2 devices, 506 I/O records, 1 latency bucket\nincomplete profile: " + loss +
                  " (see " + account_ + ")\n",
              r.out);

    r = inspect({"summary", profile_});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find("\nIncomplete    " + loss + "; counts and rates are low by that\n"))
        << r.out;
    const json s = json::parse(inspect({"summary", profile_, "--json"}).out);
    EXPECT_EQ(false, s["account"]["complete"]);
    EXPECT_EQ(120, s["account"]["events_lost"]);

    ASSERT_EQ(0, inspect({"report", profile_, "-o", "r.html"}).status);
    EXPECT_NE(std::string::npos,
              dkmtest::readFile(dir_.file("r.html")).find("<dt>Incomplete</dt><dd>" + loss))
        << "the report says so at its top";

    // In a set, the host is marked; a second copy of the host has no account.
    ASSERT_EQ(0, std::system(("mkdir -p " + dir_.file("web1") + " " + dir_.file("web2")).c_str()));
    ASSERT_EQ(0, std::rename(profile_.c_str(), dir_.file("web1/sample.dt").c_str()));
    ASSERT_EQ(0, std::rename(account_.c_str(), dir_.file("web1/sample.account").c_str()));
    dkmtest::writeFile(dir_.file("web2/sample.dt"), dkmtest::readFile(dir_.file("web1/sample.dt")));
    r = inspect({"summary", "web1/sample.dt", "web2/sample.dt"});
    EXPECT_NE(std::string::npos, r.out.find("\nIncomplete    web1: " + loss)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Incomplete    web2")) << r.out;
    const json f = json::parse(inspect({"summary", "web1/sample.dt", "web2/sample.dt", "--json"}).out);
    EXPECT_EQ(false, f["hosts"][0]["account"]["complete"]);
    EXPECT_TRUE(f["hosts"][1]["account"].is_null());
}

// An account left from another run is not taken for this profile's.
TEST_F(AccountedSample, AnAccountOfAnotherProfileIsToldAndIgnored) {
    record_loss();
    dkmtest::writeFile(account_, replaced(dkmtest::readFile(account_), "\nrecords=506\n", "\nrecords=505\n"));
    const dkmtest::RunResult r = inspect({"check", profile_});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("is of another profile (sample.dt, 505 records)")) << r.err;
}

}  // namespace
