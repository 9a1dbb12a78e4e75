#include "api/service_endpoints.h"

#include "core/constants.h"
#include "core/runtime_settings.h"
#include "util/json_text.h"

namespace kvt {

void send_version(HttpExchange& exchange) {
  const RuntimeSettings& settings = runtime();
  Json body = Json::object();
  body["ok"] = true;
  body["revision"] = REVISION;
  body["buildFingerprint"] = build_fingerprint();
  body["portableMode"] = settings.PORTABLE_MODE;
  body["dataMode"] = settings.DATA_MODE_LABEL;
  exchange.send_head(200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}});
  exchange.write(json_plain(body));
}

}  // namespace kvt
