/*
 * Writes and removes the instance and process-id files. Each removal first reads the file back and
 * deletes it only if it names this process. The instance file is written to a temporary sibling
 * and renamed over the target, so a reader never sees half of it.
 */
#include "core/instance_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/constants.h"
#include "core/runtime_settings.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/text.h"

namespace kvt {

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool write_whole(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << content;
  out.close();
  // Closing first makes errors from the final flush show in the stream state.
  return static_cast<bool>(out);
}

}  // namespace

void write_instance_file(const std::filesystem::path& instance_file, int port) {
  const long pid = platform::process_id();
  // Keys in this order, written compactly; only ASCII values, so dump() is exact here.
  Json payload = Json::object();
  payload["pid"] = pid;
  payload["port"] = port;
  payload["revision"] = REVISION;
  payload["buildFingerprint"] = build_fingerprint();
  // GCC 12 warns falsely on chained string concatenation here; build the suffix in steps.
  std::string suffix = std::to_string(pid);
  suffix.insert(0, 1, '.');
  suffix.append(".tmp");
  std::filesystem::path temporary = instance_file;
  temporary += suffix;
  // If the write fails nothing is renamed and any previous instance file stays.
  if (!write_whole(temporary, payload.dump())) return;
  std::error_code ec;
  std::filesystem::rename(temporary, instance_file, ec);
  // A failed rename leaves the old target in place and removes the temporary.
  if (ec) std::filesystem::remove(temporary, ec);
}

void remove_instance_file(const std::filesystem::path& instance_file) {
  try {
    auto content = read_whole(instance_file);
    if (!content) return;
    Json payload = Json::parse(*content);
    // A pid stored as a string, or any parse failure, leaves the file untouched.
    if (!payload.is_object() || !payload.contains("pid") || !payload["pid"].is_number_integer()) return;
    if (payload["pid"].get<long long>() != platform::process_id()) return;
    std::error_code ec;
    std::filesystem::remove(instance_file, ec);
  } catch (...) {
  }
}

void write_pid_file(const std::filesystem::path& pid_file) {
  // Written in place, without a temporary file.
  write_whole(pid_file, std::to_string(platform::process_id()));
}

void remove_pid_file(const std::filesystem::path& pid_file) {
  auto content = read_whole(pid_file);
  // The content is trimmed, so surrounding whitespace still matches this pid.
  if (!content || trim(*content) != std::to_string(platform::process_id())) return;
  std::error_code ec;
  std::filesystem::remove(pid_file, ec);
}

void write_instance_file(int port) { write_instance_file(runtime().INSTANCE_FILE, port); }
void remove_instance_file() { remove_instance_file(runtime().INSTANCE_FILE); }
void write_pid_file() { write_pid_file(runtime().PID_FILE); }
void remove_pid_file() { remove_pid_file(runtime().PID_FILE); }

}  // namespace kvt
