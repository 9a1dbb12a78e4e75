// `H`, the request handler: the single entry for every HTTP request that is not
// a WebSocket upgrade (upgrades are taken by the server before any routing).
//
// Routing. GET: a private path must pass the director check, then the GET
// routes are tried by exact path, then the static files. POST: the same check,
// then the POST routes in table order (some match the path without query, some
// the whole target, so a query appended to a save makes it fall through), else
// the plain 404. OPTIONS: a private path is refused, any other path gets the
// open cross-origin answer. Every other method gets the plain 501. There is no
// request log.
//
// Adding an endpoint is one row in `standard_get_routes` or
// `standard_post_routes` (request_handler.cpp); `add_get_route` and
// `add_post_route` append rows after those.
//
// Ownership and threads: one instance serves the whole process and must outlive
// the server; each request runs on its own connection thread. The route tables
// are filled before serving and only read afterwards; the handler keeps no
// state between requests. Failures: refused requests get their reply and have
// no side effect; an exception escaping an endpoint ends only its own request
// (the connection closes without a reply).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_server.h"
#include "util/json.h"

namespace kvt {

// Body limits of the bounded JSON endpoints.
inline constexpr std::size_t SMALL_JSON_BODY_LIMIT = 4096;  // "/api/update/install", "/api/cloud/stop"
inline constexpr std::size_t JSON_BODY_LIMIT = 65536;       // ostrel ack and dismiss, other cloud operations

inline constexpr const char* DIRECTOR_AUTHORIZATION_REQUIRED_MESSAGE =
    "Director authorization is required for this operation.";
inline constexpr const char* CROSS_ORIGIN_DIRECTOR_MESSAGE = "Cross-origin Director operations are not allowed.";
inline constexpr const char* DIRECTOR_AUTHORIZATION_REQUIRED_CODE = "director_authorization_required";

// What the handler needs from the rest of the server. Every member may be left
// empty where noted; the callables must be safe from any thread.
struct HandlerDependencies {
  // The Registry's check of a director HTTP session token: true only for the
  // current director lease holder's token. Empty: every private request is refused.
  std::function<bool(const std::string& token)> director_session_authorized;
  // Asks the process to stop after the shutdown reply has been written; must
  // return at once. Empty: the shutdown endpoint replies and nothing stops.
  std::function<void()> request_process_exit;
};

// The dependencies of the running process: no director can be authorised until
// the Registry supplies its check; shutdown goes to the process control.
HandlerDependencies default_handler_dependencies();

class H;

// An endpoint serves one request completely (reply included).
using Endpoint = std::function<void(H& handler, HttpExchange& exchange)>;

enum class RouteMatch {
  exact_path,    // the path (target up to "?") equals the pattern
  path_prefix,   // the path starts with the pattern
  whole_target,  // the whole target, query included, equals the pattern
};

struct Route {
  RouteMatch match;
  std::string pattern;
  Endpoint endpoint;
};

bool route_matches(const Route& route, const HttpExchange& exchange);

// Why a bounded JSON body was refused: each endpoint maps the kind to its own
// reply (size: 413, value: 400).
enum class JsonBodyFailure { none, size, value };

struct JsonBody {
  JsonBodyFailure failure = JsonBodyFailure::none;
  std::string error;  // the refusal's message when failed
  Json value;         // the parsed object when not failed
  bool ok() const { return failure == JsonBodyFailure::none; }
};

// A Content-Length value: a whole decimal number with an optional sign and
// blanks around it; digits beyond 64 bits saturate. No value for other text.
std::optional<long long> parse_content_length(std::string_view text);

// The failure envelope: `ok` false, `error`, `code`, `revision`.
Json error_reply(std::string_view error, std::string_view code);

class H final : public HttpHandler {
 public:
  explicit H(HandlerDependencies dependencies = default_handler_dependencies());
  H(const H&) = delete;
  H& operator=(const H&) = delete;

  void handle(HttpExchange& exchange) override;

  // Appends a route after the standard ones (set-up only, before serving).
  void add_get_route(Route route) { get_routes_.push_back(std::move(route)); }
  void add_post_route(Route route) { post_routes_.push_back(std::move(route)); }

  void do_GET(HttpExchange& exchange);
  void do_POST(HttpExchange& exchange);
  void do_OPTIONS(HttpExchange& exchange);

  // Access policy of the request.
  static bool _private_director_path(const HttpExchange& exchange);
  static bool _trusted_origin(const HttpExchange& exchange);
  bool _private_director_request(const HttpExchange& exchange) const;
  // True when the request may proceed; otherwise the 403 reply has been sent.
  bool _require_private_director(HttpExchange& exchange);

  // Reads and parses a JSON object body of at most `maximum` bytes. A missing,
  // empty or oversized length is refused before any body byte is read.
  static JsonBody _read_json_limited(HttpExchange& exchange, std::size_t maximum);

  // One JSON reply: compact body with Content-Length and "no-store"; the
  // cross-origin header "*" on every path that is not private.
  static void _send_json(HttpExchange& exchange, int status, const Json& payload);

  const HandlerDependencies& dependencies() const { return dependencies_; }

 private:
  // Constant after construction.
  HandlerDependencies dependencies_;
  // Filled before serving, then only read.
  std::vector<Route> get_routes_;
  std::vector<Route> post_routes_;
};

}  // namespace kvt
