#include "zelmora/platform/HomeFolder.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "zelmora/platform/StoredFile.h"

namespace zelmora::platform {

namespace {

struct State {
    std::mutex mutex;
    std::optional<std::filesystem::path> root;
};

State& state() {
    static State s;
    return s;
}

std::filesystem::path defaultRoot() {
    if (const char* home = std::getenv("ZELMORA_HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    std::filesystem::path base;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = home;
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
    }
    return base / ".local/share/zelmora/home";
}

// An installed application finds its home's standard folders already there, so hosts and tests may write into
// them before the library asks for them. Made once per root; errors are left to the code that writes there.
// The temporary files of stored files that a killed process left go at the same moment.
void createLayout(const std::filesystem::path& root) {
    for (const char* folder : {"Library/Caches", "Library/Preferences", "tmp"}) {
        std::error_code ignored;
        std::filesystem::create_directories(root / folder, ignored);
    }
    for (const char* folder : {"Library", "Library/Caches", "Library/Preferences", "tmp"})
        removeStaleTemporaryFiles(root / folder);
}

std::filesystem::path folder(const char* relative) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.root) {
        s.root = defaultRoot();
        createLayout(*s.root);
    }
    return relative == nullptr ? *s.root : *s.root / relative;
}

}  // namespace

void HomeFolder::setRoot(std::filesystem::path root) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    createLayout(root);
    s.root = std::move(root);
}

std::filesystem::path HomeFolder::root() {
    return folder(nullptr);
}
std::filesystem::path HomeFolder::library() {
    return folder("Library");
}
std::filesystem::path HomeFolder::caches() {
    return folder("Library/Caches");
}
std::filesystem::path HomeFolder::preferences() {
    return folder("Library/Preferences");
}
std::filesystem::path HomeFolder::tmp() {
    return folder("tmp");
}

}  // namespace zelmora::platform
