// Decoding of CSV bytes into UTF-8 text.
//
// Spreadsheet programs on Windows save CSV as UTF-8 (often with a byte-order mark)
// or in the Windows-1252 code page; the decoders are tried in the order UTF-8 with an
// optional leading byte-order mark (dropped), Windows-1252, ISO-8859-1. Windows-1252
// leaves five bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) undefined; text holding any of
// them is read as ISO-8859-1, which accepts every byte. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvt {

enum class TextEncoding { utf8_with_bom, utf8, windows_1252, iso_8859_1 };

struct DecodedText {
  std::string text;  // UTF-8
  TextEncoding encoding = TextEncoding::utf8;
};

// The first decoding that succeeds. Never fails in practice (ISO-8859-1 takes any
// byte); the optional stays for the contract "Could not decode CSV file.".
std::optional<DecodedText> decode_csv_bytes(std::string_view bytes);

// Windows-1252 to UTF-8; no value when an undefined byte occurs.
std::optional<std::string> decode_windows_1252(std::string_view bytes);

// ISO-8859-1 to UTF-8 (every byte is the code point of the same value).
std::string decode_iso_8859_1(std::string_view bytes);

}  // namespace kvt
