#include "zelmora/platform/UserDefaults.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"

namespace zelmora::platform {

namespace {

// Changes closer together than this are written once.
constexpr std::chrono::milliseconds kCoalesceDelay{100};

// Property lists have no null: a value holding one anywhere could not be written, and would stop every
// later write of the file.
bool holdsNull(const Value& value) {
    if (value.isNull())
        return true;
    // Only containers wait their turn: a long list of texts is one pass, with nothing pushed.
    std::vector<const Value*> pending;
    auto visit = [&pending](const Value& v) {
        if (v.isArray() || v.isDictionary())
            pending.push_back(&v);
        return v.isNull();
    };
    if (visit(value))
        return true;
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        if (const Array* array = v->asArray()) {
            for (const Value& element : *array) {
                if (visit(element))
                    return true;
            }
        } else {
            for (const auto& entry : *v->asDictionary()) {
                if (visit(entry.second))
                    return true;
            }
        }
    }
    return false;
}

// A value holding a null is refused with a line saying so; the file keeps what it had.
bool refusedForNull(const Value& value, std::string_view key, const char* caller) {
    if (!holdsNull(value))
        return false;
    logDiagnosticf("%s refuses a value holding a null for the key %.*s", caller, static_cast<int>(key.size()),
                   key.data());
    return true;
}

}  // namespace

struct UserDefaults::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool loaded = false;
    std::filesystem::path file;
    Dictionary values;
    // Counts changes; the writer sleeps while every change has been tried, synchronize() retries until
    // written.
    std::uint64_t changes = 0;
    std::uint64_t tried = 0;
    std::uint64_t written = 0;
    std::chrono::steady_clock::time_point lastChange;
    std::thread writer;
    pid_t writerProcess = 0;
    bool stopping = false;
    // Keeps file writes in the order of their snapshots.
    std::mutex writeMutex;

    void loadLocked() {
        if (loaded)
            return;
        loaded = true;
        std::string identifier = Bundle::main().infoText("CFBundleIdentifier");
        if (identifier.empty())
            identifier = "zelmora.host";
        file = HomeFolder::preferences() / (identifier + ".plist");
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return;
        if (std::optional<Dictionary> stored = readDefaultsFile(file)) {
            values = std::move(*stored);
        }
    }

    void changedLocked() {
        // A writer already counting down to a write sees the later change when its wait ends; only an idle
        // one needs waking, so a burst of changes costs one wake-up.
        const bool writerIdle = tried == changes;
        ++changes;
        lastChange = std::chrono::steady_clock::now();
        if (!writer.joinable() && !stopping) {
            writer = std::thread([this] { writerLoop(); });
            writerProcess = ::getpid();
        }
        if (writerIdle)
            wake.notify_one();
    }

    bool write() {
        std::lock_guard writing(writeMutex);
        Value copy;
        std::uint64_t version;
        std::filesystem::path path;
        {
            std::lock_guard lock(mutex);
            if (written == changes) {
                tried = changes;
                return true;
            }
            copy = Value(values);
            version = changes;
            path = file;
        }
        bool ok = writePropertyListFile(path, copy, FileSync::ToDisk);
        if (!ok)
            logDiagnosticf("%s cannot write %s", "zelmora::platform::UserDefaults", path.c_str());
        std::lock_guard lock(mutex);
        if (version > tried)
            tried = version;
        if (ok && version > written)
            written = version;
        return ok && written == changes;
    }

    void writerLoop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (tried == changes) {
                wake.wait(lock);
                continue;
            }
            auto due = lastChange + kCoalesceDelay;
            if (std::chrono::steady_clock::now() < due) {
                wake.wait_until(lock, due);
                continue;
            }
            lock.unlock();
            write();
            lock.lock();
        }
    }

    void stopAndFlush() {
        {
            std::lock_guard lock(mutex);
            // A forked child that exits has no writer thread and must not write its parent's file.
            if (writer.joinable() && writerProcess != ::getpid())
                return;
            stopping = true;
        }
        wake.notify_one();
        if (writer.joinable())
            writer.join();
        write();
    }
};

std::optional<Dictionary> readDefaultsFile(const std::filesystem::path& path) {
    // A file that cannot be read is reported by the reader and replaced by the next write.
    std::optional<Value> stored = readKeptPropertyList(path);
    if (Dictionary* values = stored ? stored->asDictionary() : nullptr)
        return std::move(*values);
    if (stored)
        logDiagnosticf("%s cannot read %s: starting empty", "zelmora::platform::UserDefaults", path.c_str());
    return std::nullopt;
}

UserDefaults::UserDefaults() : state_(std::make_unique<State>()) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    // Lives until the process ends; what is not yet written goes to the file at exit.
    static UserDefaults* instance = [] {
        auto* defaults = new UserDefaults();
        std::atexit([] { UserDefaults::standard().state_->stopAndFlush(); });
        return defaults;
    }();
    return *instance;
}

Value UserDefaults::object(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    const Value* value = state_->values.find(key);
    return value != nullptr ? *value : Value();
}

void UserDefaults::set(std::string key, Value value) {
    if (value.isNull()) {
        remove(key);
        return;
    }
    if (refusedForNull(value, key, "zelmora::platform::UserDefaults::set")) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    state_->values.set(std::move(key), std::move(value));
    state_->changedLocked();
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    if (state_->values.erase(key))
        state_->changedLocked();
}

void UserDefaults::update(std::string_view key, const std::function<void(Value&)>& change) {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    if (Value* stored = state_->values.find(key)) {
        change(*stored);
        if (holdsNull(*stored)) {
            if (!stored->isNull())
                logDiagnosticf("%s removes the key %.*s: its changed value holds a null",
                               "zelmora::platform::UserDefaults::update", static_cast<int>(key.size()),
                               key.data());
            state_->values.erase(key);
        }
    } else {
        Value added;
        change(added);
        if (added.isNull() || refusedForNull(added, key, "zelmora::platform::UserDefaults::update"))
            return;
        state_->values.set(std::string(key), std::move(added));
    }
    state_->changedLocked();
}

std::string UserDefaults::text(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    const Value* value = state_->values.find(key);
    return value != nullptr ? value->textValue() : std::string();
}

std::int64_t UserDefaults::integer(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    const Value* value = state_->values.find(key);
    return value != nullptr ? value->integerValue() : 0;
}

bool UserDefaults::boolean(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    const Value* value = state_->values.find(key);
    return value != nullptr && value->truthValue();
}

bool UserDefaults::synchronize() {
    {
        std::lock_guard lock(state_->mutex);
        state_->loadLocked();
    }
    return state_->write();
}

Dictionary UserDefaults::snapshot() const {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    return state_->values;
}

std::filesystem::path UserDefaults::filePath() const {
    std::lock_guard lock(state_->mutex);
    state_->loadLocked();
    return state_->file;
}

}  // namespace zelmora::platform
