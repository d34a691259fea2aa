// The location report with what the service gives it: the first byte picks the restore flag and whether the
// positioning source gives a fix or fails; the rest, decoded as JSON, is the configuration's "Ad" entry as
// the facade hands it over (any kind of value), and the answer to the report. The network is unreachable
// and the run loop runs on the manual clock; a delayed ad start still waiting is dropped.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzHost.h"
#include "zelmora/core/ComponentEntryPoints.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/LocationManager.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/service/ZMWSManager.h"
#include "zelmora/telemetry/ZMLocationManager.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    using namespace zelmora;
    fuzz::installHost("location", Dictionary{}, fuzz::plainHostConfiguration());
    fuzz::quietOfflineManualTime();
    platform::LocationManager::setAuthorizationStatus(
        platform::LocationAuthorizationStatus::AuthorizedAlways);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelmora;
    if (size == 0)
        return 0;
    const bool onRestore = (data[0] & 1) != 0;
    const bool fails = (data[0] & 2) != 0;
    auto decoded = platform::decodeJson(fuzz::asText(data + 1, size - 1), {.allowFragments = true});
    const Value given = decoded ? std::move(*decoded) : Value();
    const auto& component = ZMLocationManager::sharedInstance();
    auto& loop = platform::RunLoop::main();

    entry::locationStartWithAd(given, onRestore);
    if (fails)
        platform::LocationManager::simulateFailure();
    else
        platform::LocationManager::simulateFix({.latitude = 48.85, .longitude = 2.35});
    loop.runFor(1);

    auto report = std::make_shared<ZMWSSDKManager>();
    report->setResult(given);
    component->zmwsFinishedDownload(*report);
    loop.runFor(30);
    loop.cancelPerforms(component.get());
    if (component->locationManager())
        component->locationManager()->stopUpdatingLocation();
    return 0;
}
