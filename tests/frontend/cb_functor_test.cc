// Callback functors: calls through plain and member bindings, virtual
// dispatch through a base member pointer, equality and ordering.
#include <gtest/gtest.h>

#include <string>

#include "CBFunctor.h"
#include "ksq_types.h"

namespace {

// The tests bind plain functions and member functions into functors, then call them or compare
// them. The null pointer passed first to makeFunctor serves only to select the functor type to
// build, here one of two signatures. A call goes to the bound function, on the bound object if
// there is one, and the returned numbers are chosen to reveal which function and object were
// reached. Comparisons work on the common base type, so functors of different signatures can be
// compared with each other.
typedef CBFunctor2wRet<int, U8, int> Handler;
typedef CBFunctor1wRet<U16, std::string*> Creator;

// The offset tells objects apart in the result. Both int members have the same signature, so
// either can be bound to a Handler.
class Base {
public:
    explicit Base(int offset) : offset_(offset) {}
    virtual ~Base() {}
    virtual int handle(int value, U8 index) { return offset_ + value + index; }
    int other(int value, U8) { return -value; }

protected:
    int offset_;
};

class Derived : public Base {
public:
    explicit Derived(int offset) : Base(offset) {}
    // The extra 1000 shows that the override ran and not the base version.
    int handle(int value, U8 index) override { return 1000 + offset_ + value + index; }
};

std::string* makeText(U16 id) {
    return new std::string(std::to_string(id));
}
// Only the address of this function matters: the tests compare it and do not call it.
std::string* makeOther(U16) {
    return nullptr;
}

// A creation function whose result converts to the functor's result type.
struct Named {
    std::string name = "named";
};
Named* makeNamed(U16) {
    return new Named();
}

TEST(CBFunctor, MemberSizeFitsTheStorage) {
    // A pointer to member can be larger than an ordinary pointer, so the space reserved for it
    // must be checked against its real size.
    EXPECT_GE(static_cast<size_t>(CBFunctorBase::MEM_FUNC_SIZE), sizeof(&Base::handle));
}

TEST(CBFunctor, CallsTheBoundMemberOnTheBoundObject) {
    Base first(10), second(20);
    Handler h1 = makeFunctor(static_cast<Handler*>(nullptr), first, &Base::handle);
    Handler h2 = makeFunctor(static_cast<Handler*>(nullptr), second, &Base::handle);
    // The offsets give 10 + 1 + 2 = 13 and 20 + 1 + 2 = 23, so each functor kept its own object.
    EXPECT_EQ(h1(1, 2), 13);
    EXPECT_EQ(h2(1, 2), 23);
}

TEST(CBFunctor, VirtualMemberThroughABasePointerDispatchesOnTheObject) {
    Derived derived(5);
    Base& asBase = derived;
    Handler h = makeFunctor(static_cast<Handler*>(nullptr), asBase, &Base::handle);
    // The override gives 1000 + 5 + 1 + 1 = 1007; a call fixed to the base version would give 7.
    EXPECT_EQ(h(1, 1), 1007);
}

TEST(CBFunctor, PlainFunctionBindingConvertsTheResult) {
    Creator c = makeFunctor(static_cast<Creator*>(nullptr), &makeText);
    std::string* text = c(42);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "42");
    delete text;

    CBFunctor1wRet<U16, void*> toVoid =
        makeFunctor(static_cast<CBFunctor1wRet<U16, void*>*>(nullptr), &makeNamed);
    // The void pointer was made from a Named pointer, so casting back to exactly that type is
    // valid, and the caller must delete the object through it.
    Named* named = static_cast<Named*>(toVoid(1));
    EXPECT_EQ(named->name, "named");
    delete named;
}

TEST(CBFunctor, CopiedIntoATableSlotItStillCallsTheSameBinding) {
    Base object(100);
    // Default construction leaves the three slots empty, and only the middle one is filled before
    // use.
    Handler table[3];
    table[1] = makeFunctor(static_cast<Handler*>(nullptr), object, &Base::handle);
    Handler copy = table[1];
    EXPECT_EQ(copy(0, 1), 101);
    EXPECT_TRUE(copy == table[1]);
    EXPECT_TRUE(table[0] == table[2]);  // unused slots are empty and equal
}

TEST(CBFunctor, EqualityLooksAtTheBindingOnly) {
    // Equal offsets make the two objects alike in content, so only their identity can make their
    // functors differ.
    Base a(1), b(1);
    Handler empty1, empty2;
    Handler aHandle = makeFunctor(static_cast<Handler*>(nullptr), a, &Base::handle);
    Handler aHandleAgain = makeFunctor(static_cast<Handler*>(nullptr), a, &Base::handle);
    Handler aOther = makeFunctor(static_cast<Handler*>(nullptr), a, &Base::other);
    Handler bHandle = makeFunctor(static_cast<Handler*>(nullptr), b, &Base::handle);
    Creator empty3;
    Creator text = makeFunctor(static_cast<Creator*>(nullptr), &makeText);
    Creator textAgain = makeFunctor(static_cast<Creator*>(nullptr), &makeText);
    Creator other = makeFunctor(static_cast<Creator*>(nullptr), &makeOther);

    struct Row {
        // References to the base let one table mix both signatures and avoid copying just the base
        // part of a functor.
        const CBFunctorBase& lhs;
        const CBFunctorBase& rhs;
        int equal;
        const char* note;
    } rows[] = {
        {empty1, empty2, 1, "two empty functors"},
        {empty3, text, 0, "empty against a plain function"},
        {text, textAgain, 1, "same plain function"},
        {text, other, 0, "different plain functions"},
        {aHandle, aHandleAgain, 1, "same object, same member"},
        {aHandle, aOther, 0, "same object, other member"},
        {aHandle, bHandle, 0, "same member on two objects"},
        {text, aHandle, 0, "plain against object-bound"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // The operators yield exactly 1 or 0, which is why the expected inequality is 1 minus the
        // equality. The swapped comparison checks that the order of operands does not matter.
        EXPECT_EQ(row.lhs == row.rhs, row.equal);
        EXPECT_EQ(row.lhs != row.rhs, 1 - row.equal);
        EXPECT_EQ(row.rhs == row.lhs, row.equal);
    }
}

TEST(CBFunctor, PlainFunctionsSortBeforeObjectBoundOnesAndTheOrderIsStrict) {
    Base a(1), b(2);
    Creator empty;
    Creator text = makeFunctor(static_cast<Creator*>(nullptr), &makeText);
    Creator other = makeFunctor(static_cast<Creator*>(nullptr), &makeOther);
    Handler aHandle = makeFunctor(static_cast<Handler*>(nullptr), a, &Base::handle);
    Handler aOther = makeFunctor(static_cast<Handler*>(nullptr), a, &Base::other);
    Handler bHandle = makeFunctor(static_cast<Handler*>(nullptr), b, &Base::handle);
    // The order matters: the first three entries, with the empty functor among them, are the ones
    // without an object, and plainCount marks where the bound ones begin.
    const CBFunctorBase* all[] = {&empty, &text, &other, &aHandle, &aOther, &bHandle};
    const size_t plainCount = 3;

    // All 36 pairs are tried, including each functor against itself, where only equality may hold.
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            const CBFunctorBase& x = *all[i];
            const CBFunctorBase& y = *all[j];
            // The direction is checked only between the two groups; inside a group the test
            // requires an order but does not fix which entry comes first.
            if (i < plainCount && j >= plainCount) {
                EXPECT_EQ(x < y, 1);
            }
            if (i >= plainCount && j < plainCount) {
                EXPECT_EQ(x < y, 0);
            }
            // exactly one of <, >, == holds
            EXPECT_EQ((x < y) + (y < x) + (x == y), 1);
        }
    }
}

}  // namespace
