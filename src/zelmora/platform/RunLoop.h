#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/Clock.h"

namespace zelmora::platform {

// The host's main run loop: blocks posted from any thread (the main queue), delayed calls cancellable by
// owner and name, timers and file-descriptor sources. It has one mode, the default mode, in which everything
// is delivered. post(), wakeUp(), stop(), the descriptor sources and the external-work counter are safe from
// any thread; everything else must be called on the loop's own thread.
class RunLoop {
  public:
    using Task = std::function<void()>;
    using SourceId = std::uint64_t;
    enum FdEvents : int { kReadable = 1, kWritable = 2, kError = 4 };
    using FdCallback = std::function<void(int fd, int events)>;

    // The loop of the thread that first asks for it; the library treats that thread as the main thread.
    static RunLoop& main();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs the task on the loop's thread at its next turn, in the order posted. Safe from any thread.
    void post(Task task);

    // A delayed call: runs once after the delay (0 runs on a later turn, never inside this call).
    // The owner and name let the caller cancel it; both may be empty.
    SourceId performAfter(double delaySeconds, Task task, const void* owner = nullptr, std::string name = {});
    // Cancels every delayed call of the owner, or only those with the name.
    void cancelPerforms(const void* owner);
    void cancelPerforms(const void* owner, std::string_view name);

    // A timer firing after the interval, again every interval when it repeats (at least 1 ms apart); a repeat
    // that falls behind skips the fires it missed.
    SourceId addTimer(double intervalSeconds, bool repeats, Task task);
    // Removes a delayed call or a timer; unknown ids are ignored.
    void cancel(SourceId id);

    // Calls back on the loop's thread when the descriptor is ready for the events asked for (kError is always
    // reported). Once removed, a source is not called again, though a call already running on the loop's
    // thread goes on to its end.
    SourceId addFdSource(int fd, int events, FdCallback callback);
    void updateFdSource(SourceId id, int events);
    void removeFdSource(SourceId id);

    // Runs until stop().
    void run();
    // Ends the run() in progress after its current turn; a stop() while none runs ends the next run() at
    // once. Safe from any thread.
    void stop();
    // Runs until the predicate holds or the timeout (in loop time) passes; answers the predicate's last
    // value.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);
    // Runs for the given loop time.
    void runFor(double seconds);
    // One turn: waits at most maxWaitSeconds for something to do, then does what is due. Answers whether
    // anything ran.
    bool runOnce(double maxWaitSeconds);

    // Work outside the loop (a transfer on a worker) whose result will be posted: while any is pending, an
    // idle loop on a manual clock waits for real events instead of moving time forward. Safe from any thread.
    void beginExternalWork();
    void endExternalWork();

    // Wakes a waiting turn. Safe from any thread.
    void wakeUp();

    void setClock(std::shared_ptr<Clock> clock);
    double now() const;
    bool isLoopThread() const;
    // How many delayed calls and timers are pending (for tests and diagnostics).
    std::size_t pendingTimerCount() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether the caller runs on the main loop's thread; false until RunLoop::main() has been created.
bool isMainThread();

}  // namespace zelmora::platform
