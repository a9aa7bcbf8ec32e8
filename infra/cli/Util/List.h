// The front end's abstract indexed list: element values at indexes 0 to count - 1.
#ifndef KSQ_LIST_H
#define KSQ_LIST_H

#include "ksq_types.h"

// Counts and indexes are 8-bit, so a list never holds more than 255 elements.
// A list stores element values only; a list of pointers never creates or
// destroys the objects they point to.
template <class T>
class List {
public:
    explicit List(U8 size) : count_(0), size_(size) {}
    virtual ~List() {}

    // No range check: callers pass an index below getCount().
    virtual T get(U8 index) const = 0;
    virtual void add(T data) = 0;
    // cmp receives pointers to two elements; negative, zero or positive.
    virtual void sort(int (*cmp)(T*, T*)) = 0;
    virtual void remove(U8 index) = 0;

    U8 getCount() const { return count_; }
    U8 getSize() const { return size_; }

protected:
    // Only an implementation may change the capacity: it alone knows how much
    // storage stands behind it.
    void setSize(U8 size) { size_ = size; }

    U8 count_;  // elements stored
    U8 size_;   // capacity of the storage
};

// Destroys the object behind every element of a list of pointers, first to
// last: for the owner of the elements, which then destroys or empties the
// list itself (the list keeps its count and its now dangling elements).
template <class T>
void deleteElements(const List<T*>& list) {
    for (U8 i = 0; i < list.getCount(); ++i) delete list.get(i);
}

#endif
