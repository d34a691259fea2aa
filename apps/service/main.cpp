// zelmora-service: a local emulator of the service for the demo and the tests. HTTPS on one loopback port for
// every host under the service domain (REST and legacy action interfaces, answered from a scenario file), the
// presence protocol on a second port, and a log of every request received.
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpsd/Certificates.h"
#include "httpsd/HttpsServer.h"
#include "service/PortForwarder.h"
#include "service/PresenceServer.h"
#include "service/RequestLog.h"
#include "service/Scenario.h"
#include "service/ServiceRouter.h"
#include "service/StaticAssets.h"
#include "zelmora/Version.h"
#include "zelmora/platform/Json.h"

namespace {

using namespace zelmora;

struct Options {
    std::string domain = "zelmora.test";
    int httpsPort = 0;
    int presencePort = 0;
    std::string scenario = ZELMORA_DEFAULT_SCENARIO;
    std::string caOut;
    std::string requestsLog;
};

const char* const kUsage =
    "usage: zelmora-service [--domain NAME] [--https-port N] [--presence-port N] [--scenario FILE]\n"
    "                       [--ca-out FILE] [--requests-log FILE] [--version]\n"
    "Prints one JSON line {\"https_port\",\"presence_port\",\"ca_file\",\"domain\"} and serves until SIGINT "
    "or\n"
    "SIGTERM. Ports 0 or absent: free ones. Logs go to standard error.\n";

std::optional<int> portOf(std::string_view text) {
    char* end = nullptr;
    std::string copy(text);
    long port = std::strtol(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || port < 0 || port > 65535) {
        return std::nullopt;
    }
    return int(port);
}

// Reads "--name value" and "--name=value"; false with a message on anything else.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (argument == "--version") {
            std::printf("zelmora-service %s\n", kVersion);
            std::exit(0);
        }
        std::string_view name = argument;
        std::optional<std::string> value;
        if (std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = std::string(argument.substr(equals + 1));
        } else if (i + 1 < argc) {
            value = argv[++i];
        }
        if (!value) {
            std::fprintf(stderr, "zelmora-service: %s needs a value\n%s", argv[i], kUsage);
            return false;
        }
        if (name == "--domain") {
            if (value->empty()) {
                std::fprintf(stderr, "zelmora-service: --domain needs a name\n");
                return false;
            }
            options.domain = *value;
        } else if (name == "--https-port" || name == "--presence-port") {
            auto port = portOf(*value);
            if (!port) {
                std::fprintf(stderr, "zelmora-service: %s: not a port: %s\n", std::string(name).c_str(),
                             value->c_str());
                return false;
            }
            (name == "--https-port" ? options.httpsPort : options.presencePort) = *port;
        } else if (name == "--scenario") {
            options.scenario = *value;
        } else if (name == "--ca-out") {
            options.caOut = *value;
        } else if (name == "--requests-log") {
            options.requestsLog = *value;
        } else {
            std::fprintf(stderr, "zelmora-service: unknown option %s\n%s", std::string(argument).c_str(),
                         kUsage);
            return false;
        }
    }
    return true;
}

// A folder of our own for the CA file when none was named; removed at exit.
std::filesystem::path makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmora-service-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

int serve(const Options& options) {
    std::string error;
    std::unique_ptr<service::Scenario> scenario =
        service::Scenario::load(options.scenario, options.domain, &error);
    if (!scenario) {
        std::fprintf(stderr, "zelmora-service: bad scenario: %s\n", error.c_str());
        return 2;
    }

    httpsd::PemIdentity ca = httpsd::makeCertificateAuthority("Zelmora Service Emulator CA");
    httpsd::PemIdentity server =
        ca.valid() ? httpsd::makeServerCertificate(
                         ca, {"*." + options.domain, options.domain, "localhost", "127.0.0.1"},
                         "Zelmora Service Emulator")
                   : httpsd::PemIdentity{};
    if (!server.valid()) {
        std::fprintf(stderr, "zelmora-service: cannot make the certificates\n");
        return 1;
    }
    std::filesystem::path ownFolder;
    std::filesystem::path caFile = options.caOut;
    if (caFile.empty()) {
        ownFolder = makeTemporaryFolder();
        if (ownFolder.empty()) {
            std::fprintf(stderr, "zelmora-service: cannot make a temporary folder: %s\n",
                         std::strerror(errno));
            return 1;
        }
        caFile = ownFolder / "ca.pem";
    }
    if (!httpsd::writePemFile(caFile, ca.certificatePem)) {
        std::fprintf(stderr, "zelmora-service: cannot write the CA certificate to %s\n", caFile.c_str());
        return 1;
    }
    caFile = std::filesystem::absolute(caFile);

    service::RequestLog requestLog;
    if (!options.requestsLog.empty() && !requestLog.open(options.requestsLog, &error)) {
        std::fprintf(stderr, "zelmora-service: %s\n", error.c_str());
        return 1;
    }

    service::StaticAssets assets;
    service::ServiceRouter router(options.domain, *scenario, requestLog, assets);
    httpsd::HttpsServer https(server);
    https.setHandler([&router](const httpsd::RecordedRequest& request) { return router.answer(request); });
    if (!https.start()) {
        return 1;
    }
    int httpsPort = https.port();
    service::PortForwarder forwarder;
    if (options.httpsPort != 0) {
        if (!forwarder.start(options.httpsPort, https.port(), &error)) {
            std::fprintf(stderr, "zelmora-service: --https-port: %s\n", error.c_str());
            return 1;
        }
        httpsPort = options.httpsPort;
    }
    service::PresenceServer presence(scenario->presence());
    if (!presence.start(options.presencePort, &error)) {
        std::fprintf(stderr, "zelmora-service: %s\n", error.c_str());
        return 1;
    }

    Dictionary line;
    line.set("https_port", httpsPort);
    line.set("presence_port", presence.port());
    line.set("ca_file", caFile.string());
    line.set("domain", options.domain);
    std::printf("%s\n", platform::encodeJson(Value(std::move(line))).value_or("{}").c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "zelmora-service: serving %s on 127.0.0.1:%d (presence %d), scenario %s\n",
                 options.domain.c_str(), httpsPort, presence.port(), options.scenario.c_str());
    for (const std::string& key : scenario->keys()) {
        std::fprintf(stderr, "zelmora-service:   answers %s\n", key.c_str());
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int received = 0;
    sigwait(&stopSignals, &received);
    std::fprintf(stderr, "zelmora-service: %s received, stopping\n", strsignal(received));

    presence.stop();
    forwarder.stop();
    https.stop();
    if (!ownFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ownFolder, ignored);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every thread started from here inherits the mask, so the stop signals reach sigwait alone; a parent
    // that ignored them (a shell's background job) must not make them vanish.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);

    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    return serve(options);
}
