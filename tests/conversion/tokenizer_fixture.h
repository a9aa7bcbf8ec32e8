// Working state for tokenizer tests: allocated records and buckets, a request
// table of two devices and the Linux device map sda (8,0) -> 0, sdb (8,16) -> 1.
// A fixture for another trace format replaces SetUp with its own map (the
// xperf tests build theirs from disk names); TearDown releases either.
#ifndef DKM_TOKENIZER_FIXTURE_H
#define DKM_TOKENIZER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "dkm_profiler_reader_priv.h"
#include "dkm_request_table.h"
#include "dkm_trace_account.h"

class TokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dkm_conversion_reset();
        ASSERT_EQ(0, initialize_records());
        ASSERT_EQ(0, dkm_request_table_init(2));
        dkm_account_reset(DKM_LINUX, nullptr, 2);
        ASSERT_EQ(0, dkm_map_device(8, 0, 0));
        ASSERT_EQ(0, dkm_map_device(8, 16, 1));
    }
    void TearDown() override { dkm_conversion_reset(); }
    S32 feed(S32 (*tokenize)(U32, dkm_item_t*, S32), const char* line, U32 slot = 0) {
        std::snprintf(dkm_reader_line_buf, sizeof dkm_reader_line_buf, "%s", line);
        std::memset(items_, 0, sizeof items_);
        return tokenize(slot, items_, 1);
    }
    const dkm_io_record_t& rec(U32 slot = 0) const { return *dkm_io_record_list[slot]; }
    const dkm_latency_bucket_t& bucket(U32 b) const { return *dkm_cpu_disk_latency[b]; }
    dkm_item_t items_[DKM_ITEM_COUNT];
};

#endif
