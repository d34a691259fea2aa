// The text table's handling of the service's answer: arbitrary bytes decoded as the web-service client does
// (JSON, else a property list, else the raw bytes), handed to the refresh callback, which saves a dictionary
// and makes it the table; then look-ups over the keys that came, and a start that reads the saved copy back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzHost.h"
#include "zelmora/engagement/ZMTextManager.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/service/ZMWSManager.h"

namespace {

zelmora::Value decodeAnswer(std::string_view bytes) {
    if (auto json = zelmora::platform::decodeJson(bytes, {.allowFragments = true}))
        return std::move(*json);
    if (auto plist = zelmora::platform::decodePropertyList(bytes))
        return std::move(*plist);
    return zelmora::Value(zelmora::Bytes(bytes.begin(), bytes.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto& manager = []() -> const auto& {
        // The saved copies go to a home folder of the fuzzer's own.
        zelmora::platform::HomeFolder::setRoot(zelmora::fuzz::temporaryFolder("text"));
        return zelmora::ZMTextManager::sharedInstance();
    }
    ();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto call = std::make_shared<zelmora::ZMWSSDKManager>();
    call->setResult(decodeAnswer(bytes));
    manager->zmwsFinishedDownload(*call);
    for (const auto& [key, value] : manager->textDictionary())
        (void)zelmora::ZMTextManager::stringForKey(key);
    (void)zelmora::ZMTextManager::numberOfKeys();

    // The start reads what was saved; its refresh is dropped unsent.
    zelmora::ZMTextManager::setDefaultTextDictionary(std::nullopt);
    zelmora::platform::RunLoop::main().cancelPerforms(manager.get());
    return 0;
}
