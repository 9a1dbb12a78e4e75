// The crash-safe whole-file write used by save files, mirrors, both journals and
// the weigh-in receipts.
//
// `safe_write_bytes` replaces a file's whole content so that a crash or power loss
// at any moment leaves either the old or the new complete content, never a torn
// file: the data goes to a fresh temporary file in the target's folder, is flushed
// to disk, renamed over the target in one step, and the folder entry is flushed.
//
// A denied write (a permission error) is tried `retries` times with pauses of
// `delay` x 1, 2, 3, ... seconds; after the last denial the data is left in
// "<target>.pending" (best effort) so that it is not lost, and the error is
// thrown. Any other failure is thrown at once. A temporary file of a failed
// attempt is removed. Errors are std::system_error carrying the errno value.
//
// Thread-safety: safe from any thread; concurrent writers of one target never
// share a temporary file, and readers see one whole version or the other.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvt {

inline constexpr int SAFE_WRITE_RETRIES = 5;
inline constexpr double SAFE_WRITE_RETRY_DELAY_SECONDS = 0.12;

void safe_write_bytes(const std::filesystem::path& path, std::string_view data,
                      int retries = SAFE_WRITE_RETRIES, double delay = SAFE_WRITE_RETRY_DELAY_SECONDS);

// The path used for file-system calls. Long-path prefixes are a Windows matter;
// here it is the absolute form of the path.
std::filesystem::path windows_extended_path(const std::filesystem::path& path);

// ".kvt-{pid}-{thread}-{attempt}-{random}.tmp": process id and the low 24 bits of
// the thread id in lower-case hexadecimal, the attempt from 0, six random hex digits.
std::string safe_write_temporary_name(int attempt);

}  // namespace kvt
