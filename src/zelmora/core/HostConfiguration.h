#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "zelmora/platform/Value.h"

namespace zelmora {

// The host configuration file "ZMConfig.plist": an array whose entry 0 holds the library settings ("APP_KEY",
// "NAME_APP", "ANALYTICS_KEY", "TIMEOUT"), entry 1 the rating prompt's default texts, entry 2 the push URL
// fragments. The resource copy comes with the host's bundle; the Library copy is rebuilt from it after every
// accepted remote configuration.
class HostConfiguration {
  public:
    static constexpr const char* kAppKey = "APP_KEY";
    static constexpr const char* kAppName = "NAME_APP";
    static constexpr const char* kAnalyticsKey = "ANALYTICS_KEY";
    static constexpr const char* kTimeout = "TIMEOUT";

    // The main bundle's "ZelmoraResources.bundle/ZMConfig" of type "plist"; looked up afresh at each call.
    static std::optional<std::filesystem::path> resourcePath();
    // "ZMConfig.plist" in the Library folder.
    static std::filesystem::path libraryPath();

    // The resource copy's array; nothing when missing or not an array.
    static std::optional<Array> readResourceCopy();
    // Entry index of the resource copy; null when absent.
    static Value resourceEntry(std::size_t index);
    // Entry 0 as a dictionary, from the Library copy when it holds one, else from the resource copy. problem,
    // when given, says which file is missing or unreadable, or which of "APP_KEY" and "NAME_APP" it lacks;
    // it is left empty when both are there.
    static std::optional<Dictionary> settings(std::string* problem = nullptr);
};

}  // namespace zelmora
