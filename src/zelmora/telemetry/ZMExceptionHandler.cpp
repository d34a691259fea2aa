#include "zelmora/telemetry/ZMExceptionHandler.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/Random.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/service/ServiceFiles.h"
#include "zelmora/telemetry/BackgroundUpload.h"
#include "zelmora/telemetry/ZMStatsManager.h"

namespace zelmora {

namespace {

// Reports wait here, one property list of form fields each, until the service has taken them.
constexpr const char* kReportsFolder = "ZMCrashReports";

std::filesystem::path reportsFolder() {
    const std::filesystem::path folder = platform::HomeFolder::library() / kReportsFolder;
    service_files::prepareFolder(folder);
    return folder;
}

// Read without a change notifier: the notifier adds run-loop sources, which only the main thread may touch,
// and the handler runs on whatever thread raised the exception.
const char* networkTypeNow() {
    return platform::networkWord(platform::Reachability::forInternetConnection()->currentStatus());
}

// Removes a report once the service has taken it (a 2xx answer); otherwise it stays for the next start.
class ReportDelivery final : public platform::BackgroundSessionDelegate {
  public:
    void didFinishDownloading(platform::BackgroundSession&, platform::DownloadTask&,
                              const std::filesystem::path&) override {}
    void didComplete(platform::BackgroundSession&, platform::DownloadTask& task,
                     const std::optional<platform::Error>& error) override {
        const std::optional<platform::HttpResponse> response = task.response();
        const std::string stored = task.taskDescription();
        if (error || !response || response->statusCode < 200 || response->statusCode > 299 || stored.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove(stored, ignored);
    }
};

void sendReport(Dictionary fields, const std::optional<std::filesystem::path>& stored) {
    static const auto delivery = std::make_shared<ReportDelivery>();
    telemetry::BackgroundUpload upload;
    upload.fields = std::move(fields);
    upload.path = "sdk/crash";
    upload.identifierSuffix = "crashReport";
    upload.timeoutSeconds = ZMExceptionHandler::kUploadTimeoutSeconds;
    upload.delegate = delivery;
    if (stored)
        upload.taskDescription = stored->string();
    telemetry::startBackgroundUpload(upload);
}

// Whole and flushed to disk before the upload starts: the process ends soon after, most likely before the
// upload does.
std::optional<std::filesystem::path> storeReport(const Dictionary& fields) {
    const std::optional<std::string> name = platform::newUuidText();
    if (!name)
        return std::nullopt;
    const std::filesystem::path path = reportsFolder() / (*name + ".plist");
    if (!platform::writePropertyListFile(path, Value(fields), platform::FileSync::ToDisk))
        return std::nullopt;
    return path;
}

// The reports of earlier runs that the service has not taken yet.
void sendStoredReports() {
    const std::filesystem::path folder = reportsFolder();
    platform::removeStaleTemporaryFiles(folder);
    std::vector<std::filesystem::path> reports;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!platform::isTemporaryStoredFileName(it->path().filename().string()))
            reports.push_back(it->path());
    }
    for (const std::filesystem::path& path : reports) {
        std::optional<Value> content = platform::readPropertyListFile(path);
        if (Dictionary* fields = content ? content->asDictionary() : nullptr) {
            sendReport(std::move(*fields), path);
        } else if (myDebugLight || myDebugFull) {
            platform::logf("%s %s is not a crash report: left as it is", "ZMExceptionHandler::doYourJob",
                           path.c_str());
        }
    }
}

// A list of texts as the platform describes one: one quoted frame per line between parentheses.
std::string describeFrames(const std::vector<std::string>& frames) {
    std::string text = "(\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        text += "    \"";
        for (char c : frames[i]) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
        if (i + 1 < frames.size())
            text += ',';
        text += '\n';
    }
    text += ')';
    return text;
}

}  // namespace

const std::shared_ptr<ZMExceptionHandler>& ZMExceptionHandler::sharedInstance() {
    static const std::shared_ptr<ZMExceptionHandler> instance = std::make_shared<ZMExceptionHandler>();
    return instance;
}

void ZMExceptionHandler::doYourJob() {
    if (myDebugLight || myDebugFull)
        platform::logf("%s Launch CrashReport module", "ZMExceptionHandler::doYourJob");
    platform::setUncaughtExceptionHandler(&uncaughtExceptionHandler);
    // Once per process: a report sent again at each configuration would reach the service several times.
    static bool storedReportsSent = false;
    if (!std::exchange(storedReportsSent, true))
        sendStoredReports();
}

void uncaughtExceptionHandler(const platform::UncaughtException& exception) {
    Dictionary fields;
    if (exception.name)
        fields.set("name", *exception.name);
    if (exception.reason)
        fields.set("reason", *exception.reason);
    fields.set("networktype", networkTypeNow());
    if (!exception.callStackSymbols.empty())
        fields.set("content", describeFrames(exception.callStackSymbols));
    if (Value requests = ZMStatsManager::getLastRequests(); requests.isText())
        fields.set("last_requests", std::move(requests));
    if (Value data = ZMStatsManager::getLastData(); data.isText()) {
        fields.set("stats_offline", std::move(data));
        // The process ends next: the pair just appended must reach the file, so the next upload sends it.
        platform::UserDefaults::standard().synchronize();
    }
    if (exception.userInfo) {
        if (auto json = platform::encodeJson(Value(*exception.userInfo), {.pretty = true}))
            fields.set("userInfos", std::move(*json));
    }
    if (exception.description)
        fields.set("description", *exception.description);

    const std::optional<std::filesystem::path> stored = storeReport(fields);
    sendReport(std::move(fields), stored);
}

}  // namespace zelmora
