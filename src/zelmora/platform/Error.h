#pragma once

#include <cstdint>
#include <string>

namespace zelmora::platform {

// A failure as the platform reports it: a domain, a code within it and a text for people.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;

    bool operator==(const Error&) const = default;
};

// Domain and codes of transfer errors.
inline constexpr const char* kUrlErrorDomain = "ZelmoraURLErrorDomain";
enum UrlErrorCode : std::int64_t {
    kUrlErrorUnknown = -1,
    kUrlErrorCancelled = -999,
    kUrlErrorBadURL = -1000,
    kUrlErrorTimedOut = -1001,
    kUrlErrorUnsupportedURL = -1002,
    kUrlErrorCannotFindHost = -1003,
    kUrlErrorCannotConnectToHost = -1004,
    kUrlErrorNetworkConnectionLost = -1005,
    kUrlErrorNotConnectedToInternet = -1009,
    kUrlErrorDataLengthExceedsMaximum = -1103,
    kUrlErrorSecureConnectionFailed = -1200,
    kUrlErrorServerCertificateUntrusted = -1202,
};

}  // namespace zelmora::platform
