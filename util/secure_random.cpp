/*
 * Draws bytes from OpenSSL's RAND_bytes and writes them as lower-case hex, aborting if the source
 * fails.
 */
#include "util/secure_random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace kvt {

std::string secure_random_hex_bytes(std::size_t byte_count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> bytes(byte_count);
  if (byte_count > 0 && RAND_bytes(bytes.data(), static_cast<int>(byte_count)) != 1) std::abort();
  std::string out;
  out.reserve(byte_count * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string secure_random_hex_digits(std::size_t digit_count) {
  // Rounds up to whole bytes and cuts the surplus digit: 5 digits draws 3 bytes, which give 6
  // digits, kept to 5.
  std::string hex = secure_random_hex_bytes((digit_count + 1) / 2);
  hex.resize(digit_count);
  return hex;
}

}  // namespace kvt
