// zelmora-host: a console simulator of a phone application that embeds the library. It sets the simulated
// device up, creates the facade, runs the main run loop, draws what the library shows and plays the user's
// taps and the application's life-cycle events from commands.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/Commands.h"
#include "host/EventSink.h"
#include "host/HostOptions.h"
#include "host/HostScreen.h"
#include "host/ScreenObserver.h"
#include "zelmora/Version.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMTextManager.h"
#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/Device.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/HttpSession.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RunLoop.h"

namespace {

constexpr int kUsageStatus = 2;

// The library may end the application itself (a server dialog that asks for it): the host still says so.
zelmora::host::EventSink* runningSink = nullptr;

// The home the host made for this run, removed however the run ends; empty when it is the user's or kept.
std::filesystem::path temporaryHome;

void removeTemporaryHome() {
    if (temporaryHome.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(temporaryHome, ignored);
    temporaryHome.clear();
}

void sayExitWhenTheLibraryEndsTheApp() {
    if (runningSink != nullptr && !runningSink->exitEmitted())
        runningSink->exit(0);
    std::fflush(stdout);
    removeTemporaryHome();
}

int failStart(const std::string& message) {
    std::fprintf(stderr, "zelmora-host: %s\n", message.c_str());
    return kUsageStatus;
}

std::filesystem::path newTemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmora-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelmora;
    auto parsed = host::parseHostOptions(argc, argv, ZELMORA_DEMO_BUNDLE);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "zelmora-host: %s\n%s", parsed.error.c_str(), host::usageText().c_str());
        return kUsageStatus;
    }
    host::HostOptions& options = parsed.options;
    if (options.help) {
        std::fputs(host::usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zelmora-host %s\n", kVersion);
        return 0;
    }

    std::error_code error;
    if (!std::filesystem::is_directory(options.bundle, error))
        return failStart("no bundle folder at " + options.bundle.string());
    std::optional<std::vector<std::string>> script;
    if (!options.script.empty()) {
        script = host::CommandReader::readScript(options.script);
        if (!script)
            return failStart("cannot read the script " + options.script.string());
    }
    // Everything the library reads at start is in place before the facade exists.
    std::string profileProblem;
    if (!options.deviceFile.empty() && !platform::Device::loadProfile(options.deviceFile, &profileProblem))
        return failStart("the device profile " + options.deviceFile.string() + ": " + profileProblem);
    if (options.home.empty()) {
        options.home = newTemporaryHome();
        if (options.home.empty())
            return failStart("cannot make a temporary home folder");
        if (!options.keepHome)
            temporaryHome = options.home;
    }
    if (options.language) {
        platform::DeviceProfile profile = platform::Device::profile();
        profile.preferredLanguage = *options.language;
        platform::Device::setProfile(std::move(profile));
    }
    platform::Bundle::setMainRoot(options.bundle);
    platform::HomeFolder::setRoot(options.home);
    platform::NetworkSettings settings = platform::NetworkSettings::fromEnvironment();
    if (options.domain)
        settings.serviceDomain = *options.domain;
    if (options.caFile)
        settings.caFile = *options.caFile;
    if (!options.connectTo.empty())
        settings.connectTo = options.connectTo;
    platform::NetworkSettings::set(std::move(settings));
    if (options.network)
        platform::Reachability::setSimulatedStatus(*options.network);
    Zelmora::setZMControllerLogType(options.logLevel);

    auto& loop = platform::RunLoop::main();
    host::EventSink sink(options.json ? host::makeJsonWriter(stdout) : host::makeReadableWriter(stdout),
                         [&loop] { return loop.now(); });
    sink.home(options.home.string());
    runningSink = &sink;
    std::atexit(sayExitWhenTheLibraryEndsTheApp);
    host::HostScreen::shared();  // the window the library puts its overlays in
    host::ScreenObserver screen(sink);

    int status = 0;
    host::CommandRunner runner(loop, sink, [&](int exitStatus) {
        status = exitStatus;
        loop.stop();
    });
    if (script)
        runner.reader().addLines(std::move(*script));
    if (!script || options.interactive)
        runner.reader().startReading(0);

    const auto facade = Zelmora::sharedInstance();
    // The text table: the language asked for, else the current file; its refresh asks for the device
    // language.
    ZMTextManager::setDefaultTextDictionary(options.language);
    sink.ready();

    runner.start();
    loop.run();
    std::fflush(stdout);
    runningSink = nullptr;
    // Pending user defaults are written by the library's exit handler, which runs before the one that removes
    // the temporary home (handlers run in reverse order of registration).
    return status;
}
