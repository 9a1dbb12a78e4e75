/*
 * Derives a lock key from a folder path and names the guard's lock file with it. The resolved path
 * is lower-cased per code point and hashed with SHA-256, so spellings of one folder that differ
 * only in letter case or links share a key. The guard only forwards acquire and release to its
 * platform lock.
 */
#include "core/single_instance.h"

#include <openssl/sha.h>
#include <utf8proc.h>

namespace kvt {

namespace {

// Maps each code point through utf8proc's simple lower-case mapping; four bytes hold any encoded
// code point.
std::string unicode_lower(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes + pos, size - pos, &code_point);
    if (used <= 0) {
      // A byte that is not UTF-8 becomes the replacement character.
      out += "\xEF\xBF\xBD";
      ++pos;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    pos += used;
  }
  return out;
}

}  // namespace

std::string single_instance_key(const std::filesystem::path& identity_path) {
  std::error_code ec;
  // weakly_canonical resolves links and dot segments of the part that exists; on failure only the
  // absolute path is used.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(identity_path), ec);
  if (ec) resolved = std::filesystem::absolute(identity_path);
  const std::string lowered = unicode_lower(resolved.string());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Twelve digest bytes give 24 hex digits, high nibble first: a byte 0xA7 becomes "a7".
  for (int i = 0; i < 12; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0x0f]);
  }
  return key;
}

SingleInstanceGuard::SingleInstanceGuard(const std::filesystem::path& identity_path)
    : folder_(identity_path), key_(single_instance_key(identity_path)) {}

std::filesystem::path SingleInstanceGuard::lock_file_path() const {
  return folder_ / (".korvane-instance-" + key_ + ".lock");
}

bool SingleInstanceGuard::acquire() { return lock_file_.try_lock(lock_file_path()); }

void SingleInstanceGuard::release() { lock_file_.unlock(); }

}  // namespace kvt
