// Little-endian loads and stores for unaligned bytes. Every record of the file
// format is read and written through these, field by field; nothing casts a
// pointer into a buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvo {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// Defined only when the compiler reports a big-endian host; otherwise every host_to_le below
// returns its argument, so loads and stores cost a plain copy.
#define KORVO_HOST_BIG_ENDIAN 1
#endif

// A byte swap is its own inverse, so the same function turns host order into file order on stores
// and file order back into host order on loads.
inline uint16_t host_to_le(uint16_t v) {
#ifdef KORVO_HOST_BIG_ENDIAN
  return __builtin_bswap16(v);
#else
  return v;
#endif
}
inline uint32_t host_to_le(uint32_t v) {
#ifdef KORVO_HOST_BIG_ENDIAN
  return __builtin_bswap32(v);
#else
  return v;
#endif
}
inline uint64_t host_to_le(uint64_t v) {
#ifdef KORVO_HOST_BIG_ENDIAN
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

inline uint8_t load_u8(const uint8_t* p) { return p[0]; }
inline uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  // Copying through memcpy reads the bytes at any alignment and never reads a buffer through a
  // pointer of another type.
  std::memcpy(&v, p, sizeof v);
  return host_to_le(v);
}
inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return host_to_le(v);
}
inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return host_to_le(v);
}
// The cast keeps the bit pattern, so the bytes FF FF FF FF load as -1.
inline int32_t load_i32(const uint8_t* p) { return static_cast<int32_t>(load_u32(p)); }
inline int64_t load_i64(const uint8_t* p) { return static_cast<int64_t>(load_u64(p)); }

inline void store_u8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void store_u16(uint8_t* p, uint16_t v) {
  v = host_to_le(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  v = host_to_le(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_u64(uint8_t* p, uint64_t v) {
  v = host_to_le(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_i64(uint8_t* p, int64_t v) { store_u64(p, static_cast<uint64_t>(v)); }

// Appending to a growing image.
inline void append_bytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  // With size 0 nothing is inserted and data is never offset, so a null pointer with a zero size
  // is accepted.
  if (size == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}
inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  // The value is laid out little-endian in a local buffer first, so the vector gains exactly the
  // bytes store_u32 would write in place.
  uint8_t b[4];
  store_u32(b, v);
  append_bytes(out, b, sizeof b);
}
inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  store_u64(b, v);
  append_bytes(out, b, sizeof b);
}
// Going through uint64_t writes a negative value as its two's-complement bits, which load_i64
// reads back unchanged.
inline void append_i64(std::vector<uint8_t>& out, int64_t v) {
  append_u64(out, static_cast<uint64_t>(v));
}

}  // namespace korvo
