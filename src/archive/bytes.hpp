// The byte-level helpers every reader of outside data shares: little-endian
// reads and writes, arithmetic on sizes and offsets that says when it
// overflows, and upper-casing that touches ASCII a-z only (so every byte of a
// multi-byte character is left as it is). Header-only, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace archive {

// Little-endian values at `p`; the caller has checked that the bytes are there.
inline std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t ReadLe64(const std::uint8_t* p) {
  return ReadLe32(p) | static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32;
}

// The same at `offset` in `bytes`; the caller has checked the bounds.
inline std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadLe16(bytes.data() + offset);
}
inline std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadLe32(bytes.data() + offset);
}
inline std::uint64_t ReadLe64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadLe64(bytes.data() + offset);
}

// A big-endian 32-bit value at `p` (PNG's byte order); the caller has checked
// that the bytes are there.
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
inline std::uint32_t ReadBe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadBe32(bytes.data() + offset);
}

inline void WriteLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  WriteLe16(p, static_cast<std::uint16_t>(v));
  WriteLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void WriteLe64(std::uint8_t* p, std::uint64_t v) {
  WriteLe32(p, static_cast<std::uint32_t>(v));
  WriteLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// a + b and a * b into `out`; false (and `out` unspecified) on overflow.
template <typename T>
requires std::is_integral_v<T>
inline bool CheckedAdd(T a, T b, T& out) { return !__builtin_add_overflow(a, b, &out); }
template <typename T>
requires std::is_integral_v<T>
inline bool CheckedMul(T a, T b, T& out) { return !__builtin_mul_overflow(a, b, &out); }

// 'a'..'z' to 'A'..'Z'; every other byte unchanged.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr std::uint8_t UpperAscii(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c;
}

}  // namespace archive
