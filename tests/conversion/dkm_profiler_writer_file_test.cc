// The profile's file: built in a new temporary file beside its name, renamed
// to the name only once complete; an unfinished profile never has the name,
// an earlier file or link at the name stays as it was until then, and an
// abandoned profile leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/writer_fixture.h"
#include "dkm_conversion_run.h"
#include "dkm_profile_sync.h"

namespace {

class ProfileFile : public dkmtest::WriterTest {
protected:
    // Starts a one-device profile with one record at the fixture's path.
    void start() {
        request({{"sda", 500}});
        ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        std::vector<dkm_io_record_t> records = {rec(0, 8, 8, 'R')};
        ASSERT_EQ(batch(records), 0);
    }
    // Names in the scratch folder other than the log.
    std::vector<std::string> listing() {
        std::string out = dkmtest::runShell("ls -A | grep -v '^dkmp.log$' || true", dir_.path()).out;
        std::vector<std::string> names;
        for (size_t s = 0, e; (e = out.find('\n', s)) != std::string::npos; s = e + 1)
            names.push_back(out.substr(s, e - s));
        return names;
    }
};

TEST_F(ProfileFile, TakesItsNameOnlyWhenComplete) {
    start();
    const std::string partialPath = dkm_writer_partial_path();
    EXPECT_EQ(std::vector<std::string>{partialPath.substr(partialPath.rfind('/') + 1)}, listing());
    EXPECT_FALSE(dkmtest::fileExists(path_));
    const std::string profile = finish();
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, listing());
    EXPECT_EQ(profile.substr(2075), "8, 8, \"R\", \"sda\", 0, 1234, \"NULL\", 0,0, 0, 0, Reserved\n");
}

TEST_F(ProfileFile, IsCreatedWithMode0644UnderTheUmask) {
    const mode_t old = umask(027);
    start();
    (void)finish();
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777u);
}

TEST_F(ProfileFile, ReplacesALinkAtItsNameAndLeavesTheTargetAlone) {
    const std::string target = dir_.file("target");
    dkmtest::writeFile(target, "not yours\n");
    ASSERT_EQ(0, symlink(target.c_str(), dir_.file("run1.dt").c_str()));
    start();
    const std::string profile = finish();
    EXPECT_EQ("not yours\n", dkmtest::readFile(target));
    struct stat st;
    ASSERT_EQ(0, lstat(path_.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
    EXPECT_EQ(0u, profile.find("1, 1, 1083, "));
}

TEST_F(ProfileFile, AbandonedProfileKeepsAnEarlierOneAndLeavesNothing) {
    dkmtest::writeFile(dir_.file("run1.dt"), "earlier profile\n");
    start();
    dkm_writer_abandon();
    EXPECT_EQ("earlier profile\n", dkmtest::readFile(path_));
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, listing());
    EXPECT_EQ(nullptr, filepointer);
    dkm_writer_abandon();  // nothing left to do
}

TEST_F(ProfileFile, SignalHandlersRemoveTheTemporaryFile) {
    start();
    dkm_writer_remove_partial_on_signal();
    EXPECT_TRUE(listing().empty());
}

// The signal handlers reach only the file of the run in use: a run never
// ends with its profile's temporary file still there.
TEST_F(ProfileFile, ARunThatEndsWithItsProfileUnfinishedLeavesNothing) {
    dkmtest::writeFile(dir_.file("run1.dt"), "earlier profile\n");
    {
        dkm_conversion_run run;
        start();
        ASSERT_NE(nullptr, dkm_writer_partial_path());
    }
    EXPECT_EQ(nullptr, filepointer);
    EXPECT_EQ(nullptr, dkm_writer_partial_path());
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, listing());
    EXPECT_EQ("earlier profile\n", dkmtest::readFile(path_));
}

TEST_F(ProfileFile, FailedRenameReportsFailureAndLeavesNoTemporaryFile) {
    ASSERT_EQ(0, mkdir(dir_.file("run1.dt").c_str(), 0755));  // a name that cannot be replaced
    ASSERT_EQ(0, mkdir(dir_.file("run1.dt/inside").c_str(), 0755));
    start();
    std::vector<dkm_latency_bucket_t> none;
    ASSERT_EQ(latency(none, 0, 1, 1), 0);
    ASSERT_EQ(dkm_writer_update_header(), 0);
    EXPECT_EQ(dkm_writer_update_vd_header(), -1);
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, listing());
    EXPECT_NE(logText().find("Error While Writing to File \n"), std::string::npos);
}

// The background sync: a sync that only counts, or one that fails.
std::atomic<int> syncs{0};
int countingSync(int fd) {
    ++syncs;
    return fdatasync(fd);
}
int failingSync(int) {
    ++syncs;
    errno = EIO;
    return -1;
}

class LargeProfile : public ProfileFile {
protected:
    void TearDown() override {
        dkm_writer_abandon();  // the sync thread ends before its sync is put back
        dkm_profile_datasync = fdatasync;
        ProfileFile::TearDown();
    }
    // Starts a profile and writes about `megabytes` MB of record lines into it.
    void write(int megabytes) {
        request({{"sda", 500}});
        ASSERT_EQ(dkm_writer_vd_initialise(&inp_), 0);
        std::vector<dkm_io_record_t> records(100, rec(0, 8, 8, 'R'));
        for (int i = 0; i < megabytes * 200; ++i) ASSERT_EQ(batch(records), 0);  // about 5 kB a batch
    }
};

TEST_F(LargeProfile, IsSyncedWhileWrittenAndCompletes) {
    syncs = 0;
    dkm_profile_datasync = countingSync;
    write(7);
    const std::string profile = finish();
    EXPECT_GE(syncs, 1);
    EXPECT_EQ(std::vector<std::string>{"run1.dt"}, listing());
    const std::string line = "8, 8, \"R\", \"sda\", 0, 1234, \"NULL\", 0,0, 0, 0, Reserved\n";
    const size_t records = 140000;  // 7 x 200 batches of 100
    EXPECT_EQ(profile.size() - 2075, records * line.size());
}

// A later sync of the same descriptor may not report the failure again: the
// profile must fail all the same.
TEST_F(LargeProfile, FailsWhenASyncInTheBackgroundFailed) {
    syncs = 0;
    dkm_profile_datasync = failingSync;
    write(3);
    // The sync asked for at 2 MB has run (the sync at the end does not wait for one still to come).
    for (int i = 0; i < 500 && syncs == 0; ++i) usleep(10000);
    ASSERT_GE(syncs, 1);
    std::vector<dkm_latency_bucket_t> none;
    ASSERT_EQ(latency(none, 0, 1, 1), 0);
    ASSERT_EQ(dkm_writer_update_header(), 0);
    EXPECT_EQ(dkm_writer_update_vd_header(), -1);
    EXPECT_TRUE(listing().empty());
    EXPECT_NE(logText().find("Error Details: " + std::string(std::strerror(EIO))), std::string::npos);
}

TEST_F(ProfileFile, ANameTooLongForTheTemporaryFileIsAFileError) {
    request({{"sda", 500}});
    std::string longName = dir_.file(std::string(250, 'n'));  // 250 + ".partial-XXXXXX" > 255
    inp_.trace_name = longName.data();
    EXPECT_EQ(dkm_writer_vd_initialise(&inp_), 12);
    EXPECT_TRUE(listing().empty());
}

}  // namespace
