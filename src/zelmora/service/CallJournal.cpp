#include "zelmora/service/CallJournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zelmora/platform/Clock.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/RequestArchive.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/WordScan.h"
#include "zelmora/platform/XmlPropertyListWriter.h"
#include "zelmora/service/ServiceFiles.h"
#include "zelmora/service/StringEncoding.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {

namespace {

constexpr const char* kFolder = "ZMWSFinished";
constexpr const char* kFile = "ZMWSFinished.plist";
constexpr const char* kDamagedSuffix = ".damaged";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// XML 1.0 carries neither most control characters nor U+FFFE and U+FFFF: a text holding some keeps its
// record, with those characters shown as U+FFFD. Cut to at most maxBytes, on a character boundary.
std::string journalText(std::string_view text, std::size_t maxBytes = std::string::npos) {
    const auto plain = [](unsigned char u) {
        return (u >= 0x20 || u == '\t' || u == '\n' || u == '\r') && u != 0xEF;
    };
    std::string kept;
    kept.reserve(std::min(text.size(), maxBytes) + kReplacement.size());
    std::size_t at = 0;
    while (at < text.size() && kept.size() <= maxBytes) {
        // Copied in runs up to one byte past the bound, so the cut below finds a character boundary.
        const std::size_t room = maxBytes - kept.size();
        const std::size_t left = text.size() - at;
        const std::size_t limit = at + (room < left ? room + 1 : left);
        std::size_t end = at;
        for (;;) {
            // Words without a control character or 0xEF are plain throughout.
            while (end + 8 <= limit) {
                const std::uint64_t word = platform::wordAt(text, end);
                if (platform::hasByteBelow(word, 0x20) || platform::hasByte(word, 0xEF)) {
                    break;
                }
                end += 8;
            }
            const std::size_t stop = std::min(limit, end + 8);
            while (end < stop && plain(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (end < stop || end == limit) {
                break;
            }
        }
        kept.append(text.substr(at, end - at));
        at = end;
        if (at == limit) {
            continue;
        }
        const auto u = static_cast<unsigned char>(text[at]);
        if (u < 0x20) {
            kept.append(kReplacement);
        } else if (at + 2 < text.size() && text[at + 1] == '\xBF' &&
                   (text[at + 2] == '\xBE' || text[at + 2] == '\xBF')) {
            kept.append(kReplacement);
            at += 2;
        } else {
            kept.push_back(text[at]);
        }
        ++at;
    }
    if (kept.size() > maxBytes) {
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        kept.resize(cut);
    }
    return kept;
}

// What tells one version of the file from another without reading it.
struct FileStamp {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileStamp& other) const {
        return path.native() == other.path.native() && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampFrom(const std::filesystem::path& path, const struct stat& info) {
    return FileStamp{path, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return stampFrom(path, info);
}

constexpr std::string_view kArrayOpen = "<array>\n";
constexpr std::string_view kArrayClose = "</array>\n";

// One record as it stands inside the file's array: libplist's layout depends only on depth, so a record
// encoded alone at depth 1 is byte for byte what it is among others.
std::optional<std::string> encodeRecord(Value& record) {
    std::string body;
    if (platform::appendXmlPropertyListElement(body, record, 1)) {
        return body;
    }
    // Left to libplist, which says why it refuses the record, or writes a date beyond the year 9999.
    Value list(Array{});
    list.asArray()->push_back(std::move(record));
    std::optional<std::string> xml = platform::encodeXmlPropertyList(list);
    record = std::move(list.asArray()->front());
    if (!xml) {
        return std::nullopt;
    }
    const std::size_t open = xml->find(kArrayOpen);
    const std::size_t close = xml->rfind(kArrayClose);
    if (open == std::string::npos || close == std::string::npos || close < open + kArrayOpen.size()) {
        return std::nullopt;
    }
    const std::size_t bodyStart = open + kArrayOpen.size();
    return xml->substr(bodyStart, close - bodyStart);
}

struct Entry {
    Value record;
    std::string xml;
};

struct Memory {
    std::mutex mutex;
    std::optional<FileStamp> stamp;  // the file that entries mirror; nothing while they mirror no file
    std::vector<Entry> entries;      // newest first
};

Memory& memory() {
    static Memory* const kept = new Memory;  // outlives every static destructor: a crash may read it at exit
    return *kept;
}

enum class Loaded { Records, NoFile, Damaged };

// Decodes the journal into entries; nothing when it is not a list of records the journal can write back.
std::optional<std::vector<Entry>> readEntries(const std::filesystem::path& path) {
    std::optional<Value> content = platform::readPropertyListFile(path);
    Array* records = content ? content->asArray() : nullptr;
    if (records == nullptr) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    entries.reserve(records->size());
    for (Value& record : *records) {
        std::optional<std::string> encoded = encodeRecord(record);
        if (!encoded) {
            return std::nullopt;
        }
        entries.push_back({std::move(record), std::move(*encoded)});
    }
    return entries;
}

// Brings the memory in line with the file, reading it only when it changed since it was last read or written.
Loaded loadLocked(Memory& m, const std::filesystem::path& path) {
    std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp) {
        const bool missing = errno == ENOENT && !service_files::itemExists(path);
        m.stamp.reset();
        m.entries.clear();
        return missing ? Loaded::NoFile : Loaded::Damaged;
    }
    if (m.stamp == stamp) {
        return Loaded::Records;
    }
    m.stamp.reset();
    m.entries.clear();
    std::optional<std::vector<Entry>> entries = readEntries(path);
    if (!entries) {
        return Loaded::Damaged;
    }
    m.entries = std::move(*entries);
    m.stamp = std::move(stamp);
    return Loaded::Records;
}

// Moves a damaged journal out of the way, keeping it for whoever wants to look at it.
bool setAside(const std::filesystem::path& path) {
    const std::filesystem::path aside = CallJournal::damagedPath();
    std::error_code error;
    std::filesystem::remove_all(aside, error);
    std::filesystem::rename(path, aside, error);
    if (myDebugLight || myDebugFull) {
        if (error) {
            platform::logf(
                "%s %s cannot be read as a list of calls, nor set aside (%s): the record is dropped",
                "CallJournal::add", path.c_str(), error.message().c_str());
        } else {
            platform::logf("%s %s cannot be read as a list of calls: set aside as %s, a new journal starts",
                           "CallJournal::add", path.c_str(), aside.c_str());
        }
    }
    return !error;
}

void add(Dictionary fields, const std::optional<Date>& dateStart) {
    if (dateStart) {
        fields.set("timestamp_start", platform::sixDecimals(dateStart->secondsSince1970));
    }
    fields.set("timestamp_end", platform::sixDecimals(platform::wallClockSeconds()));
    Value record(std::move(fields));
    std::optional<std::string> encoded = encodeRecord(record);
    if (!encoded) {
        return;
    }

    const std::filesystem::path path = CallJournal::path();
    Memory& m = memory();
    std::lock_guard lock(m.mutex);
    // While the file is the one this process last wrote, its folder is the one this process prepared and
    // marked before writing it, and the records in memory are the file's: one look at the file answers both.
    if (!m.stamp || stampOf(path) != m.stamp) {
        ZMWSManager::documentsDirectoryForZMWSFinished();
        if (loadLocked(m, path) == Loaded::Damaged && !setAside(path)) {
            return;
        }
    }

    const std::size_t kept =
        m.entries.size() >= CallJournal::kLength ? m.entries.size() - 1 : m.entries.size();
    // Written as the pieces the memory holds, not joined into one copy of the whole file first.
    std::vector<std::string_view> pieces;
    pieces.reserve(kept + 5);
    pieces.insert(pieces.end(), {platform::kXmlPropertyListProlog, kArrayOpen, *encoded});
    for (std::size_t i = 0; i < kept; ++i) {
        pieces.emplace_back(m.entries[i].xml);
    }
    pieces.insert(pieces.end(), {kArrayClose, platform::kXmlPropertyListEpilog});

    // The memory follows the file only once the file holds the new record; a failed write changes neither.
    struct stat written {};
    if (!platform::writeStoredFile(path, pieces, platform::FileSync::None, written)) {
        if (myDebugFull) {
            platform::logf("%s Error writing %s: %s", "CallJournal::add", path.c_str(), std::strerror(errno));
        }
        return;
    }
    m.entries.resize(kept);
    m.entries.insert(m.entries.begin(), Entry{std::move(record), std::move(*encoded)});
    m.stamp = stampFrom(path, written);
}

Dictionary withRequest(const platform::UrlRequest& request) {
    Dictionary record;
    record.set("request", Value(platform::archiveRequest(request)));  // moved in, not copied from a list
    return record;
}

}  // namespace

std::filesystem::path CallJournal::path() {
    // Joined as text, so the path is split into its components once rather than at each step; asked per call.
    std::string joined = platform::HomeFolder::library().native();
    joined.append("/").append(kFolder).append("/").append(kFile);
    return joined;
}

std::filesystem::path CallJournal::damagedPath() {
    std::filesystem::path aside = path();
    aside += kDamagedSuffix;
    return aside;
}

void CallJournal::addCompleted(const platform::UrlRequest& request, const std::optional<Bytes>& answer,
                               std::int32_t code, const std::optional<Date>& dateStart) {
    Dictionary record = withRequest(request);
    if (answer && !answer->empty()) {
        const std::string_view text(reinterpret_cast<const char*>(answer->data()), answer->size());
        if (isValidUtf8(text)) {
            record.set("result", journalText(text, kResultMaxBytes));
        }
    }
    if (code != 0) {
        record.set("responseCode", std::to_string(code));
    }
    add(std::move(record), dateStart);
}

void CallJournal::addFailed(const platform::UrlRequest& request, const std::optional<std::string>& error,
                            const std::optional<Date>& dateStart) {
    Dictionary record = withRequest(request);
    if (error) {
        record.set("error", journalText(*error));
    }
    add(std::move(record), dateStart);
}

std::optional<Array> CallJournal::records() {
    const std::filesystem::path file = path();
    Memory& m = memory();
    // A crash inside a journal update would find the lock taken on its own thread: read the file then.
    std::unique_lock lock(m.mutex, std::try_to_lock);
    if (!lock) {
        std::optional<Value> content = platform::readPropertyListFile(file);
        if (content && content->isArray()) {
            return std::move(*content->asArray());
        }
        return std::nullopt;
    }
    if (loadLocked(m, file) != Loaded::Records) {
        return std::nullopt;
    }
    Array records;
    records.reserve(m.entries.size());
    for (const Entry& entry : m.entries) {
        records.push_back(entry.record);
    }
    return records;
}

}  // namespace zelmora
