// Array implementation of the indexed list, its forward iterator and the
// list types the front end uses.
#ifndef KSQ_ARRAY_LIST_H
#define KSQ_ARRAY_LIST_H

#include <algorithm>
#include <string>

#include "List.h"
#include "ksq_types.h"

// Storage grows in steps of 4 elements. The capacity is 8-bit: the last step
// is cut at 255, and a list holding 255 elements refuses further elements
// instead of wrapping its capacity. A failed allocation refuses the element too.
template <class T>
class ArrayList : public List<T> {
public:
    enum { GROWTH_STEP = 4, MAX_CAPACITY = 255 };

    explicit ArrayList(U8 size);
    ArrayList(const ArrayList& other);
    // Copies the elements of other into storage of its own capacity and
    // releases the previous storage: the two lists never share storage, so
    // neither can release it twice. Assigning a fresh list of capacity 0
    // empties the target and leaves it without storage.
    ArrayList& operator=(const ArrayList& other);
    ~ArrayList() override { delete[] listPtr_; }

    // An index at or beyond the count yields a value-initialised T (none for
    // pointers, 0 for numbers).
    T get(U8 index) const override;
    void add(T data) override;
    // Appends unless unique is true and an equal element is already stored
    // (pointers are compared, not what they point to).
    void add(T data, bool unique);
    // Whether an element equal to data is stored at an index first..last;
    // last is clamped to the last element.
    bool hasdup(T data, U8 first, U8 last) const;
    void sort(int (*cmp)(T*, T*)) override;
    // Moves the elements after index one place down; the capacity never shrinks.
    void remove(U8 index) override;

private:
    [[nodiscard]] bool grow();
    [[nodiscard]] bool copyFrom(const ArrayList& other);

    T* listPtr_;  // size_ elements, or none when the capacity is 0
};

template <class T>
ArrayList<T>::ArrayList(U8 size) : List<T>(size), listPtr_(nullptr) {
    if (size != 0) listPtr_ = new T[size]();
    if (!listPtr_) this->setSize(0);
}

template <class T>
ArrayList<T>::ArrayList(const ArrayList& other) : List<T>(0), listPtr_(nullptr) {
    (void)copyFrom(other);
}

template <class T>
ArrayList<T>& ArrayList<T>::operator=(const ArrayList& other) {
    if (this != &other) {
        delete[] listPtr_;
        listPtr_ = nullptr;
        this->count_ = 0;
        this->setSize(0);
        (void)copyFrom(other);
    }
    return *this;
}

template <class T>
bool ArrayList<T>::copyFrom(const ArrayList& other) {
    if (other.size_ == 0) return true;
    T* storage = new T[other.size_]();
    if (!storage) return false;
    std::copy(other.listPtr_, other.listPtr_ + other.count_, storage);
    listPtr_ = storage;
    this->setSize(other.size_);
    this->count_ = other.count_;
    return true;
}

template <class T>
T ArrayList<T>::get(U8 index) const {
    return index < this->count_ ? listPtr_[index] : T();
}

template <class T>
bool ArrayList<T>::grow() {
    if (this->size_ >= MAX_CAPACITY) return false;
    unsigned next = this->size_ + GROWTH_STEP;
    if (next > MAX_CAPACITY) next = MAX_CAPACITY;
    T* storage = new T[next]();
    if (!storage) return false;
    std::copy(listPtr_, listPtr_ + this->count_, storage);
    delete[] listPtr_;
    listPtr_ = storage;
    this->setSize(static_cast<U8>(next));
    return true;
}

template <class T>
void ArrayList<T>::add(T data) {
    if (this->count_ >= this->size_ && !grow()) return;
    listPtr_[this->count_++] = data;
}

template <class T>
void ArrayList<T>::add(T data, bool unique) {
    if (unique && hasdup(data, 0, static_cast<U8>(this->count_ - 1))) return;
    add(data);
}

template <class T>
bool ArrayList<T>::hasdup(T data, U8 first, U8 last) const {
    if (first >= this->count_ || last < first) return false;
    if (last >= this->count_) last = static_cast<U8>(this->count_ - 1);
    for (unsigned i = first; i <= last; ++i) {
        if (get(static_cast<U8>(i)) == data) return true;
    }
    return false;
}

template <class T>
void ArrayList<T>::sort(int (*cmp)(T*, T*)) {
    if (this->count_ < 2) return;
    std::sort(listPtr_, listPtr_ + this->count_, [cmp](const T& a, const T& b) {
        T left = a;
        T right = b;
        return cmp(&left, &right) < 0;
    });
}

template <class T>
void ArrayList<T>::remove(U8 index) {
    if (index >= this->count_) return;
    std::copy(listPtr_ + index + 1, listPtr_ + this->count_, listPtr_ + index);
    --this->count_;
}

// Walks a list forwards from a start index; the index is 8-bit like the count.
template <class T>
class ArrayListIterator {
public:
    ArrayListIterator(List<T>* list, U8 startIndex) : listPtr_(list), currentIndex_(startIndex) {}
    virtual ~ArrayListIterator() {}

    void first() { currentIndex_ = 0; }
    void next() { currentIndex_ = static_cast<U8>(currentIndex_ + 1); }
    bool isDone() const { return currentIndex_ >= listPtr_->getCount(); }
    T getCurrentItem() const { return listPtr_->get(currentIndex_); }
    U8 getCurrentIndex() const { return currentIndex_; }

private:
    List<T>* listPtr_;  // not owned
    U8 currentIndex_;
};

class Token;
class KsqCliParsedObject;

typedef ArrayList<Token*> TokenList;
typedef ArrayListIterator<Token*> TokenListIterator;
typedef ArrayList<U16> TokenIdList;
typedef ArrayList<KsqCliParsedObject*> ParsedObjectList;
typedef ArrayList<std::string*> devList;
typedef ArrayList<std::string*> devSizeList;

#endif
