#include "api/service_endpoints.h"

#include "core/constants.h"
#include "core/runtime_settings.h"

namespace kvt {

void send_version(HttpExchange& exchange) {
  const RuntimeSettings& settings = runtime();
  // Every value here is ASCII, so the plain form is written directly.
  const std::string body = std::string("{\"ok\": true, \"revision\": \"") + REVISION + "\", \"buildFingerprint\": \"" +
                           build_fingerprint() + "\", \"portableMode\": " +
                           (settings.PORTABLE_MODE ? "true" : "false") + ", \"dataMode\": \"" +
                           settings.DATA_MODE_LABEL + "\"}";
  exchange.send_head(200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}});
  exchange.write(body);
}

}  // namespace kvt
