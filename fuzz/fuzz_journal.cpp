// The call journal as the library reads it back: arbitrary bytes as the journal file, read for an upload's
// "last_requests", then a new record put in front of what it holds and the journal read again. A journal
// that was a list of records stays one the upload can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "FuzzHost.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/UrlRequest.h"
#include "zelmora/service/ZMWSManager.h"
#include "zelmora/telemetry/ZMStatsManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelmora;
    static const auto journal = [] {
        fuzz::installHost("journal", Dictionary{}, fuzz::plainHostConfiguration());
        fuzz::quietOfflineManualTime();
        return std::filesystem::path(ZMWSManager::documentsDirectoryForZMWSFinished()) / "ZMWSFinished.plist";
    }();
    static const platform::UrlRequest request("https://sdk-fuzzapp.zelmora.test/sdk/poll");
    static const Bytes answer{'{', '}'};

    if (!platform::writeStoredFile(journal, fuzz::asText(data, size)))
        std::abort();
    const bool readable = ZMStatsManager::getLastRequests().isText();
    ZMWSManager::saveRequestWithResult(request, answer, 200, Date{1.5e9});
    if (readable && !ZMStatsManager::getLastRequests().isText())
        std::abort();  // one more record made the journal unreadable
    return 0;
}
