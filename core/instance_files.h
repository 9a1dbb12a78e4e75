// The process-id file and the instance file that tell a later start (and the
// director's tools) which server runs on which port.
//
// The instance file is a compact JSON object {"pid","port","revision",
// "buildFingerprint"} replaced atomically; the process-id file holds the pid in
// decimal digits. Removal deletes a file only while it still names this process,
// so a newer server's files are never touched. Every function ignores failures:
// a stale file of a crashed server simply stays until the next server overwrites it.
#pragma once

#include <filesystem>

namespace kvt {

void write_instance_file(const std::filesystem::path& instance_file, int port);
void remove_instance_file(const std::filesystem::path& instance_file);
void write_pid_file(const std::filesystem::path& pid_file);
void remove_pid_file(const std::filesystem::path& pid_file);

// The same over the process-wide paths of the runtime settings.
void write_instance_file(int port);
void remove_instance_file();
void write_pid_file();
void remove_pid_file();

}  // namespace kvt
