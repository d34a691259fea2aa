#include "zelmora/platform/StoredFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "zelmora/platform/BackupExclusion.h"
#include "zelmora/platform/Log.h"

namespace zelmora::platform {

namespace {

// The pieces one after the other, in as few calls as the system takes them.
bool writeAll(int fd, std::span<const std::string_view> pieces) {
    constexpr std::size_t kMaxPiecesPerCall = 64;  // well within every system's IOV_MAX
    std::size_t next = 0;                          // the first piece not yet written whole
    std::size_t done = 0;                          // how much of it is written
    while (next < pieces.size()) {
        iovec vectors[kMaxPiecesPerCall];
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < kMaxPiecesPerCall; ++i) {
            const std::string_view piece = i == next ? pieces[i].substr(done) : pieces[i];
            vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
        }
        const ssize_t n = ::writev(fd, vectors, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].size() - done) {
            left -= pieces[next].size() - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    return true;
}

bool writeAll(int fd, std::string_view data) {
    return writeAll(fd, std::span<const std::string_view>(&data, 1));
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The pid inside ".<name>.<pid>.<serial>.tmp"; 0 when the name is not one of ours.
pid_t temporaryOwner(std::string_view fileName) {
    if (!isTemporaryStoredFileName(fileName)) {
        return 0;
    }
    std::string_view rest = fileName.substr(0, fileName.size() - 4);  // without ".tmp"
    const std::size_t serialDot = rest.rfind('.');
    if (serialDot == std::string_view::npos) {
        return 0;
    }
    rest = rest.substr(0, serialDot);
    const std::size_t pidDot = rest.rfind('.');
    if (pidDot == std::string_view::npos) {
        return 0;
    }
    rest = rest.substr(pidDot + 1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    return error == std::errc{} && end == rest.data() + rest.size() ? pid : 0;
}

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What tells one damaged file from another put in its place from outside.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

// The damaged files said so far; a file this process writes again is forgotten, so its next damage is said.
struct Reported {
    std::mutex mutex;
    std::unordered_map<std::string, FileIdentity> files;
};

Reported& reported() {
    static Reported* shared = new Reported();  // leaked: written to by threads that may outlive exit
    return *shared;
}

void forgetReported(const std::filesystem::path& path) {
    Reported& r = reported();
    std::lock_guard lock(r.mutex);
    if (!r.files.empty()) {
        r.files.erase(path.string());
    }
}

}  // namespace

std::optional<std::filesystem::path> setStoredItemAside(const std::filesystem::path& path) {
    std::filesystem::path aside = path;
    aside += ".damaged";
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        return aside;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    aside += '.';
    aside += std::to_string(::getpid());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        return aside;
    }
    return std::nullopt;
}

void reportIgnoredStoredFile(const std::filesystem::path& path, std::string_view why) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return;  // gone: nothing stands in the way any more
    }
    const FileIdentity identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                                info.st_mtim.tv_nsec};
    {
        Reported& r = reported();
        std::lock_guard lock(r.mutex);
        auto [it, added] = r.files.try_emplace(path.string(), identity);
        if (!added) {
            if (it->second == identity) {
                return;
            }
            it->second = identity;
        }
    }
    if (lightLogging()) {
        logf("%s %s cannot be used (%.*s): ignored until it is written again",
             "zelmora::platform::reportIgnoredStoredFile", path.c_str(), static_cast<int>(why.size()),
             why.data());
    }
}

bool isTemporaryStoredFileName(std::string_view fileName) {
    return fileName.size() > 5 && fileName.front() == '.' && fileName.ends_with(".tmp");
}

void removeStaleTemporaryFiles(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t owner = temporaryOwner(entry->d_name);
        if (owner <= 0 || owner == self) {
            continue;
        }
        if (::kill(owner, 0) != 0 && errno == ESRCH) {
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

namespace {

// A new, empty temporary file beside the target, open for writing; -1 when none can be made (errno says why).
// Names are joined as text: a path object would split each new name into its components again.
int createTemporary(const std::filesystem::path& path, std::string& temporary) {
    static std::atomic<unsigned> serial{0};
    const std::string& full = path.native();
    const std::size_t nameAt = full.rfind('/') + 1;  // 0 when the path has no folder part
    std::string stem = full.substr(0, nameAt);
    stem += '.';
    stem.append(full, nameAt);
    stem += '.';
    stem += std::to_string(::getpid());
    stem += '.';
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = stem;
        temporary += std::to_string(serial++);
        temporary += ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Puts a complete temporary file in the target's place, or removes it; errno says why on failure.
// The caller has marked it: the mark goes on before the rename, so the file is never in place without it; a
// file system without user attributes still keeps the file.
bool placeTemporary(const std::string& temporary, const std::filesystem::path& path, FileSync sync) {
    bool placed = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!placed && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && isFolder(path)) {
        // A folder where the file belongs would stop every later write: it goes aside, kept for a look.
        if (const auto aside = setStoredItemAside(path)) {
            if (lightLogging()) {
                logf("%s %s was a folder: set aside as %s", "zelmora::platform::writeStoredFile",
                     path.c_str(), aside->c_str());
            }
            placed = ::rename(temporary.c_str(), path.c_str()) == 0;
        }
    }
    if (!placed) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    if (sync == FileSync::ToDisk) {
        syncFolder(path.parent_path());
    }
    forgetReported(path);
    return true;
}

// Closes the file after writing it whole (and flushing it when asked); removes it on failure.
bool finishTemporary(int fd, const std::string& temporary, bool written, FileSync sync) {
    int error = written ? 0 : errno;
    if (error == 0 && sync == FileSync::ToDisk && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

bool writeStoredFile(const std::filesystem::path& path, std::string_view content, FileSync sync) {
    struct stat ignored {};
    return writeStoredFile(path, content, sync, ignored);
}

bool writeStoredFile(const std::filesystem::path& path, std::string_view content, FileSync sync,
                     struct stat& written) {
    return writeStoredFile(path, std::span<const std::string_view>(&content, 1), sync, written);
}

bool writeStoredFile(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                     FileSync sync, struct stat& written) {
    std::string temporary;
    const int fd = createTemporary(path, temporary);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, pieces);
    if (ok) {
        setExcludedFromBackup(fd);
        ok = ::fstat(fd, &written) == 0;
    }
    return finishTemporary(fd, temporary, ok, sync) && placeTemporary(temporary, path, sync);
}

bool replaceStoredFileThrough(const std::filesystem::path& path, bool startFromOldContent,
                              const std::function<bool(const std::filesystem::path&)>& write, FileSync sync) {
    std::string temporary;
    int fd = createTemporary(path, temporary);
    if (fd < 0) {
        return false;
    }
    bool copied = true;
    if (startFromOldContent) {
        const std::optional<std::string> old = readStoredFile(path);
        copied = old && writeAll(fd, *old);
    }
    if (!finishTemporary(fd, temporary, copied, FileSync::None)) {
        return false;
    }
    bool ok = write(std::filesystem::path(temporary));
    if (ok && sync == FileSync::ToDisk) {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
        ok = fd >= 0 && finishTemporary(fd, temporary, true, sync);
    }
    if (!ok) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    setExcludedFromBackup(temporary);
    return placeTemporary(temporary, path, sync);
}

namespace {

template <typename Content>
std::optional<Content> readWhole(const std::filesystem::path& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        ::close(fd);
        errno = EFBIG;
        return std::nullopt;
    }
    Content content;
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return std::nullopt;
    };
    for (;;) {
        // At the size the file had when opened, where almost every file ends, a small look ahead says whether
        // it grew since, without growing the buffer first.
        const bool lookingAhead = filled == content.size();
        char more[4096];
        char* into = lookingAhead ? more : reinterpret_cast<char*>(content.data()) + filled;
        const ssize_t n = ::read(fd, into, lookingAhead ? sizeof more : content.size() - filled);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        const auto got = static_cast<std::size_t>(n);
        if (lookingAhead) {
            if (filled + got > maxBytes) {
                return fail(EFBIG);
            }
            content.resize(std::min(maxBytes, std::max(2 * filled, filled + got)));
            std::memcpy(reinterpret_cast<char*>(content.data()) + filled, more, got);
        }
        filled += got;
    }
    ::close(fd);
    content.resize(filled);
    return content;
}

}  // namespace

std::optional<std::string> readStoredFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return readWhole<std::string>(path, maxBytes);
}

std::optional<std::vector<std::uint8_t>> readStoredBytes(const std::filesystem::path& path,
                                                         std::size_t maxBytes) {
    return readWhole<std::vector<std::uint8_t>>(path, maxBytes);
}

}  // namespace zelmora::platform
