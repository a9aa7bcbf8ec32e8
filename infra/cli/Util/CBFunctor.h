// Callback functors: fixed-size values bound to a plain function or to an
// object with one of its member functions, called through a per-binding thunk.
#ifndef KSQ_CB_FUNCTOR_H
#define KSQ_CB_FUNCTOR_H

#include <cstddef>
#include <cstring>

// The binding: the object (none for a plain function) and either the plain
// function or the raw bytes of the member-function pointer. Functors are
// copied member by member, so they fit in plain arrays (handler and creator
// tables).
class CBFunctorBase {
public:
    typedef void (*PlainFunc)();
    // Member-function pointers are two machine words on the common ABIs
    // (16 bytes on x86-64, 8 on 32-bit x86); the storage takes the size of
    // one from this platform, and every binding checks that its own fits.
    class SizeProbe {};
    typedef void (SizeProbe::*MemFuncProbe)();
    enum { MEM_FUNC_SIZE = sizeof(MemFuncProbe) };

    // Selects the constructor that makes an empty functor.
    class DummyInit {};

    CBFunctorBase() : callee(nullptr) {
        std::memset(memFunc, 0, sizeof memFunc);
        func = nullptr;
    }
    // With an object c, the sz bytes at mf are kept (the rest zero-filled so
    // that equal bindings compare equal); without one, f is kept.
    CBFunctorBase(const void* c, PlainFunc f, const void* mf, size_t sz) : callee(const_cast<void*>(c)) {
        std::memset(memFunc, 0, sizeof memFunc);
        if (c) {
            std::memcpy(memFunc, mf, sz < sizeof memFunc ? sz : sizeof memFunc);
        } else {
            func = f;
        }
    }

    void* getCallee() const { return callee; }
    PlainFunc getFunc() const { return func; }
    const unsigned char* getMemFunc() const { return memFunc; }

protected:
    void* callee;
    union {
        PlainFunc func;
        unsigned char memFunc[MEM_FUNC_SIZE];
    };
};

// Equality and ordering look at the binding only. Each returns 1 or 0.
// Plain-function functors sort before object-bound ones.
int operator==(const CBFunctorBase& lhs, const CBFunctorBase& rhs);
int operator!=(const CBFunctorBase& lhs, const CBFunctorBase& rhs);
int operator<(const CBFunctorBase& lhs, const CBFunctorBase& rhs);

// Callable with one argument and a result. An empty functor must not be called.
template <class P1, class RT>
class CBFunctor1wRet : public CBFunctorBase {
public:
    typedef RT (*Thunk)(const CBFunctorBase&, P1);

    CBFunctor1wRet(DummyInit* = nullptr) : thunk(nullptr) {}
    CBFunctor1wRet(Thunk t, const void* c, PlainFunc f, const void* mf, size_t sz)
        : CBFunctorBase(c, f, mf, sz), thunk(t) {}

    RT operator()(P1 p1) const { return thunk(*this, p1); }

protected:
    Thunk thunk;
};

// Callable with two arguments and a result. An empty functor must not be called.
template <class P1, class P2, class RT>
class CBFunctor2wRet : public CBFunctorBase {
public:
    typedef RT (*Thunk)(const CBFunctorBase&, P1, P2);

    CBFunctor2wRet(DummyInit* = nullptr) : thunk(nullptr) {}
    CBFunctor2wRet(Thunk t, const void* c, PlainFunc f, const void* mf, size_t sz)
        : CBFunctorBase(c, f, mf, sz), thunk(t) {}

    RT operator()(P1 p1, P2 p2) const { return thunk(*this, p1, p2); }

protected:
    Thunk thunk;
};

// Binds a plain function whose parameter and result convert to P1 and RT.
template <class P1, class RT, class Func>
class CBFunctionTranslator1wRet : public CBFunctor1wRet<P1, RT> {
public:
    explicit CBFunctionTranslator1wRet(Func f)
        : CBFunctor1wRet<P1, RT>(invoke, nullptr, reinterpret_cast<CBFunctorBase::PlainFunc>(f), nullptr, 0) {
    }

    static RT invoke(const CBFunctorBase& ftor, P1 p1) {
        return (reinterpret_cast<Func>(ftor.getFunc()))(p1);
    }
};

// Binds an object and a member function of its class or of a base class; a
// virtual member function dispatches on the object's dynamic class.
template <class P1, class P2, class RT, class Callee, class MemFunc>
class CBMemberTranslator2wRet : public CBFunctor2wRet<P1, P2, RT> {
public:
    static_assert(sizeof(MemFunc) <= CBFunctorBase::MEM_FUNC_SIZE,
                  "member-function pointer does not fit the functor's storage");

    CBMemberTranslator2wRet(Callee& c, const MemFunc& m)
        : CBFunctor2wRet<P1, P2, RT>(invoke, &c, nullptr, &m, sizeof(MemFunc)) {}

    static RT invoke(const CBFunctorBase& ftor, P1 p1, P2 p2) {
        Callee* callee = static_cast<Callee*>(ftor.getCallee());
        MemFunc memFunc;
        std::memcpy(&memFunc, ftor.getMemFunc(), sizeof(MemFunc));
        return (callee->*memFunc)(p1, p2);
    }
};

// The first argument is a null pointer whose type selects the functor to
// build; the result is assigned to a variable of that functor type.
template <class P1, class P2, class RT, class Callee, class TRT, class CallType, class TP1, class TP2>
inline CBMemberTranslator2wRet<P1, P2, RT, Callee, TRT (CallType::*)(TP1, TP2)> makeFunctor(
    CBFunctor2wRet<P1, P2, RT>*, Callee& c, TRT (CallType::*const& f)(TP1, TP2)) {
    typedef TRT (CallType::*MemFunc)(TP1, TP2);
    return CBMemberTranslator2wRet<P1, P2, RT, Callee, MemFunc>(c, f);
}

template <class P1, class RT, class TRT, class TP1>
inline CBFunctionTranslator1wRet<P1, RT, TRT (*)(TP1)> makeFunctor(CBFunctor1wRet<P1, RT>*, TRT (*f)(TP1)) {
    return CBFunctionTranslator1wRet<P1, RT, TRT (*)(TP1)>(f);
}

#endif
