// A host application's start-up, as the README shows it: point the library at the app's bundle and home
// folder, give it the app's delegate (whose window takes the library's overlays), set the log level, create
// the facade, start the text table, hand over the launch options and run the main run loop. CI builds and
// runs it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMTextManager.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/Controls.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/RunLoop.h"

namespace {

// The app's delegate: a window of the screen's size with a root view controller, whose view is where the
// library puts its overlays (ads, push pages).
class AppDelegate : public zelmora::platform::ApplicationDelegate {
  public:
    AppDelegate() : window_(zelmora::platform::Window::create(zelmora::platform::Screen::mainBounds())) {
        window_->setRootViewController(std::make_shared<zelmora::platform::ViewController>());
    }
    std::shared_ptr<zelmora::platform::Window> window() override { return window_; }

  private:
    std::shared_ptr<zelmora::platform::Window> window_;
};

std::string shown(const std::optional<std::string>& text) {
    return text ? *text : "(none)";
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path appBundle = ZELMORA_DEMO_BUNDLE;
    std::filesystem::path appHome;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--bundle")
            appBundle = argv[i + 1];
        if (option == "--home")
            appHome = argv[i + 1];
    }
    const bool temporaryHome = appHome.empty();
    if (temporaryHome) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelmora-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return 1;
        appHome = pattern;
    }
    std::printf("bundle: %s\nhome:   %s\n", appBundle.c_str(), appHome.c_str());

    // --- The start-up a host writes (the README's snippet).
    // Where the app's bundle (Info.plist, ZelmoraResources.bundle/) and its home folder are.
    zelmora::platform::Bundle::setMainRoot(appBundle);
    zelmora::platform::HomeFolder::setRoot(appHome);
    // The app's delegate: overlays go into the root view controller's view of its window.
    auto appDelegate = std::make_shared<AppDelegate>();
    zelmora::platform::Application::shared().setDelegate(appDelegate);

    zelmora::Zelmora::setZMControllerLogType(1);       // 0 none, 1 light, 2 web services, 3 full
    auto facade = zelmora::Zelmora::sharedInstance();  // once, at launch, on the main thread
    zelmora::ZMTextManager::setDefaultTextDictionary("fr");
    // What the system launched the app with: a dictionary, with the tapped notification's payload under
    // "UIApplicationLaunchOptionsRemoteNotificationKey" when a notification opened the app; none here.
    const zelmora::Value launchOptions{zelmora::Dictionary{}};
    facade->checkForNotificationsAtLaunching(launchOptions);

    // The app's main run loop: run() returns once stop() is called, here after two seconds; an app stops it
    // when it ends.
    auto& loop = zelmora::platform::RunLoop::main();
    loop.performAfter(2.0, [&loop] { loop.stop(); });
    loop.run();
    // --- End of the snippet.

    std::printf("appName:    %s\n", shown(facade->appName()).c_str());
    std::printf("appVersion: %s\n", shown(facade->appVersion()).c_str());
    std::printf("deviceUDID: %s\n", shown(facade->deviceUDID()).c_str());
    std::printf("statistics: %s\n", zelmora::Zelmora::isStatActive() ? "on" : "off");
    std::error_code ignored;
    if (temporaryHome)
        std::filesystem::remove_all(appHome, ignored);
    return 0;
}
