// The configuration answer through the facade: arbitrary bytes decoded as a call decodes an answer (JSON,
// else a property list, else the raw bytes), accepted by manageGetConf, and the component starts it asks
// for run on the manual clock with the network unreachable; what comes on screen is closed again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzHost.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/ActionSheet.h"
#include "zelmora/platform/AlertView.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/service/AnswerCache.h"

namespace {

using namespace zelmora;

// Long enough for the delays a configuration usually asks for; later starts wait for later inputs.
constexpr double kRunSeconds = 30;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::installHost("configuration", Dictionary{{"CFBundleIdentifier", "com.zelmora.fuzz"}},
                      fuzz::plainHostConfiguration());
    fuzz::quietOfflineManualTime();
    platform::Application::shared().setDelegate(std::make_shared<fuzz::WindowHost>());
    Zelmora::sharedInstance();
    // The first fetch fails offline.
    platform::RunLoop::main().runFor(kRunSeconds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    auto decoded = AnswerCache::decode(bytes);
    const Value answer = decoded ? std::move(*decoded) : Value(bytes);
    Zelmora::sharedInstance()->manageGetConf(answer);
    platform::RunLoop::main().runFor(kRunSeconds);
    for (const auto& alert : platform::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    for (const auto& sheet : platform::ActionSheet::visibleSheets())
        sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    return 0;
}
