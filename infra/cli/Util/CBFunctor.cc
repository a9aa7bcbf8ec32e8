// Equality and ordering of callback functors by their binding.
#include "CBFunctor.h"

#include <cstdint>
#include <cstring>

// Compares functors by what they are bound to; the callee tells which union member is valid, the
// plain function without an object or the member-function bytes with one. Two empty functors are
// equal, which is how ParserFactory::isRegistered recognises an unused entry.
int operator==(const CBFunctorBase& lhs, const CBFunctorBase& rhs) {
    if (!lhs.getCallee() && !rhs.getCallee()) return lhs.getFunc() == rhs.getFunc();
    if (lhs.getCallee() && rhs.getCallee()) {
        return lhs.getCallee() == rhs.getCallee() &&
               std::memcmp(lhs.getMemFunc(), rhs.getMemFunc(), CBFunctorBase::MEM_FUNC_SIZE) == 0;
    }
    return 0;
}

int operator!=(const CBFunctorBase& lhs, const CBFunctorBase& rhs) {
    return !(lhs == rhs);
}

int operator<(const CBFunctorBase& lhs, const CBFunctorBase& rhs) {
    if (!lhs.getCallee()) {
        if (rhs.getCallee()) return 1;
        return reinterpret_cast<uintptr_t>(lhs.getFunc()) < reinterpret_cast<uintptr_t>(rhs.getFunc());
    }
    if (!rhs.getCallee()) return 0;
    // The object's address decides first; the member-function bytes only order bindings to the
    // same object.
    if (lhs.getCallee() != rhs.getCallee()) {
        return reinterpret_cast<uintptr_t>(lhs.getCallee()) < reinterpret_cast<uintptr_t>(rhs.getCallee());
    }
    return std::memcmp(lhs.getMemFunc(), rhs.getMemFunc(), CBFunctorBase::MEM_FUNC_SIZE) < 0;
}
