// The rating prompt's reading of a "getnote" answer: arbitrary bytes decoded as JSON, its texts decoded from
// Base64 as a legacy call does, then the decision made from it with a fresh counter, and one button of the
// prompt (if one showed) tapped, picked by the last byte. The host and its defaults live in a temporary
// folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "FuzzHost.h"

#include "zelmora/engagement/ZMGetNoteManager.h"
#include "zelmora/platform/AlertView.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/service/ZMWSManager.h"

namespace {

using namespace zelmora;

// A bundle whose host configuration carries default texts, so answers without "txtNote" can show a prompt.
void installHost() {
    Array configuration = fuzz::plainHostConfiguration();
    configuration.push_back(Value(Dictionary{{"QUESTION_VOTE", "?"},
                                             {"ANNULER_VOTE", "later"},
                                             {"VOTER_VOTE", "rate"},
                                             {"NE_PAS_VOTER_VOTE", "never"}}));
    fuzz::installHost("note", Dictionary{{"CFBundleIdentifier", "com.zelmora.fuzz"}}, configuration);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto& component = []() -> const auto& {
        installHost();
        return ZMGetNoteManager::sharedInstance();
    }
    ();
    // Never started: it only decodes answers as a legacy call does.
    static const auto decoder = [] {
        auto call = std::make_shared<ZMWSSDKManager>();
        call->initWithAction("getnote", {}, std::nullopt, 1);
        return call;
    }();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = platform::decodeJson(text, {.allowFragments = true});
    const Value answer = decoder->cleanBase64(decoded ? *decoded : Value());

    auto& defaults = platform::UserDefaults::standard();
    defaults.remove(ZMGetNoteManager::kCounterKey);
    defaults.remove(ZMGetNoteManager::kDecisionKey);
    component->manageGetNote(answer);
    if (size > 0)
        platform::AlertView::tapButtonOfTopmost(static_cast<int>(data[size - 1] % 4) - 1);
    for (const auto& alert : platform::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    return 0;
}
