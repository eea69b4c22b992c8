// Growable array of the engine kit: appends at the end, removes by shifting
// the later entries down (order kept). Storage from g_pMemAlloc. Only for
// trivially copyable element types (node references, records of plain data).
//
// Running out of memory, the module's one policy: a refused allocation is a
// std::bad_alloc wherever it happens in the module (this array, the standard
// containers, plain new; a null from an allocator that reports by null, such
// as the k-d tree's, is turned into one at once). Nothing in the module ends
// the process for it. Where the exception is caught:
//  - at the script-facing edge (GuardedCall): the script error "out of
//    memory", after the grid was left as it was (an edit reserves what it
//    needs before it changes anything, so it either completes or changes
//    nothing);
//  - in a worker's run: the job ends as failed and is still delivered (a
//    path search's callback gets what "no path" gives, a route's reason is
//    "out of memory", a generation run ends without a grid) and one console
//    line says so. A callback is never dropped without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/base.h"

template <typename T>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>, "GrowableArray holds plain data only");

public:
    GrowableArray() = default;
    ~GrowableArray() { Purge(); }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;

    std::size_t Count() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    /// Entries the storage holds room for (for memory figures).
    std::size_t Capacity() const { return capacity_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

    /// Makes room for `capacity` entries. Throws std::bad_alloc when the
    /// allocator refuses (or the size overflows); the entries held are then
    /// untouched.
    void EnsureCapacity(std::size_t capacity) {
        if (capacity <= capacity_) return;
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = g_pMemAlloc->Realloc(data_, capacity * sizeof(T));
        if (!block) throw std::bad_alloc();
        data_ = static_cast<T*>(block);
        capacity_ = capacity;
    }
    /// Makes room for `more` entries beyond those held, growing as an append
    /// does, so that the next `more` appends cannot be refused.
    void EnsureRoom(std::size_t more) {
        if (capacity_ - count_ >= more) return;
        if (more > SIZE_MAX / 2 - count_) throw std::bad_alloc();
        std::size_t grown = capacity_ ? capacity_ : 4;
        while (grown < count_ + more) grown *= 2;
        EnsureCapacity(grown);
    }
    /// Appends `value`; returns its index.
    std::size_t AddToTail(const T& value) {
        if (count_ == capacity_) EnsureCapacity(capacity_ ? capacity_ * 2 : 4);
        data_[count_] = value;
        return count_++;
    }
    /// Inserts at the front, shifting the others up.
    void AddToHead(const T& value) {
        if (count_ == capacity_) EnsureCapacity(capacity_ ? capacity_ * 2 : 4);
        std::memmove(static_cast<void*>(data_ + 1), data_, count_ * sizeof(T));
        data_[0] = value;
        ++count_;
    }
    /// Removes entry `i`, shifting the later entries down by one.
    void Remove(std::size_t i) {
        std::memmove(static_cast<void*>(data_ + i), data_ + i + 1, (count_ - i - 1) * sizeof(T));
        --count_;
    }
    /// Count to zero; capacity kept.
    void RemoveAll() { count_ = 0; }
    /// Frees the storage.
    void Purge() {
        if (data_) g_pMemAlloc->Free(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};
