#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "zelmora/platform/Application.h"
#include "zelmora/platform/Value.h"

// What the targets that need a host on disk share: one temporary folder per process, removed when the
// process ends, holding a bundle and a home folder.
namespace zelmora::fuzz {

// A new folder under the system's temporary folder, named zelmora-fuzz-<name>-XXXXXX, removed with what it
// holds at a normal exit (the end of a run; libFuzzer leaves a crashing or timed-out process at once).
std::filesystem::path temporaryFolder(std::string_view name);

// Makes Host.app (Info.plist, ZelmoraResources.bundle/ZMConfig.plist) and home/ in a temporary folder and
// points the main bundle and the home folder at them; answers the folder.
std::filesystem::path installHost(std::string_view name, const Dictionary& info,
                                  const Array& hostConfiguration);

// The host configuration's entry 0 with the key and name every call carries.
Array plainHostConfiguration();

// Log lines go nowhere, the network is unreachable (calls end inside their start) and the main run loop
// runs on a manual clock.
void quietOfflineManualTime();

// An application whose window has a root view controller, so what the library shows has a place.
class WindowHost : public platform::ApplicationDelegate {
  public:
    WindowHost();
    std::shared_ptr<platform::Window> window() override { return window_; }

  private:
    std::shared_ptr<platform::Window> window_;
};

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zelmora::fuzz
