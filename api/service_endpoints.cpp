/*
 * Writes the open service replies: version and network details for any device, and the shutdown
 * answer, each as a 200 plain JSON body through one shared writer.
 */
#include "api/service_endpoints.h"

#include <string>

#include "api/access_policy.h"
#include "core/banner.h"
#include "core/constants.h"
#include "core/runtime_settings.h"
#include "util/json_text.h"

namespace kvt {

namespace {

void write_open_plain_json(HttpExchange& exchange, const Json& body) {
  exchange.send_head(200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}});
  exchange.write(json_plain(body));
}

}  // namespace

void send_version(H&, HttpExchange& exchange) {
  const RuntimeSettings& settings = runtime();
  Json body = Json::object();
  body["ok"] = true;
  body["revision"] = REVISION;
  body["buildFingerprint"] = build_fingerprint();
  body["portableMode"] = settings.PORTABLE_MODE;
  body["dataMode"] = settings.DATA_MODE_LABEL;
  write_open_plain_json(exchange, body);
}

void send_network_info(H&, HttpExchange& exchange) {
  const std::string ip = get_ip();
  const int port = active_port().load();
  const std::string host = ip + ":" + std::to_string(port);
  Json body = Json::object();
  body["ip"] = ip;
  body["port"] = port;
  body["director_url"] = "http://" + host + "/";
  body["scorer_url"] = "http://" + host + "/scoring.html?mat=";
  body["ws_url"] = "ws://" + host + "/ws";
  body["revision"] = REVISION;
  write_open_plain_json(exchange, body);
}

void send_shutdown(H& handler, HttpExchange& exchange) {
  // A refused caller gets the plain 403 error rather than a JSON body, and nothing stops.
  if (!is_shutdown_client_address(exchange.client_address(), get_ip())) {
    exchange.send_error(403);
    return;
  }
  Json body = Json::object();
  body["ok"] = true;
  body["revision"] = REVISION;
  body["message"] = SHUTDOWN_MESSAGE;
  write_open_plain_json(exchange, body);
  // The exit is requested only after the reply is written, so the caller still receives it.
  if (const auto& request_exit = handler.dependencies().request_process_exit) request_exit();
}

}  // namespace kvt
