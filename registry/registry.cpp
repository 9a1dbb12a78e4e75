// Construction of the Registry.
#include "registry/registry.h"

#include "core/runtime_settings.h"
#include "util/local_time.h"

namespace kvt {

namespace {
std::filesystem::path or_default(const std::filesystem::path& given, const std::filesystem::path& fallback) {
  // An empty path means the caller gave none, so the data-folder default applies.
  return given.empty() ? fallback : given;
}
}  // namespace

Registry::Registry(RegistryOptions options)
    : _clock(options.clock ? options.clock : std::function<double()>(unix_time_seconds)),
      _publish_live_mats(std::move(options.publish_live_mats)),
      _tournament(std::make_shared<const Json>(Json::object())),
      _public_tournament(std::make_shared<const Json>(Json::object())) {
  const RuntimeSettings& settings = runtime();
  _persist_runtime = options.persist_runtime;
  _runtime_file = or_default(options.runtime_file, settings.LIVE_MAT_STATE_FILE);
  _runtime_previous_file = or_default(options.runtime_previous_file, settings.LIVE_MAT_STATE_PREVIOUS_FILE);
  _result_file = or_default(options.result_file, settings.RESULT_DELIVERY_JOURNAL_FILE);
  _result_previous_file = or_default(options.result_previous_file, settings.RESULT_DELIVERY_PREVIOUS_FILE);
  // A PIN given in the options, even an empty one, overrides the process-wide setting.
  _director_pin_setting = options.director_takeover_pin.value_or(settings.DIRECTOR_TAKEOVER_PIN);
  _scorer_pin_setting = options.scorer_takeover_pin.value_or(settings.SCORER_TAKEOVER_PIN);
  // The current PIN starts equal to the setting, which is kept apart so a reset can restore it
  // after a change.
  _director_pin = _director_pin_setting;
  _scorer_pin = _scorer_pin_setting;
}

Registry::~Registry() {
  // Waits for the saved-state dispatch thread to finish; destroying a still-joinable std::thread
  // would terminate the process.
  if (_saved_public_thread.joinable()) _saved_public_thread.join();
}

}  // namespace kvt
