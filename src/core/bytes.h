// Fixed-width integers read from byte buffers in a stated byte order, whatever the host's: the
// network and table files are little endian, the tables' code streams big endian. On a host of the
// same order each read is one unaligned load.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t read_le16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return std::endian::native == std::endian::little ? v : __builtin_bswap16(v);
}
inline uint32_t read_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}
inline uint32_t read_be32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
}
inline uint64_t read_be64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::big ? v : __builtin_bswap64(v);
}
