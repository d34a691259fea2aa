#include "zelmora/platform/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelmora/platform/Log.h"

namespace zelmora::platform {

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();
// How long one real wait lasts while a manual clock is held by external work.
constexpr int kExternalWorkPollMs = 5;
// A repeating timer with no interval would keep a manual clock from ever moving.
constexpr double kMinRepeatInterval = 0.001;

std::atomic<RunLoop*> gMainLoop{nullptr};

int pollTimeoutMs(double seconds) {
    if (seconds == kForever) {
        return -1;
    }
    if (!(seconds > 0)) {
        return 0;
    }
    // Rounded up, so the wait never ends just before the deadline and spins.
    double ms = std::ceil(seconds * 1000.0);
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

int pollEvents(int events) {
    int result = 0;
    if (events & RunLoop::kReadable) {
        result |= POLLIN | POLLPRI;
    }
    if (events & RunLoop::kWritable) {
        result |= POLLOUT;
    }
    return result;
}

int loopEvents(short revents) {
    int result = 0;
    if (revents & (POLLIN | POLLPRI)) {
        result |= RunLoop::kReadable;
    }
    if (revents & POLLOUT) {
        result |= RunLoop::kWritable;
    }
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
        result |= RunLoop::kError;
    }
    return result;
}

}  // namespace

struct RunLoop::State {
    // Delayed calls and timers, ordered by (deadline, scheduling sequence).
    struct Timer {
        SourceId id = 0;
        double interval = 0;
        bool repeats = false;
        Task task;
        const void* owner = nullptr;
        std::string name;
        std::multimap<const void*, SourceId>::iterator ownerEntry;
    };
    using Key = std::pair<double, std::uint64_t>;
    using Schedule = std::map<Key, Timer>;

    struct FdSource {
        int fd;
        int events;
        // Shared so that a callback removing its own source keeps running on a live object.
        std::shared_ptr<FdCallback> callback;
    };

    std::thread::id loopThread = std::this_thread::get_id();
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    int wakeFd = -1;

    std::mutex queueMutex;
    std::vector<Task> queue;

    std::atomic<int> externalWork{0};
    std::atomic<bool> stopRequested{false};

    // Shared by timers (loop thread) and descriptor sources (any thread).
    std::atomic<SourceId> nextId{1};
    std::uint64_t nextSequence = 0;
    Schedule schedule;
    // A repeating timer being called is out of the schedule; its entry here then holds schedule.end().
    std::unordered_map<SourceId, Schedule::iterator> timersById;
    std::multimap<const void*, SourceId> timersByOwner;

    // Descriptor sources may come and go from any thread (a notifier started off the main thread), so the
    // loop takes a snapshot under the lock and looks each one up again before calling it.
    std::mutex sourcesMutex;
    std::map<SourceId, FdSource> fdSources;

    State() {
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            logDiagnosticf("RunLoop: eventfd failed (errno %d); cross-thread posts wait for the next turn",
                           errno);
        }
    }

    ~State() {
        // Pending work is dropped; a task whose captures post or cancel while being destroyed finds empty,
        // consistent containers rather than ones half torn down.
        for (;;) {
            std::vector<Task> doomed;
            {
                std::lock_guard lock(queueMutex);
                doomed.swap(queue);
            }
            if (doomed.empty()) {
                break;
            }
        }
        Schedule timers;
        timers.swap(schedule);
        timersById.clear();
        timersByOwner.clear();
        timers.clear();
        std::map<SourceId, FdSource> sources;
        {
            std::lock_guard lock(sourcesMutex);
            sources.swap(fdSources);
        }
        sources.clear();
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }

    void wake() {
        if (wakeFd < 0) {
            return;
        }
        std::uint64_t one = 1;
        // A full counter already means "wake up", so a failed write loses nothing.
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    void drainWake() {
        std::uint64_t count;
        [[maybe_unused]] ssize_t got = ::read(wakeFd, &count, sizeof count);
    }

    bool hasPosted() {
        std::lock_guard lock(queueMutex);
        return !queue.empty();
    }

    SourceId addScheduled(double delay, Task task, bool repeats, const void* owner, std::string name) {
        if (!(delay > 0)) {
            delay = 0;  // negative and NaN delays mean "as soon as possible"
        }
        if (repeats) {
            delay = std::max(delay, kMinRepeatInterval);
        }
        SourceId id = nextId++;
        Timer timer;
        timer.id = id;
        timer.interval = delay;
        timer.repeats = repeats;
        timer.task = std::move(task);
        timer.owner = owner;
        timer.name = std::move(name);
        if (owner != nullptr) {
            timer.ownerEntry = timersByOwner.emplace(owner, id);
        }
        auto it = schedule.emplace(Key{clock->now() + delay, nextSequence++}, std::move(timer)).first;
        timersById.emplace(id, it);
        return id;
    }

    void cancel(SourceId id) {
        auto found = timersById.find(id);
        if (found == timersById.end()) {
            return;
        }
        Schedule::iterator it = found->second;
        timersById.erase(found);
        if (it == schedule.end()) {
            return;  // a repeating timer inside its own call: not rescheduled afterwards
        }
        if (it->second.owner != nullptr) {
            timersByOwner.erase(it->second.ownerEntry);
        }
        schedule.erase(it);
    }

    template <typename Match>
    void cancelOwned(const void* owner, Match match) {
        if (owner == nullptr) {
            return;
        }
        std::vector<SourceId> doomed;
        auto [first, last] = timersByOwner.equal_range(owner);
        for (auto it = first; it != last; ++it) {
            auto found = timersById.find(it->second);
            if (found != timersById.end() && found->second != schedule.end() &&
                match(found->second->second)) {
                doomed.push_back(it->second);
            }
        }
        for (SourceId id : doomed) {
            cancel(id);
        }
    }

    // Puts a repeating timer back after its call, unless the call cancelled it; also when the call throws.
    struct Reschedule {
        State& state;
        Schedule::node_type node;
        ~Reschedule() {
            SourceId id = node.mapped().id;
            auto found = state.timersById.find(id);
            if (found == state.timersById.end()) {
                return;
            }
            double now = state.clock->now();
            double deadline = node.key().first + node.mapped().interval;
            if (deadline <= now) {
                deadline = now + node.mapped().interval;  // fallen behind: skip the missed fires
            }
            node.key() = Key{deadline, state.nextSequence++};
            found->second = state.schedule.insert(std::move(node)).position;
        }
    };

    bool runPosted() {
        std::vector<Task> batch;
        {
            std::lock_guard lock(queueMutex);
            batch.swap(queue);
        }
        if (batch.empty()) {
            return false;
        }
        std::size_t i = 0;
        try {
            for (; i < batch.size(); ++i) {
                Task task = std::move(batch[i]);
                task();
            }
        } catch (...) {
            // Keep what the batch had not run yet ahead of anything posted since.
            std::lock_guard lock(queueMutex);
            queue.insert(queue.begin(),
                         std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                         std::make_move_iterator(batch.end()));
            throw;
        }
        batch.clear();
        std::lock_guard lock(queueMutex);
        if (queue.empty() && queue.capacity() < batch.capacity()) {
            queue.swap(batch);  // reuse the storage for the next batch
        }
        return true;
    }

    bool runFdSources(const std::vector<pollfd>& fds, const std::vector<SourceId>& ids) {
        bool ran = false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            short revents = fds[i + 1].revents;
            if (revents == 0) {
                continue;
            }
            int fd;
            int events;
            std::shared_ptr<FdCallback> callback;
            {
                std::lock_guard lock(sourcesMutex);
                auto found = fdSources.find(ids[i]);
                if (found == fdSources.end()) {
                    continue;  // removed since the poll, by a callback of this turn or another thread
                }
                fd = found->second.fd;
                events = loopEvents(revents) & (found->second.events | kError);
                callback = found->second.callback;
            }
            if (events == 0) {
                continue;
            }
            ran = true;
            (*callback)(fd, events);
        }
        return ran;
    }

    bool runTimers() {
        double now = clock->now();
        // Anything scheduled from here on (delay 0, a repeat's next fire) waits for a later turn.
        std::uint64_t bound = nextSequence;
        bool ran = false;
        while (!schedule.empty()) {
            auto it = schedule.begin();
            if (it->first.first > now || it->first.second >= bound) {
                break;
            }
            ran = true;
            Schedule::node_type node = schedule.extract(it);
            Timer& timer = node.mapped();
            if (!timer.repeats) {
                timersById.erase(timer.id);
                if (timer.owner != nullptr) {
                    timersByOwner.erase(timer.ownerEntry);
                }
                timer.task();
                continue;
            }
            timersById[timer.id] = schedule.end();
            Reschedule again{*this, std::move(node)};
            again.node.mapped().task();
        }
        return ran;
    }

    int pollFds(std::vector<pollfd>& fds, int timeoutMs) {
        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) {
            if (errno != EINTR) {
                logDiagnosticf("RunLoop::runOnce: poll failed (errno %d)", errno);
            }
            for (pollfd& p : fds) {
                p.revents = 0;
            }
            return 0;
        }
        return ready;
    }

    // One turn; limit is the loop time beyond which this turn neither waits nor moves a manual clock.
    bool turn(double limit) {
        std::vector<pollfd> fds;
        std::vector<SourceId> ids;
        {
            std::lock_guard lock(sourcesMutex);
            fds.reserve(fdSources.size() + 1);
            ids.reserve(fdSources.size());
            fds.push_back(pollfd{wakeFd, POLLIN, 0});
            for (const auto& [id, source] : fdSources) {
                fds.push_back(pollfd{source.fd, static_cast<short>(pollEvents(source.events)), 0});
                ids.push_back(id);
            }
        }

        Clock& clk = *clock;
        double now = clk.now();
        double next = schedule.empty() ? kForever : schedule.begin()->first.first;
        double target = std::min(next, limit);
        if (next <= now || hasPosted()) {
            pollFds(fds, 0);
        } else if (clk.isManual()) {
            int ready = pollFds(fds, 0);
            while (ready == 0 && limit > now) {
                if (externalWork.load() > 0) {
                    // Someone else's result is on its way: wait for it in real time, holding loop time still.
                    ready = pollFds(fds, kExternalWorkPollMs);
                } else if (target == kForever) {
                    ready = pollFds(fds, -1);  // nothing will ever fall due: only a real event can help
                } else {
                    clk.advanceTo(target);
                    break;
                }
            }
        } else {
            pollFds(fds, pollTimeoutMs(target - now));
        }
        if (fds[0].revents & POLLIN) {
            drainWake();
        }

        bool ran = runPosted();
        ran = runFdSources(fds, ids) || ran;
        ran = runTimers() || ran;
        return ran;
    }
};

RunLoop& RunLoop::main() {
    // Leaked on purpose: it must outlive every static destructor that might still post to it.
    static RunLoop* loop = [] {
        auto* created = new RunLoop;
        gMainLoop.store(created);
        return created;
    }();
    return *loop;
}

bool isMainThread() {
    RunLoop* loop = gMainLoop.load();
    return loop != nullptr && loop->isLoopThread();
}

RunLoop::RunLoop() : state_(std::make_unique<State>()) {}

RunLoop::~RunLoop() = default;

void RunLoop::post(Task task) {
    bool wasEmpty;
    {
        std::lock_guard lock(state_->queueMutex);
        wasEmpty = state_->queue.empty();
        state_->queue.push_back(std::move(task));
    }
    // Only the first task of a batch needs to wake the loop; it takes the whole queue at once.
    if (wasEmpty) {
        state_->wake();
    }
}

RunLoop::SourceId RunLoop::performAfter(double delaySeconds, Task task, const void* owner, std::string name) {
    return state_->addScheduled(delaySeconds, std::move(task), false, owner, std::move(name));
}

void RunLoop::cancelPerforms(const void* owner) {
    state_->cancelOwned(owner, [](const State::Timer&) { return true; });
}

void RunLoop::cancelPerforms(const void* owner, std::string_view name) {
    state_->cancelOwned(owner, [name](const State::Timer& timer) { return timer.name == name; });
}

RunLoop::SourceId RunLoop::addTimer(double intervalSeconds, bool repeats, Task task) {
    return state_->addScheduled(intervalSeconds, std::move(task), repeats, nullptr, {});
}

void RunLoop::cancel(SourceId id) {
    state_->cancel(id);
}

RunLoop::SourceId RunLoop::addFdSource(int fd, int events, FdCallback callback) {
    SourceId id = state_->nextId++;
    auto shared = std::make_shared<FdCallback>(std::move(callback));
    {
        std::lock_guard lock(state_->sourcesMutex);
        state_->fdSources.emplace(id, State::FdSource{fd, events, std::move(shared)});
    }
    // A loop already waiting polls the new descriptor only from its next turn.
    if (!isLoopThread()) {
        state_->wake();
    }
    return id;
}

void RunLoop::updateFdSource(SourceId id, int events) {
    {
        std::lock_guard lock(state_->sourcesMutex);
        auto found = state_->fdSources.find(id);
        if (found == state_->fdSources.end()) {
            return;
        }
        found->second.events = events;
    }
    if (!isLoopThread()) {
        state_->wake();
    }
}

void RunLoop::removeFdSource(SourceId id) {
    std::shared_ptr<FdCallback> doomed;  // destroyed outside the lock: its captures may reach the loop
    std::lock_guard lock(state_->sourcesMutex);
    auto found = state_->fdSources.find(id);
    if (found != state_->fdSources.end()) {
        doomed = std::move(found->second.callback);
        state_->fdSources.erase(found);
    }
}

void RunLoop::run() {
    // A stop() is consumed by the run() it ends.
    while (!state_->stopRequested.exchange(false)) {
        state_->turn(kForever);
    }
}

void RunLoop::stop() {
    state_->stopRequested.store(true);
    state_->wake();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    double deadline = now() + std::max(timeoutSeconds, 0.0);
    for (;;) {
        if (predicate()) {
            return true;
        }
        if (now() >= deadline) {
            return false;
        }
        state_->turn(deadline);
    }
}

void RunLoop::runFor(double seconds) {
    double deadline = now() + std::max(seconds, 0.0);
    do {
        state_->turn(deadline);
    } while (now() < deadline);
}

bool RunLoop::runOnce(double maxWaitSeconds) {
    return state_->turn(now() + std::max(maxWaitSeconds, 0.0));
}

void RunLoop::beginExternalWork() {
    state_->externalWork.fetch_add(1);
}

void RunLoop::endExternalWork() {
    int previous = state_->externalWork.fetch_sub(1);
    if (previous <= 0) {
        state_->externalWork.fetch_add(1);  // unbalanced end: keep the counter at zero
        logLine("RunLoop::endExternalWork: no external work was pending");
    }
    state_->wake();
}

void RunLoop::wakeUp() {
    state_->wake();
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    state_->clock = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

double RunLoop::now() const {
    return state_->clock->now();
}

bool RunLoop::isLoopThread() const {
    return std::this_thread::get_id() == state_->loopThread;
}

std::size_t RunLoop::pendingTimerCount() const {
    return state_->timersById.size();
}

}  // namespace zelmora::platform
