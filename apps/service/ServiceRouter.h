#pragma once

#include <string>
#include <string_view>

#include "httpsd/HttpsServer.h"
#include "service/RequestLog.h"
#include "service/Scenario.h"
#include "service/StaticAssets.h"

namespace zelmora::service {

// Answers one HTTPS request on any host under the service domain:
// - the legacy action interface: path "/" with an "action" query pair (Base64) -> "legacy <action>";
// - the REST interface: "METHOD /path/" as the request names it; on the plain host, whose paths lack the
//   "/v4" prefix, the "/v4" answer of the same path serves when the scenario names no plain one;
// - the static files under /static/;
// - anything else: 404 with an empty body (a JSON error would make the library show an alert).
class ServiceRouter {
  public:
    ServiceRouter(std::string domain, Scenario& scenario, RequestLog& log, const StaticAssets& assets);

    // Runs on the server's connection threads.
    httpsd::Reply answer(const httpsd::RecordedRequest& request);

  private:
    struct Host {
        bool underDomain = false;
        bool sdk = false;  // "sdk-<app>.<domain>"
        std::string app;   // the application name the host carries; empty for the bare domain
    };
    Host hostOf(std::string_view field) const;
    std::string keyFor(const httpsd::RecordedRequest& request, const Host& host);

    std::string domain_;
    Scenario& scenario_;
    RequestLog& log_;
    const StaticAssets& assets_;
};

}  // namespace zelmora::service
