#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zelmora/platform/UrlRequest.h"
#include "zelmora/platform/Value.h"

namespace zelmora {

// The call journal, Library/ZMWSFinished/ZMWSFinished.plist: an XML property list array of the newest calls,
// newest first, at most kLength of them (a longer journal left by someone else keeps its length).
//
// It is read once and kept in memory with each record's encoded form, so a call encodes only its own record;
// the file's identity, size and modification time tell when something else changed it, and it is read again
// then. A journal that exists but cannot be read as a list of records (cut, garbage, empty, a folder,
// unreadable) is renamed to "ZMWSFinished.plist.damaged" (only the newest such copy is kept) and the next
// record starts a new one. Safe from any thread: the crash report reads it on the thread that crashed.
class CallJournal {
  public:
    static constexpr std::size_t kLength = 15;
    // The longest "result" kept, in bytes of UTF-8, cut on a character boundary: answers can be huge, and
    // readers send only the first 500 UTF-16 units of each.
    static constexpr std::size_t kResultMaxBytes = 4096;

    // A call whose transfer completed: its answer (kept when it is non-empty UTF-8) and HTTP status (kept
    // when not 0).
    static void addCompleted(const platform::UrlRequest& request, const std::optional<Bytes>& answer,
                             std::int32_t code, const std::optional<Date>& dateStart);
    // A call whose transfer failed, with the error's text when there is one.
    static void addFailed(const platform::UrlRequest& request, const std::optional<std::string>& error,
                          const std::optional<Date>& dateStart);

    // The records, newest first; nothing when there is no journal or it cannot be read. Makes no folder.
    static std::optional<Array> records();

    static std::filesystem::path path();
    static std::filesystem::path damagedPath();
};

}  // namespace zelmora
