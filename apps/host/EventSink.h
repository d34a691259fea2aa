#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmora/platform/Value.h"

namespace zelmora::host {

// One thing that happened on the simulated phone: its kind, when (seconds since the host started) and its
// fields, in order.
struct Event {
    std::string kind;
    double time = 0;
    Dictionary fields;
};

// Puts events on the console.
class EventWriter {
  public:
    virtual ~EventWriter() = default;
    virtual void write(const Event& event) = 0;
};

// One JSON object per line, {"event": kind, "time": seconds, fields...}, flushed at once.
std::unique_ptr<EventWriter> makeJsonWriter(std::FILE* out);
// A drawing for a person: boxed alerts and sheets with numbered buttons, one line for the rest.
std::unique_ptr<EventWriter> makeReadableWriter(std::FILE* out);

// The events the host tells of, one call per kind. Main thread only.
class EventSink {
  public:
    // clock: the host's time in seconds; events carry the time since the sink was made.
    EventSink(std::unique_ptr<EventWriter> writer, std::function<double()> clock);

    // Every kind a sink can emit, for the "until" command.
    static bool isKnownKind(std::string_view kind);

    void home(const std::string& path);
    void ready();
    // cancelIndex: -1 when the alert has no cancel button.
    void alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
               int cancelIndex, int tag);
    void alertDismissed(int index);
    void sheet(const std::string& title, const std::vector<std::string>& buttons, int cancelIndex);
    void sheetDismissed(int index);
    // Colours as "#RRGGBB".
    void banner(const std::string& text, const std::string& background, const std::string& textColor);
    void bannerHidden();
    void overlay(const std::string& type, const std::string& url);
    void overlayRemoved();
    void openUrl(const std::string& url);
    void badge(std::int64_t value);
    void text(const std::string& key, const std::optional<std::string>& value);
    void online(bool value);
    void networkActivity(bool visible);
    // result: "new-data", "no-data" or "failed".
    void fetch(const std::string& result);
    // An object the presence connection received.
    void presence(const Value& object);
    // The reply to a presence request the host sent.
    void presenceReply(const Value& reply);
    // An uncaught exception is about to end the application.
    void crash(const std::string& name, const std::optional<std::string>& reason);
    void timeout(const std::string& awaitedKind, double seconds);
    // The answer to "help": one usage per command.
    void help(const std::vector<std::string>& commands);
    void error(const std::string& message);
    void exit(int status);
    bool exitEmitted() const { return exitEmitted_; }
    // An error or a timeout was emitted: the session did not go as its commands asked.
    bool failureEmitted() const { return failureEmitted_; }

    // Hears the kind of each event after it is written.
    void setListener(std::function<void(std::string_view kind)> listener) { listener_ = std::move(listener); }

  private:
    void emit(std::string kind, Dictionary fields = {});

    std::unique_ptr<EventWriter> writer_;
    std::function<double()> clock_;
    double start_;
    std::function<void(std::string_view)> listener_;
    bool exitEmitted_ = false;
    bool failureEmitted_ = false;
};

}  // namespace zelmora::host
