#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/Clock.h"
#include "zelmora/platform/Value.h"

namespace zelmora::test {

// A host application on disk: a main bundle (Info.plist and ZelmoraResources.bundle/ZMConfig.plist) and a
// home folder in a temporary folder, installed as the process's bundle and home, with the main run loop on a
// manual clock and every log line captured.
class HostFixture {
  public:
    struct Options {
        std::string shortVersion = "1.2.3";
        std::string systemVersion = "8.4";
        Value hostConfiguration;  // the resource copy's array; a default one when null
        bool withResourceBundle = true;
    };

    HostFixture();
    explicit HostFixture(const Options& options);
    ~HostFixture();

    static Value defaultHostConfiguration();

    const std::filesystem::path& bundle() const { return bundle_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path library() const { return home_ / "Library"; }
    platform::ManualClock& clock() { return *clock_; }

    std::vector<std::string> logLines() const;
    bool logged(const std::string& fragment) const;
    // Whether a line from `mark` on (a logLines().size() taken earlier) holds the fragment.
    bool loggedSince(std::size_t mark, const std::string& fragment) const;

  private:
    void install(const Options& options);

    TempDir dir_;
    std::filesystem::path bundle_;
    std::filesystem::path home_;
    std::shared_ptr<platform::ManualClock> clock_;
    struct Log;
    std::shared_ptr<Log> log_;
};

// The facade, created without its first configuration fetch: for tests of a component that must see only its
// own calls on the server and in the journal.
const std::shared_ptr<Zelmora>& facadeWithoutConfigurationFetch();

}  // namespace zelmora::test
