// The call journal as the library reads it back: arbitrary bytes as the journal file, read for an upload's
// "last_requests", then a call's record put in front of what it holds and the journal read again: the new
// record is there, whatever the file was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzHost.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/UrlRequest.h"
#include "zelmora/service/CallJournal.h"
#include "zelmora/service/ZMWSManager.h"
#include "zelmora/telemetry/ZMStatsManager.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    using namespace zelmora;
    fuzz::installHost("journal", Dictionary{}, fuzz::plainHostConfiguration());
    fuzz::quietOfflineManualTime();
    ZMWSManager::documentsDirectoryForZMWSFinished();  // makes the folder
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelmora;
    static const platform::UrlRequest request("https://sdk-fuzzapp.zelmora.test/sdk/poll");
    static const Bytes answer{'{', '}'};

    if (!platform::writeStoredFile(CallJournal::path(), fuzz::asText(data, size)))
        std::abort();
    (void)ZMStatsManager::getLastRequests();
    CallJournal::addCompleted(request, answer, 200, Date{1.5e9});
    const auto records = CallJournal::records();
    const std::string* newest = records && !records->empty() ? records->front()["result"].asText() : nullptr;
    if (newest == nullptr || *newest != "{}")
        std::abort();  // the call's record was lost
    return 0;
}
