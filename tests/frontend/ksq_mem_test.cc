// Memory accounting: a refused allocation prints the out-of-memory line and
// yields none, in every form of new; deleting none is harmless.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "KsqMem.h"

namespace {

const char kOutOfMemory[] = "!!! SYSTEM IS OUT OF MEMORY !!!\n";

// Far beyond any heap, yet small enough that no size computation overflows.
// In a 32-bit process SIZE_MAX / 4 is only 1 GiB, which may well be granted;
// three quarters of its 4 GiB address space (over PTRDIFF_MAX) never are.
volatile size_t gHuge = sizeof(void*) == 8 ? SIZE_MAX / 4 : SIZE_MAX / 4 * 3;

int gConstructed = 0;
struct Counted {
    Counted() { ++gConstructed; }
    char payload[1024];
};

struct alignas(64) Aligned {
    char payload[64];
};

TEST(KsqMem, DonewGivesUsableMemoryAndDodeleteReleasesIt) {
    char* block = static_cast<char*>(__donew__(16));
    ASSERT_NE(block, nullptr);
    block[15] = 'x';
    __dodelete__(block);
    void* empty = __donew__(0);
    EXPECT_NE(empty, nullptr);
    __dodelete__(empty);
}

TEST(KsqMem, RefusedAllocationPrintsOnceAndYieldsNone) {
    struct Row {
        void* (*allocate)();
        const char* note;
    } rows[] = {
        {[]() -> void* { return __donew__(gHuge); }, "__donew__"},
        {[]() -> void* { return ::operator new(gHuge); }, "operator new"},
        {[]() -> void* { return ::operator new[](gHuge); }, "operator new[]"},
        {[]() -> void* { return ::operator new(gHuge, std::nothrow); }, "nothrow new"},
        {[]() -> void* { return ::operator new[](gHuge, std::nothrow); }, "nothrow new[]"},
        {[]() -> void* { return ::operator new(gHuge, std::align_val_t(64)); }, "aligned new"},
        {[]() -> void* { return ::operator new[](gHuge, std::align_val_t(64), std::nothrow); },
         "aligned nothrow new[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        testing::internal::CaptureStdout();
        void* mem = row.allocate();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mem, nullptr);
        EXPECT_EQ(out, kOutOfMemory);
    }
}

// A 32-bit process may be granted any array that the compiler lets through
// (the new-expression itself throws for arrays over 2 GiB): there the address
// space is first taken in untouched blocks of 64 MiB until malloc refuses one,
// so that a 1 GiB array can only be refused. Released on destruction.
class AddressSpaceTaken {
public:
    AddressSpaceTaken() {
        if (sizeof(void*) == 8) return;
        while (count_ < kMaxBlocks && (blocks_[count_] = std::malloc(kBlock)) != nullptr) ++count_;
    }
    ~AddressSpaceTaken() {
        for (size_t i = 0; i < count_; ++i) std::free(blocks_[i]);
    }
    AddressSpaceTaken(const AddressSpaceTaken&) = delete;
    AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;

private:
    static const size_t kBlock = size_t{64} << 20;
    static const size_t kMaxBlocks = 64;  // 4 GiB in all
    void* blocks_[kMaxBlocks] = {};
    size_t count_ = 0;
};

TEST(KsqMem, NoConstructorRunsOnARefusedArray) {
    gConstructed = 0;
    AddressSpaceTaken taken;
    size_t count = (sizeof(void*) == 8 ? gHuge : size_t{1} << 30) / sizeof(Counted);
    testing::internal::CaptureStdout();
    Counted* objects = new Counted[count];
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(objects, nullptr);
    EXPECT_EQ(gConstructed, 0);
    EXPECT_EQ(out, kOutOfMemory);
}

TEST(KsqMem, OverAlignedObjectsGetTheirAlignment) {
    Aligned* one = new Aligned();
    Aligned* many = new Aligned[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(many) % 64, 0u);
    delete one;
    delete[] many;
}

// In a child process, so that a crash is this test's failure and reports nothing else.
TEST(KsqMemDeathTest, DeletingNoneIsHarmlessInEveryForm) {
    EXPECT_EXIT(
        {
            __dodelete__(nullptr);
            int* none = nullptr;
            delete none;
            delete[] none;
            Aligned* noneAligned = nullptr;
            delete noneAligned;
            delete[] noneAligned;
            ::operator delete(nullptr, sizeof(int));
            ::operator delete(nullptr, std::align_val_t(64));
            std::fflush(stdout);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace
