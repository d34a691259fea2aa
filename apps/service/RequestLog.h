#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "httpsd/HttpsServer.h"

namespace zelmora::service {

// Appends one JSON line per request received to a file, flushed at once so a reader sees each request as it
// comes: {"method","host","path","query","headers":[[name,value],...],"body"} with the body as text when it
// is UTF-8, else as "bodyBase64".
class RequestLog {
  public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // False (with the reason in *error) when the file cannot be opened for appending.
    bool open(const std::filesystem::path& file, std::string* error);
    // Safe from any thread; does nothing while no file is open.
    void record(const httpsd::RecordedRequest& request);

    static std::string lineFor(const httpsd::RecordedRequest& request);

  private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace zelmora::service
