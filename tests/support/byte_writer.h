/*
 * Appends to one growing vector, in call order. The appending methods return the writer itself, so
 * calls chain, and the finished bytes are taken from data.
 */
#pragma once

// Builds little-endian byte strings for hand-made inputs of the format readers.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace ulmaro::test {

struct byte_writer {
    std::vector<std::uint8_t> data;

    // Copies the value's bytes as they lie in memory, so the output is little-endian only on a
    // little-endian host. The type sets the width: put(1) writes four bytes, u8(1) one.
    template <typename T>
    byte_writer &put(T value) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        data.insert(data.end(), raw, raw + sizeof(T));
        return *this;
    }
    byte_writer &u8(std::uint8_t v) { return put(v); }
    byte_writer &u16(std::uint16_t v) { return put(v); }
    byte_writer &s16(std::int16_t v) { return put(v); }
    byte_writer &u32(std::uint32_t v) { return put(v); }
    byte_writer &s32(std::int32_t v) { return put(v); }
    byte_writer &f32(float v) { return put(v); }
    byte_writer &bytes(std::initializer_list<std::uint8_t> list) {
        data.insert(data.end(), list.begin(), list.end());
        return *this;
    }
    byte_writer &bytes(const std::vector<std::uint8_t> &more) {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
    // Adds neither a length nor a terminating zero.
    byte_writer &text(const std::string &s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    // UTF-16LE code units of ASCII text.
    byte_writer &text16(const std::string &s) {
        for (const char c : s) {
            // The cast keeps a negative char from being sign-extended; 'A' becomes 41 00.
            u16(static_cast<std::uint8_t>(c));
        }
        return *this;
    }
    byte_writer &zeros(std::size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
    std::size_t size() const { return data.size(); }
};

} // namespace ulmaro::test
