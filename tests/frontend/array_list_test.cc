// Indexed lists: growth by steps of 4, the 255-element limit, duplicates,
// removal, sorting, assignment and the forward iterator.
#include <gtest/gtest.h>

#include <string>

#include "ArrayList.h"

namespace {

// Each test builds its own list, drives it through adds, removals, a sort or an assignment, and
// reads the result back, so nothing carries over between tests. The count says how many elements
// are stored and the size how many fit before the next growth; the tests check the two separately.
// Lists of pointers hold addresses of strings that the test itself owns. An iterator works on the
// list through a pointer, so the list is declared first and outlives it.
TEST(ArrayList, CapacityZeroHasNoStorageAndGetsFourOnFirstAdd) {
    ArrayList<U16> list(0);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getSize(), 0);
    list.add(7);
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_EQ(list.getSize(), 4);
    EXPECT_EQ(list.get(0), 7);
}

TEST(ArrayList, GrowsInStepsOfFourKeepingElementsInOrder) {
    struct Row {
        U8 initial;
        int adds;
        U8 expectedSize;
        const char* note;
    } rows[] = {
        {1, 2, 5, "capacity 1 grows to 5 on the second add"},
        {13, 14, 17, "a parser's master list grows from 13 to 17"},
        {4, 9, 12, "two growth steps from 4"},
        {0, 252, 252, "exactly full at 252"},
    };
    // From 13, the fourteenth add finds the list full and makes it 17. From 4, the fifth add gives
    // 8 and the ninth gives 12. From 0, 63 steps of four reach 252 exactly, so the last add needs
    // no further growth.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ArrayList<int> list(row.initial);
        // Storing three times the index means an element lost or shifted while the storage grows
        // shows up as a wrong value.
        for (int i = 0; i < row.adds; ++i) list.add(i * 3);
        EXPECT_EQ(list.getSize(), row.expectedSize);
        ASSERT_EQ(list.getCount(), row.adds);
        for (int i = 0; i < row.adds; ++i) EXPECT_EQ(list.get(static_cast<U8>(i)), i * 3);
    }
}

TEST(ArrayList, StopsAt255ElementsWithoutWrappingItsCapacity) {
    struct Row {
        U8 initial;
        const char* note;
    } rows[] = {{0, "steps 0, 4, ... 252 then capped at 255"},
                {1, "steps 1, 5, ... 253 then capped at 255"},
                {255, "created full size"}};
    // One more full step would not fit a U8: 252 + 4 is 256, which wraps to 0, and 253 + 4 is 257,
    // which wraps to 1. The last step is therefore cut short at 255.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ArrayList<int> list(row.initial);
        // The final 45 adds find no room and are ignored, so index 254 still holds 254.
        for (int i = 0; i < 300; ++i) list.add(i);
        EXPECT_EQ(list.getCount(), 255);
        EXPECT_EQ(list.getSize(), 255);
        EXPECT_EQ(list.get(254), 254);
    }
}

TEST(ArrayList, GetBeyondTheCountYieldsAnEmptyValue) {
    ArrayList<std::string*> list(4);
    std::string text = "x";
    list.add(&text);
    // Index 1 lies inside the capacity of four but beyond the single element, so the count is the
    // limit for reading, not the size.
    EXPECT_EQ(list.get(1), nullptr);
    EXPECT_EQ(list.get(255), nullptr);
}

TEST(ArrayList, RemoveKeepsOrderAndIgnoresIndexesAtOrBeyondCount) {
    ArrayList<U8> list(4);
    for (U8 v : {10, 11, 12}) list.add(v);
    // Index 3 equals the count, so nothing is removed although the capacity has such a slot.
    list.remove(3);
    EXPECT_EQ(list.getCount(), 3);
    list.remove(0);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.get(0), 11);
    EXPECT_EQ(list.get(1), 12);
    EXPECT_EQ(list.getSize(), 4);  // never shrinks
}

TEST(ArrayList, HasdupChecksTheClampedRangeOnly) {
    ArrayList<U16> empty(0);
    // With no elements there is no last index to clamp to, so the answer must be false without
    // touching storage.
    EXPECT_FALSE(empty.hasdup(0, 0, 255));

    ArrayList<U16> list(4);
    for (U16 v : {5, 6, 7}) list.add(v);
    struct Row {
        U16 value;
        U8 first, last;
        bool expected;
        const char* note;
    } rows[] = {
        {7, 0, 2, true, "whole list"},          {7, 0, 200, true, "last beyond the count is clamped"},
        {5, 1, 2, false, "before the range"},   {6, 2, 1, false, "first after last"},
        {5, 3, 9, false, "first at the count"}, {9, 0, 2, false, "absent"},
    };
    // The list has indexes 0 to 2. A last index of 200 becomes 2 and still finds the 7, while the
    // range 3 to 9 becomes 3 to 2, which is empty.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(list.hasdup(row.value, row.first, row.last), row.expected);
    }
}

TEST(ArrayList, UniqueAddComparesPointersNotText) {
    std::string a = "/dev/sda";
    std::string sameText = "/dev/sda";
    ArrayList<std::string*> list(0);
    // The second argument asks for a uniqueness check on this call only: the repeated address is
    // dropped silently, an equal text at another address is stored, and passing false lets the
    // same address in again.
    list.add(&a, true);
    list.add(&a, true);
    EXPECT_EQ(list.getCount(), 1);
    list.add(&sameText, true);
    EXPECT_EQ(list.getCount(), 2);
    list.add(&a, false);
    EXPECT_EQ(list.getCount(), 3);
}

// NOLINTNEXTLINE(readability-non-const-parameter): ArrayList::sort takes int (*)(T*, T*)
int compareDescending(U16* a, U16* b) {
    // A positive result puts b first: for a = 3 and b = 40 it is 37. The difference of two U16
    // values fits an int, so the sign is right.
    return static_cast<int>(*b) - static_cast<int>(*a);
}

TEST(ArrayList, SortOrdersTheStoredElementsWithTheGivenComparison) {
    ArrayList<U16> list(1);
    for (U16 v : {3, 40, 1, 40, 7}) list.add(v);
    list.sort(compareDescending);
    U16 expected[] = {40, 40, 7, 3, 1};
    for (U8 i = 0; i < 5; ++i) EXPECT_EQ(list.get(i), expected[i]);
}

TEST(ArrayList, AssigningAnEmptyListResetsTheTargetWithoutSharingStorage) {
    std::string a = "a", b = "b";
    devList target(4);
    target.add(&a);
    target.add(&b);
    // The temporary dies at the end of this statement, so storage shared with it would leave the
    // target pointing at released memory.
    target = devList(0);
    EXPECT_EQ(target.getCount(), 0);
    EXPECT_EQ(target.getSize(), 0);
    target.add(&b);
    EXPECT_EQ(target.getSize(), 4);
    EXPECT_EQ(target.get(0), &b);
}

TEST(ArrayList, AssignmentAndCopyDuplicateTheStorage) {
    ArrayList<int> source(2);
    source.add(1);
    source.add(2);
    ArrayList<int> copy(source);
    ArrayList<int> assigned(0);
    assigned = source;
    // The source now becomes 2, 9. A copy that shared its storage would show 2 at index 0 instead
    // of 1.
    source.remove(0);
    source.add(9);
    for (ArrayList<int>* list : {&copy, &assigned}) {
        ASSERT_EQ(list->getCount(), 2);
        EXPECT_EQ(list->get(0), 1);
        EXPECT_EQ(list->get(1), 2);
    }
}

TEST(ArrayList, DestroyingAListOfPointersLeavesTheObjectsAlive) {
    std::string* text = new std::string("kept");
    {
        devList list(4);
        list.add(text);
    }
    EXPECT_EQ(*text, "kept");
    delete text;
}

TEST(ArrayListIterator, WalksFromItsStartIndexAndTracksEveryStep) {
    ArrayList<U8> list(4);
    for (U8 v : {20, 21, 22}) list.add(v);

    // A start index equal to the count is accepted and means the walk is already over.
    ArrayListIterator<U8> atEnd(&list, 3);
    EXPECT_TRUE(atEnd.isDone());

    ArrayListIterator<U8> it(&list, 1);
    EXPECT_EQ(it.getCurrentItem(), 21);
    it.next();
    EXPECT_EQ(it.getCurrentIndex(), 2);
    EXPECT_EQ(it.getCurrentItem(), 22);
    it.next();
    EXPECT_TRUE(it.isDone());
    // Going back to the first element means index 0, not the start index 1 given at construction.
    it.first();
    EXPECT_EQ(it.getCurrentIndex(), 0);
    EXPECT_FALSE(it.isDone());
}

TEST(ArrayListIterator, EndsAfterTheLastOfAFullList) {
    ArrayList<U8> list(255);
    for (int i = 0; i < 255; ++i) list.add(static_cast<U8>(i));
    int visited = 0;
    // The end position is 255, the largest U8 value, so even a full list has a position past its
    // last element.
    for (ArrayListIterator<U8> it(&list, 0); !it.isDone(); it.next()) ++visited;
    EXPECT_EQ(visited, 255);
}

}  // namespace
