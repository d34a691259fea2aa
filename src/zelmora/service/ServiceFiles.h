#pragma once

#include <filesystem>
#include <optional>

#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/Value.h"

namespace zelmora::service_files {

// File helpers shared by the answer cache, the call journal and the offline queue.

// Whether anything (file, folder, link, even a dangling one) is at the path.
bool itemExists(const std::filesystem::path& path);
// Whether a file or folder can be reached at the path (links followed).
bool fileExists(const std::filesystem::path& path);

// Creates the folder with its missing parents when nothing is at the path (a failure is left to the writes
// that follow), then marks it excluded from backup, every time. The first time in a process it also removes
// the temporary files that killed processes left there.
void prepareFolder(const std::filesystem::path& folder);

// Replaces the file through the durable write path (platform/StoredFile.h); answers whether it is in place.
bool writeStored(const std::filesystem::path& path, const Bytes& content,
                 platform::FileSync sync = platform::FileSync::None);

// The item's modification time; nothing when its attributes cannot be read.
std::optional<Date> modificationDate(const std::filesystem::path& path);

}  // namespace zelmora::service_files
