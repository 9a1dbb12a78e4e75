// Tokens and suffixes from the operating system's secure random source (OpenSSL).
// Thread-safe. A failing random source is a fatal programming-environment error
// and aborts rather than hand out a predictable token.
#pragma once

#include <cstddef>
#include <string>

namespace kvt {

// `byte_count` random bytes written as lower-case hexadecimal (2 digits per byte).
std::string secure_random_hex_bytes(std::size_t byte_count);

// Exactly `digit_count` lower-case hexadecimal digits.
std::string secure_random_hex_digits(std::size_t digit_count);

}  // namespace kvt
