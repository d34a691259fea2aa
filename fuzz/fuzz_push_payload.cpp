// The push component's handling of a notification payload: the first byte picks the action word it arrives
// with and whether "Afficher" is tapped on what comes up (addresses go to the host or to the overlay); the
// rest is decoded as JSON, and what the facade would hand on goes in. Then every alert is dismissed and the
// overlay closed. The network is unreachable, so the tracking calls end at once without a transfer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "FuzzHost.h"
#include "zelmora/engagement/ZMPushManager.h"
#include "zelmora/platform/AlertView.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/Controls.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/RunLoop.h"

namespace {

using namespace zelmora;

class FuzzHost : public fuzz::WindowHost {
  public:
    bool respondsToManagePushWithUrlString() const override { return true; }
    void managePushWithUrlString(const std::string& /*url*/) override {}
};

void handle(const Value& payload, const std::optional<std::string>& action, bool tapAfficher) {
    const auto& push = ZMPushManager::sharedInstance();
    ZMPushManager::managePush(payload, action);
    if (tapAfficher)
        platform::AlertView::tapButtonOfTopmost(1);
    for (const auto& alert : platform::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(0, false);
    if (const auto overlay = push->controller()) {
        if (overlay->closeButton())
            overlay->closeButton()->touchUpInside();
        push->hidePub();
        platform::RunLoop::main().runFor(0.5);
        if (push->controller())
            std::abort();  // a closed overlay must be gone after its fade
    }
}

}  // namespace

// The host, the facade and the component are made before the fuzzing starts: what they do once is not what
// an input changes.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::installHost("push", Dictionary{{"CFBundleDisplayName", "Fuzz"}},
                      Array{Value(Dictionary{{"APP_KEY", "fuzz-key"}, {"NAME_APP", "fuzzapp"}}),
                            Value(Dictionary{}), Value(Array{"deal", "", "/"})});
    fuzz::quietOfflineManualTime();
    platform::Application::shared().setDelegate(std::make_shared<FuzzHost>());
    handle(Value(Dictionary{{"aps", Value(Dictionary{{"alert", "warm"}, {"type", "https://deal.test/"}})}}),
           "open", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::optional<std::string> actions[] = {"open", "appopen", "openappopen", "urlload",
                                                         std::nullopt};
    if (size == 0)
        return 0;
    const auto& action = actions[data[0] % std::size(actions)];
    const bool tapAfficher = (data[0] / std::size(actions)) % 2 == 0;

    // The facade hands no null payload on (bytes that are not JSON, or JSON null).
    const auto payload = platform::decodeJson(fuzz::asText(data + 1, size - 1), {.allowFragments = true});
    if (!payload || payload->isNull())
        return 0;
    handle(*payload, action, tapAfficher);
    return 0;
}
