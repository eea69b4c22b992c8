// Growable byte buffer of the engine kit, in binary mode without byte
// swapping: 4-byte values are stored little-endian, nothing else is stored.
// Header-only so that the module and the host's file system share one layout.
// Storage comes from g_pMemAlloc.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/base.h"

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { Purge(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    /// Appends raw bytes at the write position. False when memory ran out
    /// (nothing appended then).
    bool Put(const void* data, std::size_t size) {
        if (size == 0) return true;
        if (!Reserve(size_ + size)) return false;
        std::memcpy(data_ + size_, data, size);
        size_ += size;
        return true;
    }
    bool AppendInt32(int32_t value) {
        uint8_t b[4];
        const uint32_t u = static_cast<uint32_t>(value);
        b[0] = static_cast<uint8_t>(u);
        b[1] = static_cast<uint8_t>(u >> 8);
        b[2] = static_cast<uint8_t>(u >> 16);
        b[3] = static_cast<uint8_t>(u >> 24);
        return Put(b, 4);
    }
    bool AppendFloat32(float value) {
        int32_t bits;
        std::memcpy(&bits, &value, 4);
        return AppendInt32(bits);
    }
    /// The next 4 bytes as a little-endian int. When fewer than 4 remain the
    /// read yields 0, the position stays, and every later read yields 0 too.
    int32_t ReadInt32() {
        if (exhausted_ || size_ - readPos_ < 4) {
            exhausted_ = true;
            return 0;
        }
        const uint8_t* p = data_ + readPos_;
        readPos_ += 4;
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    float ReadFloat32() {
        const int32_t bits = ReadInt32();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    /// Sets the read position back to the first byte.
    void SeekToStart() {
        readPos_ = 0;
        exhausted_ = false;
    }
    std::size_t Size() const { return size_; }
    std::size_t ReadPosition() const { return readPos_; }
    std::size_t Remaining() const { return exhausted_ ? 0 : size_ - readPos_; }
    const uint8_t* Data() const { return data_; }
    /// Empties the buffer and keeps its storage for what is put next.
    void Clear() {
        size_ = readPos_ = 0;
        exhausted_ = false;
    }
    /// Releases the storage; the buffer is empty afterwards.
    void Purge() {
        if (data_) g_pMemAlloc->Free(data_);
        data_ = nullptr;
        size_ = capacity_ = readPos_ = 0;
        exhausted_ = false;
    }

private:
    bool Reserve(std::size_t need) {
        if (need <= capacity_) return true;
        std::size_t grown = capacity_ ? capacity_ * 2 : 64;
        while (grown < need) grown *= 2;
        void* block = g_pMemAlloc->Realloc(data_, grown);
        if (!block) return false;
        data_ = static_cast<uint8_t*>(block);
        capacity_ = grown;
        return true;
    }

    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t readPos_ = 0;
    bool exhausted_ = false;
};
