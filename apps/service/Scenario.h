#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "httpsd/HttpsServer.h"
#include "zelmora/platform/Value.h"

// What the emulator answers, read from a scenario file (JSON):
//
//   "METHOD /path/" or "legacy <action>": one answer or a list of answers used in order, the last repeating.
//       An answer: {"status": 200, "json": <any JSON>} or {"status": 200, "body": "raw text"}, with optional
//       "headers": {"Name": "value", ...}, "delay": seconds, "drop": true (close without answering).
//       A legacy answer's "json" goes out with every text Base64-encoded.
//   "presence": {"answers": {"<action>": <result>}, "unsolicited": [{"after": s, "object": {...}} or
//       {"after": s, "raw": "bytes sent as they are"}], "closeAfter": s or null, "closeAfterRequests": n or
//       null}
//   "_anything": ignored (comments).
//
// Texts may name "{{domain}}" (the service domain, put in at load) and "{{app}}" (the application name of the
// request's host, put in at each answer).
namespace zelmora::service {

struct Answer {
    int status = 200;
    httpsd::HeaderFields headerFields;
    std::string body;
    double delaySeconds = 0;
    bool drop = false;
};

struct PresenceSettings {
    struct Unsolicited {
        double afterSeconds = 0;
        std::string json;  // a framed JSON text, or
        std::string raw;   // bytes sent as they are, when json is empty
    };
    Dictionary answers;  // action -> result
    std::vector<Unsolicited> unsolicited;
    std::optional<double> closeAfterSeconds;
    std::optional<std::size_t> closeAfterRequests;
};

class Scenario {
  public:
    // Nothing, with the reason in *error, when the file does not read or holds something unknown.
    static std::unique_ptr<Scenario> load(const std::filesystem::path& file, const std::string& domain,
                                          std::string* error);
    static std::unique_ptr<Scenario> parse(std::string_view json, const std::string& domain,
                                           std::string* error);

    // The next answer of the sequence for "METHOD /path/" or "legacy <action>"; nothing when there is none.
    // Safe from any thread.
    std::optional<Answer> next(const std::string& key, std::string_view appName);
    bool has(const std::string& key) const { return sequences_.count(key) != 0; }

    const PresenceSettings& presence() const { return presence_; }

    // Keys of the REST and legacy answers, sorted, for the start-up log.
    std::vector<std::string> keys() const;

  private:
    // An answer as read: its body made once, except where it names the application, which only the request
    // tells.
    struct Template {
        Answer answer;
        std::optional<Value> json;  // kept when a JSON answer names "{{app}}"
        bool legacy = false;
        bool rawNamesApp = false;
    };
    struct Sequence {
        std::vector<Template> answers;
        std::size_t used = 0;
    };

    Scenario() = default;
    static std::optional<Template> readAnswer(const Value& value, bool legacy, std::string* error);
    static bool readPresence(const Value& value, PresenceSettings& presence, std::string* error);
    static std::string bodyOf(const Value& json, bool legacy);

    std::mutex mutex_;  // guards the sequences' positions
    std::unordered_map<std::string, Sequence> sequences_;
    PresenceSettings presence_;
};

}  // namespace zelmora::service
