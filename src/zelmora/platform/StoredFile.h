#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmora::platform {

// The one way the library writes a file it keeps: a temporary file in the same folder, then a rename over the
// old one, so a reader (or the next process, after a kill or a full disk) finds the old file or the new one,
// never a part of either. The new file carries the backup-exclusion mark.

// What any stored file may hold: they are small, and one that grew past this is read as damaged.
inline constexpr std::size_t kStoredFileMaxBytes = 64u * 1024 * 1024;

enum class FileSync {
    None,    // survives the process ending at any moment
    ToDisk,  // also survives the machine stopping: file and folder are flushed before the call returns
};

// Answers whether the new content is in place. On failure (no space, file too large, no permission) the old
// file is untouched, no temporary file stays behind, and errno says why. A folder standing where the file
// belongs is set aside (setStoredItemAside), with a light-level line, so the file can be written.
bool writeStoredFile(const std::filesystem::path& path, std::string_view content,
                     FileSync sync = FileSync::None);
// The same, also giving the new file's status (taken from the file itself before it is put in place), for a
// caller that keeps the file's identity.
bool writeStoredFile(const std::filesystem::path& path, std::string_view content, FileSync sync,
                     struct stat& written);
// The same, the content given as pieces that the file holds one after the other, never joined in memory.
bool writeStoredFile(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                     FileSync sync, struct stat& written);

// The same path for a file that another library writes by its name: a temporary file beside the target
// (empty, or a copy of the old file when startFromOldContent) is handed to write(), which answers whether it
// completed the file; then it takes the old file's place as above. A failure leaves the old file whole.
bool replaceStoredFileThrough(const std::filesystem::path& path, bool startFromOldContent,
                              const std::function<bool(const std::filesystem::path&)>& write,
                              FileSync sync = FileSync::None);

// Moves the item at the path beside it, as "<name>.damaged" (replacing an earlier file of that name) or, when
// something there cannot be replaced, "<name>.damaged.<pid>"; answers the new path.
std::optional<std::filesystem::path> setStoredItemAside(const std::filesystem::path& path);

// Says at the light log level that the stored file at the path exists but cannot be used (why), and is
// ignored until the next write replaces it. Said once per damaged file, so a file read at every call does
// not fill the log; a rewritten file that is damaged again is said again.
void reportIgnoredStoredFile(const std::filesystem::path& path, std::string_view why);

// Temporary files of writeStoredFile are named ".<name>.<pid>.<serial>.tmp" beside the target: listings of a
// folder skip them, and one left by a killed process is removed by removeStaleTemporaryFiles.
bool isTemporaryStoredFileName(std::string_view fileName);
// Removes the temporary files that processes other than this one left in the folder.
void removeStaleTemporaryFiles(const std::filesystem::path& folder);

// The whole file, when it is a regular file that can be read and holds at most maxBytes; nothing otherwise
// (errno says why: EFBIG past the bound, EISDIR for a folder).
std::optional<std::string> readStoredFile(const std::filesystem::path& path,
                                          std::size_t maxBytes = kStoredFileMaxBytes);
// The same, as bytes.
std::optional<std::vector<std::uint8_t>> readStoredBytes(const std::filesystem::path& path,
                                                         std::size_t maxBytes = kStoredFileMaxBytes);

}  // namespace zelmora::platform
