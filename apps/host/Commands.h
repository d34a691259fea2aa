#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/CommandReader.h"
#include "host/EventSink.h"
#include "zelmora/platform/RunLoop.h"

namespace zelmora::host {

// Turns command lines into the user's taps and the application's life-cycle events, one command per turn of
// the run loop. "wait" and "until" hold the next command back while the loop goes on running; "until" is
// met at once by an event of its kind that came since the previous command started, so "push ..." then
// "until alert" holds whether the alert came at once or later. The input ending, or "quit", ends the
// session with an exit event.
class CommandRunner {
  public:
    // onExit runs once, after the exit event, with the status the host should end with.
    CommandRunner(platform::RunLoop& loop, EventSink& sink, std::function<void(int status)> onExit);
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    CommandReader& reader() { return reader_; }
    // Starts taking commands at the loop's next turn.
    void start();

  private:
    // A command word, its usage, its handler, and the component it waits for while the library lacks it.
    struct Command;
    static std::span<const Command> commands();

    void schedulePump();
    void pump();
    void execute(std::string_view line);
    void onEvent(std::string_view kind);
    void finish(int status);
    // 1 once a command failed or an "until" timed out, else 0.
    int sessionStatus() const;

    // Handlers: an empty answer when the arguments are good, else what is wrong with them.
    std::string runWait(const std::vector<std::string>& words, std::string_view rest);
    std::string runUntil(const std::vector<std::string>& words, std::string_view rest);
    std::string runTap(const std::vector<std::string>& words, std::string_view rest);
    std::string runTapOverlay(const std::vector<std::string>& words, std::string_view rest);
    std::string runLifeCycle(const std::vector<std::string>& words, std::string_view rest);
    std::string runToken(const std::vector<std::string>& words, std::string_view rest);
    std::string runPush(const std::vector<std::string>& words, std::string_view rest);
    std::string runAction(const std::vector<std::string>& words, std::string_view rest);
    std::string runAds(const std::vector<std::string>& words, std::string_view rest);
    std::string runRate(const std::vector<std::string>& words, std::string_view rest);
    std::string runText(const std::vector<std::string>& words, std::string_view rest);
    std::string runLocation(const std::vector<std::string>& words, std::string_view rest);
    std::string runOnline(const std::vector<std::string>& words, std::string_view rest);
    std::string runNetwork(const std::vector<std::string>& words, std::string_view rest);
    std::string runBluetooth(const std::vector<std::string>& words, std::string_view rest);
    std::string runHelp(const std::vector<std::string>& words, std::string_view rest);
    std::string runPresence(const std::vector<std::string>& words, std::string_view rest);
    std::string runRemovePoll(const std::vector<std::string>& words, std::string_view rest);
    std::string runClearText(const std::vector<std::string>& words, std::string_view rest);
    std::string runBanner(const std::vector<std::string>& words, std::string_view rest);
    std::string runCrash(const std::vector<std::string>& words, std::string_view rest);
    std::string runQuit(const std::vector<std::string>& words, std::string_view rest);

    platform::RunLoop& loop_;
    EventSink& sink_;
    std::function<void(int)> onExit_;
    CommandReader reader_;
    bool pumpScheduled_ = false;
    bool finished_ = false;
    // A "wait" or an "until" in progress.
    platform::RunLoop::SourceId holdTimer_ = 0;
    std::string awaitedKind_;
    // Kinds emitted since the current command started: an "until" is met at once by one that came before it.
    std::set<std::string, std::less<>> seenKinds_;
    // Hears the objects the presence connection receives.
    std::uint64_t presenceSubscription_ = 0;
};

}  // namespace zelmora::host
