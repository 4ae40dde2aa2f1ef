#pragma once
// Whole-file reads and crash-safe writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::platform {

// Throws std::runtime_error naming the file and the reason.
std::string read_file(const std::filesystem::path& path);
// nullopt when the file does not exist; throws on any other failure.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Writes a sibling temp file with `mode` (set exactly, whatever the umask), fsyncs it, renames
// it over `path` and fsyncs the folder: readers see the old file or the new one, never a part.
// Creates missing parent folders. Throws std::runtime_error; a failed write leaves no temp file.
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::filesystem::perms mode = std::filesystem::perms(0644));

// Makes `path` a file only its owner can read or write (0600): created so when missing (with its
// parent folders), its mode narrowed when it is wider. For logs, which carry sign-in lines.
// Throws std::runtime_error naming the file.
void make_owner_only_file(const std::filesystem::path& path);

// The temp file write_file_atomic uses for `path` in this process.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

}  // namespace engine::platform
