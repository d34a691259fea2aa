#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// The simulated phone: what the OS would tell about the device. The machine's own facts (architecture, time
// zone, network interface) come from the real machine unless a profile says otherwise.
struct DeviceProfile {
    DeviceProfile();

    std::string systemName = "iPhone OS";
    std::string systemVersion = "8.4";
    std::string model = "iPhone";
    std::string name = "Zelmora Simulator";
    std::string machineName;  // default: the machine's uname() machine, e.g. "x86_64"
    int screenWidth = 375;    // points
    int screenHeight = 667;
    double screenScale = 2.0;
    std::string localeIdentifier = "fr_FR";
    std::string preferredLanguage = "fr";
    std::string timeZone;      // default: the machine's zone (TZ, /etc/timezone, /etc/localtime), else "UTC"
    std::string macInterface;  // the interface standing for "en0"; empty: the first non-loopback one
    // The whole profile object as loaded (an empty dictionary by default), for keys read by later components:
    // battery, brightness, carrier, bluetooth state...
    Value extras;
};

class Device {
  public:
    static const DeviceProfile& profile();
    // Reads a JSON object whose keys are the profile's field names; missing keys keep their defaults. An
    // unreadable or undecodable file, or a field of the wrong kind, answers false and keeps the current
    // profile; problem, when given, then says what is wrong and where (line and column of a syntax error).
    static bool loadProfile(const std::filesystem::path& jsonFile, std::string* problem = nullptr);
    static void setProfile(DeviceProfile profile);

    // An uppercase version-4 UUID text, made once per installation and kept in
    // HomeFolder::library()/".vendor-identifier"; nothing when it can be neither read nor written.
    static std::optional<std::string> identifierForVendor();

    // The offset from UTC of the profile's time zone, now, in seconds.
    static int timeZoneOffsetSeconds();
    // The language part of the locale identifier: "fr" of "fr_FR".
    static std::string languageCode();
};

}  // namespace zelmora::platform
