/*
 * Walks the query with string_views, copying only what is stored: "/p?a=1&b&a=2" yields a mapped
 * to "2", and "?=x" stores an empty name.
 */
#include "net/http_query.h"

namespace kvt {

QueryValues parse_query(std::string_view target) {
  QueryValues values;
  const auto start = target.find('?');
  if (start == std::string_view::npos) return values;
  std::string_view query = target.substr(start + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    const auto end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos) {
      values[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    // Skips the piece and its "&", so "a=1&" ends with an empty piece that is ignored.
    query.remove_prefix(end + 1);
  }
  return values;
}

}  // namespace kvt
