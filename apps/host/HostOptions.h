#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelmora/platform/Reachability.h"

namespace zelmora::host {

// What the command line asks of the host.
struct HostOptions {
    std::filesystem::path bundle;
    std::filesystem::path home;  // empty: a new temporary folder, removed at the end unless keepHome
    bool keepHome = false;
    std::optional<std::string> domain;
    std::optional<std::string> caFile;
    std::vector<std::string> connectTo;
    std::filesystem::path deviceFile;
    std::optional<platform::Reachability::Status> network;
    int logLevel = 1;
    std::optional<std::string> language;
    bool json = false;
    std::filesystem::path script;
    bool interactive = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    HostOptions options;
    std::string error;  // empty when the command line is good
};

ParsedOptions parseHostOptions(int argc, char** argv, std::filesystem::path defaultBundle);
// The one-line usage, then a line per option.
std::string usageText();

// "none", "wifi", "cellular"; nothing for another word.
std::optional<platform::Reachability::Status> networkStatusFromWord(const std::string& word);

}  // namespace zelmora::host
