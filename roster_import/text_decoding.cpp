/*
 * Turns CSV bytes into UTF-8 text by trying decoders in turn. Bytes that already form valid UTF-8
 * are kept, with a leading byte-order mark cut off. Otherwise each byte is mapped through
 * Windows-1252, and if that meets an undefined byte the whole input is read again as ISO-8859-1.
 * Both single-byte decoders pass each code point to one helper that writes it as UTF-8.
 */
#include "roster_import/text_decoding.h"

#include <array>

#include "roster_import/value_text.h"

namespace kvt {

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 marks an undefined byte.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH_CONTROL = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Every value reaching here is below 0x10000, so one to three bytes suffice; e.g. 0xE9 is at least
// 0x80 and below 0x800, giving 0xC0|3 = 0xC3 then 0x80|0x29 = 0xA9.
void append_bmp_utf8(std::string& out, char16_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> decode_windows_1252(std::string_view bytes) {
  std::string out;
  // Reserves an eighth extra for bytes that grow to two or three UTF-8 bytes; the string still
  // grows past this when needed.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    char16_t cp = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      cp = WINDOWS_1252_HIGH_CONTROL[byte - 0x80];
      // One undefined byte rejects the whole input, so the caller falls back to ISO-8859-1 instead
      // of mixing decodings.
      if (cp == 0) return std::nullopt;
    }
    append_bmp_utf8(out, cp);
  }
  return out;
}

std::string decode_iso_8859_1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) append_bmp_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::optional<DecodedText> decode_csv_bytes(std::string_view bytes) {
  // Input that is pure ASCII is also valid UTF-8, so it is reported as utf8.
  if (is_valid_utf8(bytes)) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      return DecodedText{std::string(bytes.substr(3)), TextEncoding::utf8_with_bom};
    }
    return DecodedText{std::string(bytes), TextEncoding::utf8};
  }
  if (auto text = decode_windows_1252(bytes)) return DecodedText{std::move(*text), TextEncoding::windows_1252};
  return DecodedText{decode_iso_8859_1(bytes), TextEncoding::iso_8859_1};
}

}  // namespace kvt
