#include "zelmora/service/ServiceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "zelmora/platform/StoredFile.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora::service_files {

bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found &&
           !error;
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void prepareFolder(const std::filesystem::path& folder) {
    if (!itemExists(folder)) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    ZMWSManager::addSkipBackupAttributeToItemAtURL(folder);
}

std::optional<Bytes> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    Bytes content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        content.insert(content.end(), buffer, buffer + n);
    }
    ::close(fd);
    return content;
}

bool writeStored(const std::filesystem::path& path, const Bytes& content, platform::FileSync sync) {
    return platform::writeStoredFile(
        path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), sync);
}

std::optional<Date> modificationDate(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return Date{static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9};
}

}  // namespace zelmora::service_files
