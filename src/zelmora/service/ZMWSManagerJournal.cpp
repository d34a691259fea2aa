// The offline queue (Library/ZMWSWaiting, one property list per request waiting to be sent again) and the
// entry points of the call journal (CallJournal.h). Main thread only.

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/Random.h"
#include "zelmora/platform/RequestArchive.h"
#include "zelmora/service/CallJournal.h"
#include "zelmora/service/LogRedaction.h"
#include "zelmora/service/ServiceFiles.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {

namespace {

constexpr const char* kWaitingFolder = "ZMWSWaiting";
constexpr const char* kFinishedFolder = "ZMWSFinished";
constexpr const char* kStatusWaiting = "0";
constexpr const char* kStatusInFlight = "1";

std::string preparedFolder(const char* name) {
    const std::filesystem::path folder = platform::HomeFolder::library() / name;
    service_files::prepareFolder(folder);
    return folder.string();
}

std::string describe(const platform::UrlRequest& request) {
    return "{ " + request.httpMethod() + " " + request.url() + " }";
}

}  // namespace

void ZMWSManager::saveRequest(const platform::UrlRequest& request) {
    const auto name = platform::newUuidText();
    if (!name)
        return;  // no random source: the request cannot be named, like a failed write
    const std::filesystem::path path =
        std::filesystem::path(documentsDirectoryForZMWSWaiting()) / (*name + ".plist");
    const Value entry(
        Dictionary{{"request", Value(platform::archiveRequest(request))}, {"status", kStatusWaiting}});
    if (platform::writePropertyListFile(path, entry, platform::FileSync::ToDisk)) {
        addSkipBackupAttributeToItemAtURL(path);
    }
}

void ZMWSManager::majRequestWithFilePath(const std::string& path, const std::string& status) {
    std::optional<Value> content = platform::readPropertyListFile(path);
    Dictionary* entry = content ? content->asDictionary() : nullptr;
    if (entry == nullptr) {
        return;
    }
    entry->set("status", status);
    if (platform::writePropertyListFile(path, *content, platform::FileSync::ToDisk)) {
        addSkipBackupAttributeToItemAtURL(path);
    }
}

void ZMWSManager::removeRequestAtPath(const std::string& path) {
    if (!service_files::fileExists(path)) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::remove(path, error) && myDebugFull) {
        platform::logf("%s Erreur removeRequestAtPath : %s", "ZMWSManager::removeRequestAtPath",
                       error.message().c_str());
    }
}

std::string ZMWSManager::documentsDirectoryForZMWSWaiting() {
    return preparedFolder(kWaitingFolder);
}

void ZMWSManager::checkZMWSWaiting() {
    static constexpr const char* kWhere = "ZMWSManager::checkZMWSWaiting";
    const std::filesystem::path folder = documentsDirectoryForZMWSWaiting();
    // The names first: the replays write into the folder while the pass goes on.
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // A write under way, or one a killed process left, is no entry.
        if (!platform::isTemporaryStoredFileName(it->path().filename().string()))
            entries.push_back(it->path());
    }
    if (error) {
        if (myDebugFull) {
            platform::logf("%s Error checkZMWSWaiting : %s (%s)", kWhere, error.message().c_str(),
                           folder.c_str());
        }
        return;
    }
    // Before this process's first pass, no replay of its own can be in flight: an entry at "1" was left by a
    // process that ended during its replay, and waits like any other, so a queued request is never dropped.
    static bool firstPass = true;
    const bool inFlightIsWaiting = std::exchange(firstPass, false);
    for (const std::filesystem::path& path : entries) {
        const std::optional<Value> content = platform::readPropertyListFile(path);
        const Dictionary* entry = content ? content->asDictionary() : nullptr;
        const Value* archived = entry != nullptr ? entry->find("request") : nullptr;
        const Value* status = entry != nullptr ? entry->find("status") : nullptr;
        const std::string* statusText = status != nullptr ? status->asText() : nullptr;
        const bool waiting = statusText != nullptr && (*statusText == kStatusWaiting ||
                                                       (inFlightIsWaiting && *statusText == kStatusInFlight));
        if (archived == nullptr || !waiting) {
            continue;
        }
        // A request that cannot be read back is skipped and its file left waiting as it is, like any other
        // entry that cannot be replayed: nothing is thrown away.
        const Bytes* archive = archived->asBytes();
        std::optional<platform::UrlRequest> request =
            archive != nullptr ? platform::unarchiveRequest(*archive) : std::nullopt;
        if (!request) {
            if (myDebugFull) {
                platform::logf("%s Error checkZMWSWaiting : unreadable request in %s, left waiting", kWhere,
                               path.c_str());
            }
            continue;
        }
        majRequestWithFilePath(path.string(), kStatusInFlight);

        auto replay = std::make_shared<ZMWSManager>();
        replay->initWithRequest(std::make_shared<platform::UrlRequest>(std::move(*request)), {}, 0);
        replay->setUserInfos(Value(Dictionary{{"ZMWSWaiting_FilePath", path.string()}}));
        replay->setDesactiveCache(true);
        replay->setForceRetry(true);
        replay->setIsRest(true);
        replay->start();
        if (myDebugFull) {
            platform::logf("%s Start checkZMWSWaiting : %s", kWhere,
                           hiddenSecrets(describe(*replay->theRequest())).c_str());
        }
    }
}

std::string ZMWSManager::documentsDirectoryForZMWSFinished() {
    return preparedFolder(kFinishedFolder);
}

void ZMWSManager::saveRequestWithError(const platform::UrlRequest& request,
                                       const std::optional<std::string>& error,
                                       const std::optional<Date>& dateStart) {
    CallJournal::addFailed(request, error, dateStart);
}

void ZMWSManager::saveRequestWithResult(const platform::UrlRequest& request,
                                        const std::optional<Bytes>& result, std::int32_t code,
                                        const std::optional<Date>& dateStart) {
    CallJournal::addCompleted(request, result, code, dateStart);
}

}  // namespace zelmora
