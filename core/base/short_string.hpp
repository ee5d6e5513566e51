// A string of 16 bytes: up to 15 bytes are kept inline, longer ones on the heap.
//
// A million records hold five strings each; std::string's 32 bytes would make them most of the
// table's memory, and identifiers and selected haplotypes are nearly always short.
#pragma once

#include "bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace quelmar {

class ShortString {
public:
    ShortString() noexcept { bytes_[kFlag] = 0; }
    ShortString(std::string_view s) : ShortString() { assign(s); }
    ShortString(const ShortString& o) : ShortString() { assign(o.view()); }
    ShortString(ShortString&& o) noexcept {
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.bytes_[kFlag] = 0;
    }
    ShortString& operator=(const ShortString& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    ShortString& operator=(ShortString&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(bytes_, o.bytes_, sizeof bytes_);
            o.bytes_[kFlag] = 0;
        }
        return *this;
    }
    ShortString& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    ~ShortString() { release(); }

    void assign(std::string_view s) {
        if (s.size() <= kInline && !heap()) {
            // put_bytes loads every byte before it stores one, so `s` may lie in these bytes.
            put_bytes(reinterpret_cast<char*>(bytes_), s.data(), s.size());
            bytes_[kFlag] = static_cast<unsigned char>(s.size());
            return;
        }
        if (s.size() <= kInline) {
            // `s` may point into this string's own heap block: copy it out before releasing.
            const std::size_t n = s.size();
            char tmp[kInline];
            put_bytes(tmp, s.data(), n);
            release();
            put_bytes(reinterpret_cast<char*>(bytes_), tmp, n);
            bytes_[kFlag] = static_cast<unsigned char>(n);
            return;
        }
        char* p = new char[s.size()];
        std::memcpy(p, s.data(), s.size());
        release();
        std::memcpy(bytes_, &p, sizeof p);
        std::uint64_t n = s.size();
        for (std::size_t i = 0; i < kSizeBytes; ++i, n >>= 8)
            bytes_[sizeof p + i] = static_cast<unsigned char>(n);
        bytes_[kFlag] = kHeap;
    }
    void clear() { assign({}); }

    std::size_t size() const {
        if (!heap()) return bytes_[kFlag];
        std::uint64_t n = 0;
        for (std::size_t i = kSizeBytes; i-- > 0;) n = (n << 8) | bytes_[sizeof(char*) + i];
        return static_cast<std::size_t>(n);
    }
    bool empty() const { return size() == 0; }
    const char* data() const {
        if (!heap()) return reinterpret_cast<const char*>(bytes_);
        const char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    std::string_view view() const { return {data(), size()}; }
    operator std::string_view() const { return view(); }

    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& os, const ShortString& s) {
        return os << s.view();
    }

private:
    static constexpr std::size_t kInline = 15;
    static constexpr std::size_t kFlag = 15;
    static constexpr std::size_t kSizeBytes = 7;
    static constexpr unsigned char kHeap = 0x80;
    static_assert(sizeof(char*) + kSizeBytes == kFlag, "pointer, size and flag fill 16 bytes");

    bool heap() const { return bytes_[kFlag] == kHeap; }
    void release() {
        if (heap()) delete[] data();
        bytes_[kFlag] = 0;
    }

    alignas(8) unsigned char bytes_[16];
};

}  // namespace quelmar
