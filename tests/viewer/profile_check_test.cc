// zelvo-inspect check: every profile the writer produces is valid, and
// corrupted profiles give the expected defect lines and exit statuses.
#include "profile_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "profile_maker.h"
#include "test_support.h"

namespace {

using inspecttest::made_profile;
using inspecttest::rec;

// Runs the profile checker on well-formed and on damaged profiles. The ProfileCheck tests describe
// a profile in memory, let write_profile put it on disk and call check_profile directly, while the
// SampleCheck tests convert a bundled trace and run the zelvo-inspect executable. For the damaged
// cases the sample's bytes are edited in memory, written to a scratch file and checked, with the
// exit status and output compared. Latency buckets have to be derived from the finished record
// list, which is what with_buckets does on its own copy of the profile.
made_profile with_buckets(made_profile p) {
    p.buckets = inspecttest::buckets_for(p.records, p.interval);
    return p;
}

// Records of every size class and alignment class, both directions, LBA 0
// and an event type that is neither read nor write.
std::vector<dkm_io_record_t> every_class() {
    // Several sizes sit on either side of a class limit: 8 and 9 blocks around 4 KB, 1024 and 1025
    // blocks around 512 KB, with 512-byte blocks.
    const unsigned blocks[] = {0, 1, 2, 8, 9, 32, 128, 512, 1024, 1025, 32768, 524288, 2097152, 2097153};
    // The last two are not powers of two: 96 is divisible by 32 blocks, 3 by no more than one.
    const unsigned long long lbas[] = {0, 1, 2, 4, 8, 16, 32, 64, 96, 3};
    std::vector<dkm_io_record_t> out;
    // Sixty records are enough for each size and each LBA to occur with R, W and X, because the
    // size and type pattern repeats after 42 records and the LBA and type pattern after 30. Not
    // every size meets every LBA; that would take 70.
    for (size_t i = 0; i < 60; ++i)
        out.push_back(rec(0, lbas[i % 10], blocks[i % 14], "RWX"[i % 3], i * 7, 100 + i * 13, 100 + i % 4));
    return out;
}

TEST(ProfileCheck, AcceptsEveryProfileTheWriterProduces) {
    made_profile many;
    many.devices.clear();
    for (int d = 0; d < 64; ++d) many.devices.push_back({"disk" + std::to_string(d), d + 1});
    for (int d = 0; d < 64; ++d) many.records.push_back(rec(d, 1000ull * d, 8, 'W', d, 500));
    // The writer gets these 250 records as batches of 100, 100 and 50. The last one starts at 7470
    // ms and completes at 7472 ms, so one-second buckets 0 to 7 are filled.
    made_profile batches;
    for (unsigned i = 0; i < 250; ++i)
        batches.records.push_back(rec(0, 8ull * i, 8, i % 2 ? 'R' : 'W', 30ull * i, 2500));
    made_profile empty_buckets = with_buckets(batches);
    // Position 2 exists because the batches fill eight buckets. The inserted one has no I/Os and
    // no latency, so the totals still agree with the records and only the number of latency lines
    // grows, to nine.
    empty_buckets.buckets.insert(empty_buckets.buckets.begin() + 2, inspecttest::bucket(0, 0, 0));
    made_profile long_text;
    long_text.description = std::string(255, 'd');
    long_text.devices = {{std::string(31, 'n'), 99999}};
    // The process name has 34 characters and is cut to the record's field by rec(); the process id
    // is the largest 32-bit unsigned value.
    long_text.records = {rec(0, 5, 3, 'R', 0, 10, 4294967295u, "process-with-a-long-name-cut-at-31")};
    made_profile wide;
    // The first record completes at 12,000 + 7,000 = 19,000 ms, which is bucket 9 at two seconds
    // each. The second completes at 0 ms in bucket 0, so buckets 1 to 8 are written without I/O.
    // The records are also out of start order.
    wide.interval = 2;
    wide.records = {rec(0, 1ull << 40, 4096, 'R', 12000, 7000000), rec(0, 9, 1, 'W', 0, 0)};
    made_profile classes;
    classes.records = every_class();
    made_profile no_records;
    const struct {
        made_profile profile;
        const char* note;
    } rows[] = {
        {with_buckets(many), "64 devices"},
        {with_buckets(batches), "250 records in three batches"},
        {empty_buckets, "a latency bucket without I/O"},
        {with_buckets(long_text), "longest description, device and process names"},
        {with_buckets(wide), "wide LBA, long service time, two-second buckets"},
        {with_buckets(classes), "every size and alignment class, LBA 0, type X"},
        {no_records, "no records and no latency lines"},
    };
    dkmtest::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const std::string path = dir.file("made.dt");
        ASSERT_TRUE(inspecttest::write_profile(path, row.profile));
        const inspect::check_result r = inspect::check_profile(path);
        // Listing the defects as failures of their own shows what the checker objected to, which
        // the status alone would not.
        for (const auto& d : r.defects.kept()) ADD_FAILURE() << inspect::format_defect(d);
        EXPECT_EQ(r.status, inspect::kValid) << r.message;
        EXPECT_EQ(r.records, row.profile.records.size());
        // The profile without records has no buckets either, so zero latency lines must count as
        // valid.
        EXPECT_EQ(r.latency_lines, row.profile.buckets.size());
    }
}

// Where the first line of a region starts, found in the profile's bytes.
size_t offset_of(const std::string& bytes, const std::string& text) {
    const size_t at = bytes.find(text);
    // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. Callers therefore still get npos after a miss and have to handle
    // it.
    EXPECT_NE(at, std::string::npos) << text;
    return at;
}

// Changes the first occurrence only. The cases below replace text by text of the same length, so
// the bytes behind it keep their offsets and the reported defects come from the altered digit
// alone. If the text is missing, the test fails in offset_of and the bytes come back unchanged.
std::string replace_once(std::string bytes, const std::string& from, const std::string& to) {
    const size_t at = offset_of(bytes, from);
    return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

// The bundled sample, converted once for the whole table.
class SampleCheck : public ::testing::Test {
protected:
    // Converting takes a run of the profiler, so it is done once for the suite. The directory has
    // to outlive the single tests, since check() and the xperf test write into it, and it is
    // deleted after the last one.
    static void SetUpTestSuite() {
        dir_ = new dkmtest::TempDir;
        sample_ = dkmtest::readFile(inspecttest::make_sample_profile(dir_->path()));
    }
    static void TearDownTestSuite() { delete dir_; }

    // Each call writes the same file name again, so the tests of this suite cannot share the
    // directory in parallel. The caller passes the whole file content, and sample_ itself stays
    // unmodified.
    dkmtest::RunResult check(const std::string& bytes) {
        const std::string path = dir_->file("corrupt.dt");
        dkmtest::writeFile(path, bytes);
        return dkmtest::runProgram({inspecttest::inspector(), "check", path}, dir_->path());
    }

    static dkmtest::TempDir* dir_;
    static std::string sample_;
};
dkmtest::TempDir* SampleCheck::dir_ = nullptr;
std::string SampleCheck::sample_;

TEST_F(SampleCheck, TheConvertedSampleIsValid) {
    // The record region starts at byte 3066, so a shorter file means the conversion did not get as
    // far as the records.
    ASSERT_GT(sample_.size(), 3066u);
    const dkmtest::RunResult r = check(sample_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "valid profile: 2 devices, 506 I/O records, 1 latency bucket\n");
}

TEST_F(SampleCheck, TheConvertedXperfSampleIsValid) {
    const std::string path = inspecttest::make_xperf_profile(dir_->path());
    const dkmtest::RunResult r = dkmtest::runProgram({inspecttest::inspector(), "check", path}, dir_->path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Three buckets take the plural here, while the single bucket of the other sample is printed
    // as "1 latency bucket".
    EXPECT_EQ(r.out, "valid profile: 2 devices, 20 I/O records, 3 latency buckets\n");
}

TEST_F(SampleCheck, CorruptedProfilesGiveTheirDefectLines) {
    // The cases below cut the sample at fixed offsets up to 3066, and substr throws when its start
    // lies past the end of the string.
    ASSERT_GT(sample_.size(), 3066u);
    const std::string& s = sample_;
    // Both record offsets point just past a line feed, so the bytes between them are exactly the
    // second record line, which one case cuts out.
    const size_t first_record_end = s.find('\n', 3066) + 1;
    const size_t second_record_end = s.find('\n', first_record_end) + 1;
    // Searching from size - 2 skips the line feed that ends the file and finds the one before the
    // last line. That last line is the sample's only latency line.
    const size_t latency = s.rfind('\n', s.size() - 2) + 1;
    // A record edit leaves the stored totals as they were, so "expected" is recomputed from the
    // records and "found" is the old stored value. Going from 1024 to 1025 blocks moves one read
    // out of the 256K to 512K class: 13 expected, 14 found. Changing 1210 us to 1219 us raises the
    // sum by 9, from 1275240 to 1275249. The two shift cases add one byte and drop one, so the
    // region keeps its length and the records still start at byte 3066.
    const struct {
        const char* note;
        std::string bytes;
        int status;
        std::vector<std::string> lines;  // each expected somewhere in the output
    } rows[] = {
        {"a digit changed in a record's block count",
         replace_once(s, "177283608, 1024,", "177283608, 1025,"),
         1,
         {"byte 1967: VD line 1, field between256K_512K_read_count: expected 13 (from the record lines), "
          "found 14",
          "VD line 1, field between512K_16M_read_count: expected 2 (from the record lines), found 1",
          "VD line 1, field between512K_16M_read_mb: expected 2.00 (from the record lines), found 1.50"}},
        {"a digit changed in a record's service time",
         replace_once(s, "\"NULL\", 0,1210,", "\"NULL\", 0,1219,"),
         1,
         {"latency section, disk-side latency: expected 1275249 us (the records' service times), found "
          "1275240"}},
        {"a record's device index beyond the devices",
         replace_once(s, "\"sdb\", 1, 1007,", "\"sdb\", 7, 1007,"),
         1,
         {"byte 3095: record line 0, field device_id: expected a device index from 0 to 1, found 7"}},
        {"a record line removed",
         s.substr(0, first_record_end) + s.substr(second_record_end),
         1,
         {"byte 35: header line, field num_of_events: expected 505 (record lines in the file), found 506",
          "header line, field latency_bucket_offset: expected 37070 (where the record lines end), found "
          "37136",
          "VD line 0, field num_of_events: expected 255 (from the record lines), found 256"}},
        {"the header's event count off by one",
         replace_once(s, "3066, 506,", "3066, 507,"),
         1,
         {"byte 35: header line, field num_of_events: expected 506 (record lines in the file), found 507"}},
        {"the device region shifted one byte later",
         s.substr(0, 1084) + std::string(1, '\0') + s.substr(1084, 3066 - 1085) + s.substr(3066),
         1,
         {"byte 1084: VD line 0, field vd_info_size: expected a 32-bit decimal integer, found \"\\x00991"}},
        {"the device region shifted one byte earlier",
         s.substr(0, 1084) + s.substr(1085, 3066 - 1085) + std::string(1, '\0') + s.substr(3066),
         1,
         {"byte 1084: VD line 0, field vd_info_size: expected 991, found 91"}},
        {"a byte in the VD region's padding",
         s.substr(0, 3000) + "x" + s.substr(3001),
         1,
         {"byte 3000: VD region padding: expected zero bytes up to byte 3065, found byte 0x78"}},
        {"truncated inside the header line",
         s.substr(0, 100),
         1,
         {"byte 100: end of file (truncated profile): expected the rest of the header line and its line "
          "feed"}},
        {"truncated in the header's padding",
         s.substr(0, 700),
         1,
         {"byte 700: end of file (truncated profile): expected the header region's zero bytes up to byte "
          "1083"}},
        {"truncated inside the first VD line",
         s.substr(0, 1500),
         1,
         {"byte 1500: end of file (truncated profile): expected the rest of VD line 0"}},
        {"truncated where the records begin",
         s.substr(0, 3066),
         1,
         {"byte 3066: end of file (truncated profile): expected the 1 latency line the header announces (0 "
          "present)"}},
        {"truncated inside a record line",
         s.substr(0, 20000),
         1,
         {"byte 20000: end of file (truncated profile): expected the rest of the line that starts at byte " +
          std::to_string(s.rfind('\n', 19999) + 1)}},
        {"truncated inside the latency line",
         s.substr(0, latency + 10),
         1,
         {"byte " + std::to_string(latency + 10) +
          ": end of file (truncated profile): expected the rest of the line "
          "that starts at byte " +
          std::to_string(latency)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const dkmtest::RunResult r = check(row.bytes);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        // Searching for each text separately lets a case list just the telling defects, since one
        // edit can upset several stored totals.
        for (const std::string& line : row.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        // Defects are a result, not an error: they go to standard output with status 1.
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(SampleCheck, FilesThatAreNoProfileExitWithTwo) {
    // These inputs must end with status 2, a message on standard error and nothing on standard
    // output, which lets a script tell them from a profile with defects.
    const struct {
        const char* note;
        std::string bytes;
        const char* message;
    } rows[] = {
        {"a text file", "Hello, profile?\n",
         "not a profile: it does not begin with \"1, 1, 1083, 707070, \""},
        {"an empty file", "", "not a profile: the file is empty"},
        {"the trace instead of its profile",
         dkmtest::readFile(dkmtest::sourcePath("examples/linux/blktrace-sample.txt")), "not a profile"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const dkmtest::RunResult r = check(row.bytes);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    // Run without check(), which would create the file first.
    const dkmtest::RunResult missing =
        dkmtest::runProgram({inspecttest::inspector(), "check", dir_->file("missing.dt")}, dir_->path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot be read: No such file or directory"), std::string::npos)
        << missing.err;
}

TEST(ProfileCheck, LatencyCountsMustMatchTheCompletions) {
    made_profile p;
    for (unsigned i = 0; i < 10; ++i) p.records.push_back(rec(0, 8ull * i, 8, 'R', i, 100));
    // The disk side holds 1000 us, exactly the ten reads of 100 us, so the latency sum agrees and
    // the I/O count of 200 is the one thing wrong.
    p.buckets = {inspecttest::bucket(0, 1000, 200)};
    dkmtest::TempDir dir;
    ASSERT_TRUE(inspecttest::write_profile(dir.file("p.dt"), p));
    const inspect::check_result r = inspect::check_profile(dir.file("p.dt"));
    ASSERT_EQ(r.status, inspect::kDefects);
    // Stops here on any other count, as the next line reads the first kept defect.
    ASSERT_EQ(r.defects.count(), 1u);
    const inspect::defect& d = r.defects.kept()[0];
    EXPECT_EQ(d.where, "latency section, I/O counts");
    EXPECT_EQ(d.expected, "the 10 completions of the record lines");
    EXPECT_EQ(d.found, "200 I/Os");
}

}  // namespace
