// Little-endian integers read out of a byte buffer, as the legacy workbook
// container and its records store them. A read that does not fit in the buffer
// gives 0, so a truncated file can never read past its end. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvt {

inline std::uint16_t u16_at(std::string_view data, std::size_t at) {
  if (at + 2 > data.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    (static_cast<unsigned char>(data[at + 1]) << 8));
}

inline std::uint32_t u32_at(std::string_view data, std::size_t at) {
  if (at + 4 > data.size()) return 0;
  return static_cast<std::uint32_t>(u16_at(data, at)) | (static_cast<std::uint32_t>(u16_at(data, at + 2)) << 16);
}

}  // namespace kvt
