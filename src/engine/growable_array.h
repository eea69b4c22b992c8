// Growable array of the engine kit: appends at the end, removes by shifting
// the later entries down (order kept). Storage from g_pMemAlloc. Only for
// trivially copyable element types (node references, records of plain data).
#pragma once

#include <cstddef>
#include <cstring>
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

    /// Makes room for `capacity` entries. Ends the process (Error) when the
    /// allocator refuses, as the engine kit does.
    void EnsureCapacity(std::size_t capacity) {
        if (capacity <= capacity_) return;
        void* block = g_pMemAlloc->Realloc(data_, capacity * sizeof(T));
        if (!block) Error("GrowableArray: out of memory\n");
        data_ = static_cast<T*>(block);
        capacity_ = capacity;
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
