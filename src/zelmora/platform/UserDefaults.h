#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// The application's defaults: a dictionary kept as an XML property list at
// HomeFolder::preferences()/"<bundle identifier>.plist" (the main bundle's CFBundleIdentifier, else
// "zelmora.host"). Read on first use; a change is visible at once and written by a background writer about
// 100 ms after the last change, and at a normal process exit. Safe from any thread.
class UserDefaults {
  public:
    static UserDefaults& standard();

    // Null when absent.
    Value object(std::string_view key) const;
    // A null value removes the key. A value holding a null inside cannot be stored: it is refused with a log
    // line.
    void set(std::string key, Value value);
    void remove(std::string_view key);
    // Changes the key's value where it is kept (null when absent), so a large value that changes a little
    // is not copied whole. A change that leaves null removes the key; one that leaves a null inside is
    // removed with a log line, as the file could not hold it. The change runs under the defaults' lock and
    // must not call them.
    void update(std::string_view key, const std::function<void(Value&)>& change);

    // Lenient readers (Value's textValue, integerValue, truthValue); empty, 0 or false when absent.
    std::string text(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    bool boolean(std::string_view key) const;

    // Writes now when something changed since the last write; answers whether the file holds every change.
    bool synchronize();
    Dictionary snapshot() const;

    // Where the standard defaults are kept.
    std::filesystem::path filePath() const;

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

  private:
    struct State;
    UserDefaults();
    ~UserDefaults();
    std::unique_ptr<State> state_;
};

// The dictionary a defaults file holds; nothing for a missing or damaged file, or one that holds another
// kind of value.
std::optional<Dictionary> readDefaultsFile(const std::filesystem::path& path);

}  // namespace zelmora::platform
