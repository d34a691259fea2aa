// An offline queue entry as the replay reads it: the first byte says whether the rest is the whole entry
// file or the archived request of an entry the library writes around it ({"request": bytes, "status": "0"});
// then the replay pass runs with the network unreachable. Whatever the entry holds, its file stays, and an
// entry that was waiting is waiting again after the failed replay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "FuzzHost.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/service/ZMWSManager.h"

namespace {

using namespace zelmora;

bool isWaiting(const std::filesystem::path& entry) {
    const auto content = platform::readPropertyListFile(entry);
    const Value* status =
        content && content->isDictionary() ? content->asDictionary()->find("status") : nullptr;
    return status != nullptr && status->asText() != nullptr && *status->asText() == "0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path queue = [] {
        fuzz::installHost("queue", Dictionary{}, fuzz::plainHostConfiguration());
        fuzz::quietOfflineManualTime();
        return std::filesystem::path(ZMWSManager::documentsDirectoryForZMWSWaiting());
    }();
    static const auto entry = queue / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.plist";
    if (size == 0)
        return 0;

    const auto rest = fuzz::asText(data + 1, size - 1);
    const bool written =
        data[0] % 2 == 0
            ? platform::writeStoredFile(entry, rest)
            : platform::writePropertyListFile(
                  entry,
                  Value(Dictionary{{"request", Value(Bytes(rest.begin(), rest.end()))}, {"status", "0"}}));
    if (!written)
        std::abort();
    const bool waiting = isWaiting(entry);

    ZMWSManager::checkZMWSWaiting();
    if (!std::filesystem::exists(entry) || (waiting && !isWaiting(entry)))
        std::abort();  // an entry was lost, or left marked as being sent

    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(queue, ignored))
        std::filesystem::remove(item.path(), ignored);
    return 0;
}
