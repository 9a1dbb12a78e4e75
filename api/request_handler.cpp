/*
 * Routes each request by method: do_GET and do_POST first run the private-path check, then search
 * their route table in order with route_matches and take the first matching row. A refused check
 * has already sent its 403 when it returns false, so those methods simply return. A GET that
 * matches no row goes to the static file server, and an unmatched POST gets 404. The private check
 * joins the origin rule of access_policy to the session-token callable held in the dependencies.
 * The body reader and JSON writer are static, so endpoint files call them without the instance.
 */
#include "api/request_handler.h"

#include <limits>

#include "api/access_policy.h"
#include "api/roster_endpoints.h"
#include "api/service_endpoints.h"
#include "api/static_files.h"
#include "core/banner.h"
#include "core/constants.h"
#include "core/process_control.h"
#include "core/runtime_settings.h"
#include "platform/platform.h"
#include "util/json_text.h"
#include "util/text.h"

namespace kvt {

namespace {

// GET endpoints, tried by exact path after the director check and before the static files.
std::vector<Route> standard_get_routes() {
  // Each pattern here is an exact path, so a query string does not stop a match:
  // "/api/version?x=1" still reaches send_version.
  return {
      {RouteMatch::exact_path, "/api/version", send_version},
      {RouteMatch::exact_path, "/api/network-info", send_network_info},
      {RouteMatch::exact_path, "/__shutdown", send_shutdown},
      {RouteMatch::exact_path, "/api/ostrel/pending", get_ostrel_pending},
  };
}

// POST endpoints, tried in this order after the director check: first
// "/api/update/install", "/api/ostrel/ack", "/api/ostrel/dismiss" (exact_path)
// and "/api/cloud/" (path_prefix); then the save, result recovery, full event
// backup, backup import and roster import targets (whole_target).
std::vector<Route> standard_post_routes() {
  // The roster import row matches the whole target, so "/api/import-roster?x" finds no row and
  // gets 404.
  return {
      {RouteMatch::exact_path, "/api/ostrel/ack", post_ostrel_ack},
      {RouteMatch::exact_path, "/api/ostrel/dismiss", post_ostrel_dismiss},
      {RouteMatch::whole_target, "/api/import-roster", post_import_roster},
  };
}

const Route* find_route(const std::vector<Route>& routes, const HttpExchange& exchange) {
  for (const Route& route : routes) {
    if (route_matches(route, exchange)) return &route;
  }
  return nullptr;
}

}  // namespace

HandlerDependencies default_handler_dependencies() {
  HandlerDependencies dependencies;
  dependencies.request_process_exit = [] { request_process_exit(); };
  return dependencies;
}

bool route_matches(const Route& route, const HttpExchange& exchange) {
  switch (route.match) {
    case RouteMatch::exact_path: return exchange.path() == route.pattern;
    case RouteMatch::path_prefix: return exchange.path().starts_with(route.pattern);
    case RouteMatch::whole_target: return exchange.target() == route.pattern;
  }
  return false;
}

// Digit strings beyond 64 bits saturate instead of failing, so callers refuse them as over their
// limit.
std::optional<long long> parse_content_length(std::string_view text) { return parse_whole_number_saturating(text); }

Json error_reply(std::string_view error, std::string_view code) {
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = error;
  reply["code"] = code;
  reply["revision"] = REVISION;
  return reply;
}

H::H(HandlerDependencies dependencies)
    : dependencies_(std::move(dependencies)),
      get_routes_(standard_get_routes()),
      post_routes_(standard_post_routes()) {}

void H::handle(HttpExchange& exchange) {
  const std::string& method = exchange.method();
  if (method == "GET") {
    do_GET(exchange);
  } else if (method == "POST") {
    do_POST(exchange);
  } else if (method == "OPTIONS") {
    do_OPTIONS(exchange);
  } else {
    exchange.send_error(501, "Unsupported method ('" + method + "')");
  }
}

void H::do_GET(HttpExchange& exchange) {
  if (_private_director_path(exchange) && !_require_private_director(exchange)) return;
  if (const Route* route = find_route(get_routes_, exchange)) {
    route->endpoint(*this, exchange);
    return;
  }
  serve_static_file(exchange, static_folders_of(runtime()));
}

void H::do_POST(HttpExchange& exchange) {
  if (_private_director_path(exchange) && !_require_private_director(exchange)) return;
  if (const Route* route = find_route(post_routes_, exchange)) {
    route->endpoint(*this, exchange);
    return;
  }
  exchange.send_error(404);
}

void H::do_OPTIONS(HttpExchange& exchange) {
  if (_private_director_path(exchange)) {
    // A preflight for a private path is refused with the cross-origin message, so a browser page
    // from another origin does not go on to send its non-simple request.
    _send_json(exchange, 403, error_reply(CROSS_ORIGIN_DIRECTOR_MESSAGE, DIRECTOR_AUTHORIZATION_REQUIRED_CODE));
    return;
  }
  exchange.send_head(200, {{"Access-Control-Allow-Origin", "*"},
                           {"Access-Control-Allow-Methods", "GET,POST,OPTIONS"},
                           {"Access-Control-Allow-Headers", "Content-Type"}});
}

bool H::_private_director_path(const HttpExchange& exchange) { return is_private_director_path(exchange.path()); }

bool H::_trusted_origin(const HttpExchange& exchange) {
  const auto origin = exchange.header("Origin");
  if (!origin || trim_view(*origin).empty()) return true;
  // The port is read at request time, so the origin must name the current active port.
  return is_trusted_origin(*origin, active_port().load(), get_ip(), platform::host_name());
}

bool H::_private_director_request(const HttpExchange& exchange) const {
  if (!_trusted_origin(exchange)) return false;
  // The origin is checked first; a missing session header reaches the callable as an empty token.
  if (!dependencies_.director_session_authorized) return false;
  return dependencies_.director_session_authorized(exchange.header(DIRECTOR_SESSION_HEADER).value_or(""));
}

bool H::_require_private_director(HttpExchange& exchange) {
  if (_private_director_request(exchange)) return true;
  _send_json(exchange, 403,
             error_reply(DIRECTOR_AUTHORIZATION_REQUIRED_MESSAGE, DIRECTOR_AUTHORIZATION_REQUIRED_CODE));
  return false;
}

JsonBody H::_read_json_limited(HttpExchange& exchange, std::size_t maximum) {
  const auto declared = exchange.header("Content-Length");
  // A missing Content-Length counts as 0, which the next check refuses as a size failure.
  const auto length = declared ? parse_content_length(*declared) : std::optional<long long>(0);
  if (!length) return {JsonBodyFailure::value, "Invalid Content-Length", {}};
  // Example with maximum 4096: "5000" and "-1" are size failures and "12abc" a value failure; only
  // 1 to 4096 goes on to read the body.
  if (*length <= 0 || static_cast<unsigned long long>(*length) > maximum) {
    return {JsonBodyFailure::size, "Request body size is invalid", {}};
  }
  // Reads exactly the declared length; a body shorter than declared is a value failure.
  const auto body = exchange.read_body(static_cast<std::size_t>(*length));
  if (!body) return {JsonBodyFailure::value, "Request body ended early", {}};
  Json value;
  try {
    value = parse_json_strict(*body);
  } catch (const JsonParseError& error) {
    return {JsonBodyFailure::value, error.what(), {}};
  }
  // Arrays, strings and numbers parse but are refused here, so every successful result holds an
  // object.
  if (!value.is_object()) return {JsonBodyFailure::value, "JSON body must be an object", {}};
  return {JsonBodyFailure::none, {}, std::move(value)};
}

void H::_send_json(HttpExchange& exchange, int status, const Json& payload) {
  const std::string body = json_compact(payload);
  HttpHeaders headers{{"Content-Type", "application/json"},
                      {"Content-Length", std::to_string(body.size())},
                      {"Cache-Control", "no-store"}};
  // Replies on private paths omit the open cross-origin header, so scripts of other origins cannot
  // read them.
  if (!_private_director_path(exchange)) headers.emplace_back("Access-Control-Allow-Origin", "*");
  exchange.send_head(status, headers);
  exchange.write(body);
}

}  // namespace kvt
