#pragma once

#include <filesystem>
#include <string>

namespace zelmora::platform {

// The backup-exclusion mark: the extended attribute "user.zelmora.exclude-from-backup" = "1" on the item
// itself.
inline constexpr const char* kExcludeFromBackupAttribute = "user.zelmora.exclude-from-backup";

// Marks the item; a missing item or a file system that refuses user attributes fails, with the system's
// reason in *errorText when asked.
bool setExcludedFromBackup(const std::filesystem::path& item, std::string* errorText = nullptr);
// The same on an open file, which spares looking its path up again.
bool setExcludedFromBackup(int fd);
// Whether the item carries the mark.
bool isExcludedFromBackup(const std::filesystem::path& item);

}  // namespace zelmora::platform
