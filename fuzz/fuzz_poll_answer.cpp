// The poll component's reading of the service's answer: arbitrary bytes decoded as JSON, then handled as the
// poll list (the previous sheet closed, the first poll shown as a sheet in a host's root view), then the
// choices: the cancel button, indexes out of range, and each answer, posted while the network is off so that
// the post ends inside its start.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "FuzzHost.h"
#include "zelmora/engagement/ZMSondageGestionnaire.h"
#include "zelmora/platform/ActionSheet.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/Reachability.h"

namespace {

// Answers posted per input: enough to reach the id reading, few enough to stay fast.
constexpr std::int64_t kMaxPostedAnswers = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zelmora::platform::ActionSheet;
    static const auto& component = []() -> const auto& {
        zelmora::platform::HomeFolder::setRoot(zelmora::fuzz::temporaryFolder("poll"));
        zelmora::platform::Reachability::setSimulatedStatus(
            zelmora::platform::Reachability::Status::NotReachable);
        static const auto host = std::make_shared<zelmora::fuzz::WindowHost>();
        zelmora::platform::Application::shared().setDelegate(host);
        return zelmora::ZMSondageGestionnaire::sharedInstance();
    }
    ();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = zelmora::platform::decodeJson(text, {.allowFragments = true});
    const zelmora::Value answer = decoded ? std::move(*decoded) : zelmora::Value();
    component->manageGetSondage(answer);

    const auto sheet = component->actionSheet();
    if (!sheet || !sheet->isVisible())
        return 0;
    const auto cancel = static_cast<std::int64_t>(component->indexAnnuler());
    assert(sheet->cancelButtonIndex() == cancel);
    assert(sheet->numberOfButtons() == cancel + 1);
    for (std::int64_t index : {std::int64_t{-1}, cancel + 1, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()})
        component->clickedButtonAtIndex(*sheet, index);
    for (std::int64_t index = 0; index < cancel && index < kMaxPostedAnswers; ++index)
        component->clickedButtonAtIndex(*sheet, index);
    ActionSheet::tapButtonOfTopmost(cancel);
    return 0;
}
