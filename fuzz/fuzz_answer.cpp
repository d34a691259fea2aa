// Answers of the service as the call decodes and checks them: JSON, else a property list, else raw bytes; the
// md5-answer test, the error test (whose alerts are dismissed again) and the legacy Base64 cleaning.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zelmora/platform/AlertView.h"
#include "zelmora/service/AnswerCache.h"
#include "zelmora/service/ZMWSManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto legacy = [] {
        auto call = std::make_shared<zelmora::ZMWSManager>();
        call->initWithAction("fuzz", {}, std::nullopt, 0);
        return call;
    }();
    const zelmora::Bytes bytes(data, data + size);
    auto decoded = zelmora::AnswerCache::decode(bytes);
    const zelmora::Value answer = decoded ? std::move(*decoded) : zelmora::Value(bytes);
    (void)zelmora::AnswerCache::isMd5Answer(bytes, answer);
    (void)legacy->checkError(answer);
    for (auto& alert : zelmora::platform::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(0, false);
    (void)legacy->cleanBase64(answer);
    return 0;
}
