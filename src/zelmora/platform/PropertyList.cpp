#include "zelmora/platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "zelmora/platform/Json.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/TerminatedCopy.h"

namespace zelmora::platform {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// ---- Guards: libplist 2.2 parses recursively and runs out of stack on deep input, and its XML reader
// unescapes each entity reference by moving the rest of its text, so one text costs its references times its
// length (40,000 "&amp;" in one text took 250 ms here, a million would take minutes).

// Entity work allowed in one XML document, counted as references times the length of the text holding them
// (a comment or CDATA section ends a text): about 60 ms of libplist's time here. A full call journal of
// results made only of "&" needs 60% of it.
constexpr std::uint64_t kXmlEntityBudget = std::uint64_t{1} << 31;

bool isTagNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>';
}

// Mirrors how libplist reads tags: a name up to a blank, '<' or '>', then everything up to the next '<' or
// '>'. Checks the nesting depth and the entity work.
bool xmlWithinLimits(std::string_view xml) {
    std::string open;  // 'a' for each open <array>, 'd' for each open <dict>
    std::uint64_t entityWork = 0;
    std::size_t textStart = 0;  // where the text since the last tag, comment or CDATA section began
    const auto textWithinBudget = [&](std::size_t textEnd) {
        const std::string_view text = xml.substr(textStart, textEnd - textStart);
        // Most texts hold no reference: memchr skips them far faster than a count of every byte.
        std::uint64_t references = 0;
        for (const char *p = text.data(), *end = p + text.size();
             (p = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)))) !=
             nullptr;
             ++p) {
            ++references;
        }
        if (references != 0 && text.size() > (kXmlEntityBudget - entityWork) / references) {
            return false;
        }
        entityWork += references * text.size();
        return true;
    };
    std::size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(pos);
        if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
            if (!textWithinBudget(pos)) {
                return false;
            }
            const std::string_view terminator = rest[2] == '-' ? "-->" : "]]>";
            pos = xml.find(terminator, pos + 4);
            if (pos == std::string_view::npos) {
                return false;
            }
            pos += terminator.size();
            textStart = pos;
            continue;
        }
        // Plain loops: find_first_of makes a call per byte, and there is a tag every few dozen bytes.
        std::size_t nameEnd = pos + 1;
        while (nameEnd < xml.size() && !isTagNameEnd(xml[nameEnd])) {
            ++nameEnd;
        }
        std::size_t tagEnd = nameEnd;
        while (tagEnd < xml.size() && xml[tagEnd] != '<' && xml[tagEnd] != '>') {
            ++tagEnd;
        }
        if (tagEnd == xml.size()) {
            return false;
        }
        if (xml[tagEnd] ==
            '<') {  // not a tag (a document type's own declarations, or damage): read on from there
            pos = tagEnd;
            continue;
        }
        if (!textWithinBudget(pos)) {
            return false;
        }
        std::string_view name = xml.substr(pos + 1, nameEnd - pos - 1);
        if (name.ends_with('/')) {
            name.remove_suffix(1);
        }
        if (xml[tagEnd - 1] != '/') {
            if (name == "array" || name == "dict") {
                if (open.size() >= static_cast<std::size_t>(kMaxDecodeDepth)) {
                    return false;
                }
                open.push_back(name[0]);
            } else if (name == "/array" || name == "/dict") {
                if (open.empty() || open.back() != name[1]) {
                    return false;
                }
                open.pop_back();
            }
        }
        pos = tagEnd + 1;
        textStart = pos;
    }
    return textWithinBudget(xml.size());
}

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

// Walks the object graph of a binary property list from its top object, with an explicit stack: every offset
// and reference must be in range, containers may nest at most kMaxDecodeDepth deep (which also stops
// reference cycles), and shared containers may not expand the tree far beyond the file's size.
bool binaryGraphWithinLimits(std::string_view bytes) {
    constexpr std::size_t kTrailerSize = 32;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (bytes.size() < kBinaryMagic.size() + 1 + kTrailerSize) {
        return false;
    }
    const std::uint8_t* trailer = data + bytes.size() - kTrailerSize;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::uint64_t objectsEnd = bytes.size() - kTrailerSize;
    const auto isIntegerSize = [](unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; };
    if (!isIntegerSize(offsetSize) || !isIntegerSize(refSize) || objectCount == 0 ||
        topObject >= objectCount || tableOffset <= kBinaryMagic.size() || tableOffset > objectsEnd ||
        objectCount > (objectsEnd - tableOffset) / offsetSize) {
        return false;
    }

    // The length of what follows a marker: a count in its low half, or in an integer object after it.
    const auto readCount = [&](std::uint64_t& at, std::uint64_t& count) {
        count = data[at] & 0xF;
        ++at;
        if (count != 0xF) {
            return true;
        }
        if (at >= tableOffset || data[at] >> 4 != 0x1 || (data[at] & 0xF) > 3) {
            return false;
        }
        const unsigned size = 1u << (data[at] & 0xF);
        if (size > tableOffset - at - 1) {
            return false;
        }
        count = readBigEndian(data + at + 1, size);
        at += 1 + size;
        return true;
    };

    // Shared containers are copied once per reference: allow some sharing, not an expansion without end.
    std::uint64_t budget = 8 * static_cast<std::uint64_t>(bytes.size()) + 65536;
    struct Pending {
        std::uint64_t object;
        int depth;  // of the container holding it
        bool isKey;
    };
    std::vector<Pending> pending{{topObject, 0, false}};
    while (!pending.empty()) {
        const auto [object, depth, isKey] = pending.back();
        pending.pop_back();
        if (budget-- == 0) {
            return false;
        }
        std::uint64_t at = readBigEndian(data + tableOffset + object * offsetSize, offsetSize);
        if (at < kBinaryMagic.size() || at >= tableOffset) {
            return false;
        }
        const unsigned type = data[at] >> 4;
        const unsigned info = data[at] & 0xF;
        std::uint64_t count = 0;
        std::uint64_t length = 0;  // bytes of content after the marker (and count)
        std::uint64_t references = 0;
        switch (type) {
            case 0x0:  // null, booleans, fill
                ++at;
                break;
            case 0x1:  // integer of 2^info bytes
            case 0x2:  // real
                if (info > (type == 0x1 ? 4u : 3u)) {
                    return false;
                }
                ++at;
                length = 1u << info;
                break;
            case 0x3:  // date: a real of 8 bytes
                if (info != 3) {
                    return false;
                }
                ++at;
                length = 8;
                break;
            case 0x4:  // data
            case 0x5:  // ASCII text
            case 0x7:  // UTF-8 text
            case 0x6:  // UTF-16 text: count code units
                if (!readCount(at, count)) {
                    return false;
                }
                if (type == 0x6 && count > (tableOffset - at) / 2) {
                    return false;
                }
                length = type == 0x6 ? count * 2 : count;
                break;
            case 0x8:  // UID of info + 1 bytes
                ++at;
                length = info + 1;
                break;
            case 0xA:  // array
            case 0xB:  // ordered set
            case 0xC:  // set
            case 0xD:  // dictionary: keys, then values
                if (!readCount(at, count)) {
                    return false;
                }
                if (depth >= kMaxDecodeDepth) {
                    return false;
                }
                if (count > (tableOffset - at) / refSize / (type == 0xD ? 2 : 1)) {
                    return false;
                }
                references = type == 0xD ? count * 2 : count;
                length = references * refSize;
                break;
            default:
                return false;
        }
        if (at > tableOffset || length > tableOffset - at) {
            return false;
        }
        // libplist 2.2 asserts (and so aborts) on a dictionary key holding a NUL: refuse those here.
        if (isKey) {
            const bool text = type == 0x5 || type == 0x6 || type == 0x7;
            bool hasNul = false;
            for (std::uint64_t i = 0; text && !hasNul && i < length; i += type == 0x6 ? 2 : 1) {
                hasNul = data[at + i] == 0 && (type != 0x6 || data[at + i + 1] == 0);
            }
            if (!text || hasNul) {
                return false;
            }
        }
        for (std::uint64_t i = 0; i < references; ++i) {
            const std::uint64_t child = readBigEndian(data + at + i * refSize, refSize);
            if (child >= objectCount) {
                return false;
            }
            pending.push_back({child, depth + 1, type == 0xD && i < count});
        }
    }
    return true;
}

// Hands the bytes to libplist once they are known to be safe for its parsers.
PlistPtr parse(std::string_view bytes, const char*& failure) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        failure = "too large";
        return nullptr;
    }
    plist_t node = nullptr;
    if (bytes.starts_with(kBinaryMagic)) {
        if (!binaryGraphWithinLimits(bytes)) {
            failure = "damaged binary property list, or nesting too deep";
            return nullptr;
        }
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    } else {
        std::string_view xml = bytes;
        if (xml.starts_with("\xEF\xBB\xBF")) {  // libplist does not skip a byte-order mark
            xml.remove_prefix(3);
        }
        xml.remove_prefix(std::min(xml.find_first_not_of(" \t\r\n"), xml.size()));
        if (!xml.starts_with("<?xml") && !xml.starts_with("<plist")) {
            failure = "not a property list";
            return nullptr;
        }
        // XML has no NUL, and libplist 2.2 aborts on a key holding one.
        if (xml.find('\0') != std::string_view::npos || !xmlWithinLimits(xml)) {
            failure = "damaged XML property list, nesting too deep or too many entities";
            return nullptr;
        }
        // libplist's XML parser leans on C string functions in places: give it a terminated copy.
        thread_local TerminatedCopy terminated;
        plist_from_xml(terminated.of(xml), static_cast<std::uint32_t>(xml.size()), &node);
        terminated.release();
    }
    if (node == nullptr) {
        failure = "damaged property list";
    }
    return PlistPtr(node);
}

// ---- libplist tree to Value (the nesting is already bounded, so plain recursion is fine)

// libplist 2.2's accessors lose what its binary writer keeps: whether an integer is a negative one or a huge
// unsigned one (both read as the same 64 bits), and a date's exact time (truncated to 32-bit seconds plus
// unsigned microseconds, so a date before 2001 with a fraction moves). The binary form of the lone node has
// both: its single object follows the 8-byte header.
std::string binaryForm(plist_t node) {
    PlistPtr copy(plist_copy(node));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    std::string form = bytes != nullptr ? std::string(bytes, length) : std::string();
    plist_to_bin_free(bytes);
    return form;
}

bool isHugeUnsigned(plist_t node) {
    const std::string form = binaryForm(node);
    return form.size() > kBinaryMagic.size() && form[kBinaryMagic.size()] == '\x14';  // a 16-byte integer
}

std::optional<double> exactDate(plist_t node) {
    const std::string form = binaryForm(node);
    const std::size_t at = kBinaryMagic.size();
    if (form.size() < at + 9 || form[at] != '\x33') {
        return std::nullopt;
    }
    const std::uint64_t bits = readBigEndian(reinterpret_cast<const std::uint8_t*>(form.data()) + at + 1, 8);
    double seconds;
    std::memcpy(&seconds, &bits, sizeof seconds);
    return seconds;
}

bool toValue(plist_t node, Value& out) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = Value(b != 0);
            return true;
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            const auto i = static_cast<std::int64_t>(u);
            out = i < 0 && isHugeUnsigned(node) ? Value(static_cast<double>(u)) : Value(i);
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out = Value(d);
            return true;
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            const std::string_view view =
                text != nullptr ? std::string_view(text, length) : std::string_view();
            out = Value(view);
            return isWellFormedUtf8(view);
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
            out = Value(bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes());
            return true;
        }
        case PLIST_DATE: {
            const std::optional<double> seconds = exactDate(node);
            out = Value(Date{seconds.value_or(0) + kPropertyListReferenceDate});
            return seconds && std::isfinite(*seconds);
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            out = Value(Dictionary{{"CF$UID", Value(uid)}});
            return true;
        }
        case PLIST_ARRAY: {
            Array array;
            array.reserve(plist_array_get_size(node));
            plist_array_iter iter = nullptr;
            plist_array_new_iter(node, &iter);
            bool ok = true;
            for (plist_t item = nullptr; ok;) {
                plist_array_next_item(node, iter, &item);
                if (item == nullptr) {
                    break;
                }
                ok = toValue(item, array.emplace_back());
            }
            std::free(iter);
            out = Value(std::move(array));
            return ok;
        }
        case PLIST_DICT: {
            // Gathered first, then made into the dictionary at once: a repeated key keeps its first place and
            // its last value.
            std::vector<Dictionary::Entry> entries;
            entries.reserve(plist_dict_get_size(node));
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            bool ok = true;
            while (ok) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                if (item == nullptr) {
                    std::free(key);
                    break;
                }
                Dictionary::Entry& entry = entries.emplace_back(key != nullptr ? key : "", Value());
                std::free(key);
                ok = isWellFormedUtf8(entry.first) && toValue(item, entry.second);
            }
            std::free(iter);
            out = Value(Dictionary(std::move(entries)));
            return ok;
        }
        default:  // a key outside a dictionary
            return false;
    }
}

// ---- Value to libplist tree

// libplist 2.2 makes dates only from 32-bit seconds (years 1933 to 2069); its binary reader takes any date
// exactly, so build the node from the binary form of a lone date.
PlistPtr dateNode(double secondsSinceReference) {
    std::uint64_t bits;
    std::memcpy(&bits, &secondsSinceReference, sizeof bits);
    std::string bytes(kBinaryMagic);
    const auto append = [&bytes](std::uint64_t value, unsigned size) {
        for (unsigned i = size; i-- > 0;) {
            bytes.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    append(0x33, 1);  // a date object: 8 bytes of real
    append(bits, 8);
    const std::size_t table = bytes.size();
    append(kBinaryMagic.size(), 1);  // the offset table: one object, right after the header
    bytes.append(6, '\0');
    append(1, 1);      // offset size
    append(1, 1);      // reference size
    append(1, 8);      // objects
    append(0, 8);      // top object
    append(table, 8);  // offset table position
    plist_t node = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    return PlistPtr(node);
}

PlistPtr toPlist(const Value& value, int depth, const char*& refusal) {
    switch (value.kind()) {
        case Value::Kind::Null:
            refusal = "a null value";
            return nullptr;
        case Value::Kind::Boolean:
            return PlistPtr(plist_new_bool(*value.asBoolean() ? 1 : 0));
        case Value::Kind::Integer:
            // Written back as signed 64 bits, so negative numbers read as negative.
            return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.asInteger())));
        case Value::Kind::Real:
            return PlistPtr(plist_new_real(*value.asReal()));
        case Value::Kind::Text:
            if (!isPropertyListText(*value.asText())) {
                refusal = "text that is not UTF-8 or holds a NUL";
                return nullptr;
            }
            return PlistPtr(plist_new_string(value.asText()->c_str()));
        case Value::Kind::ByteString: {
            const Bytes& bytes = *value.asBytes();
            return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case Value::Kind::Date: {
            // XML keeps whole seconds: round down here, as other writers do, since libplist would cut toward
            // 2001.
            const double seconds = std::floor(value.asDate()->secondsSince1970 - kPropertyListReferenceDate);
            PlistPtr date = std::isfinite(seconds) ? dateNode(seconds) : nullptr;
            if (!date) {
                refusal = "a date that is not finite";
            }
            return date;
        }
        case Value::Kind::List: {
            if (depth >= kMaxDecodeDepth) {
                refusal = "nesting too deep";
                return nullptr;
            }
            PlistPtr array(plist_new_array());
            for (const Value& element : *value.asArray()) {
                PlistPtr item = toPlist(element, depth + 1, refusal);
                if (!item) {
                    return nullptr;
                }
                plist_array_append_item(array.get(), item.release());
            }
            return array;
        }
        case Value::Kind::Dictionary: {
            if (depth >= kMaxDecodeDepth) {
                refusal = "nesting too deep";
                return nullptr;
            }
            PlistPtr dictionary(plist_new_dict());
            for (const auto& [key, element] : *value.asDictionary()) {
                if (!isPropertyListText(key)) {
                    refusal = "a key that is not UTF-8 or holds a NUL";
                    return nullptr;
                }
                PlistPtr item = toPlist(element, depth + 1, refusal);
                if (!item) {
                    return nullptr;
                }
                plist_dict_set_item(dictionary.get(), key.c_str(), item.release());
            }
            return dictionary;
        }
    }
    return nullptr;
}

}  // namespace

bool isPropertyListText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && isWellFormedUtf8(text);
}

std::optional<Value> decodePropertyList(std::string_view bytes) {
    const char* failure = nullptr;
    PlistPtr root = parse(bytes, failure);
    Value value;
    if (root && !toValue(root.get(), value)) {
        failure = "a text that is not UTF-8, a date that is not a number or a key outside a dictionary";
    }
    if (failure != nullptr) {
        if (myDebugFull) {
            logDiagnosticf("%s Property list not decoded: %s", "zelmora::platform::decodePropertyList",
                           failure);
        }
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> encodeXmlPropertyList(const Value& value) {
    const char* refusal = "a value property lists cannot hold";
    PlistPtr root = toPlist(value, 0, refusal);
    char* xml = nullptr;
    std::uint32_t length = 0;
    if (root) {
        plist_to_xml(root.get(), &xml, &length);
    }
    if (xml == nullptr) {
        if (myDebugFull) {
            logDiagnosticf("%s Property list not encoded: it holds %s",
                           "zelmora::platform::encodeXmlPropertyList", refusal);
        }
        return std::nullopt;
    }
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

std::optional<Value> readPropertyListFile(const std::filesystem::path& path) {
    std::optional<std::string> bytes = readStoredFile(path);
    if (!bytes) {
        if (myDebugFull) {
            logDiagnosticf("%s Cannot read %s: %s", "zelmora::platform::readPropertyListFile", path.c_str(),
                           std::strerror(errno));
        }
        return std::nullopt;
    }
    return decodePropertyList(*bytes);
}

std::optional<Value> readKeptPropertyList(const std::filesystem::path& path) {
    std::optional<std::string> bytes = readStoredFile(path);
    if (!bytes) {
        if (errno != ENOENT && errno != ENOTDIR) {
            reportIgnoredStoredFile(path, std::strerror(errno));
        }
        return std::nullopt;
    }
    std::optional<Value> value = decodePropertyList(*bytes);
    if (!value) {
        reportIgnoredStoredFile(path, bytes->empty() ? "empty" : "not a property list");
    }
    return value;
}

bool writePropertyListFile(const std::filesystem::path& path, const Value& value, FileSync sync) {
    std::optional<std::string> xml = encodeXmlPropertyList(value);
    if (!xml) {
        return false;
    }
    if (!writeStoredFile(path, *xml, sync)) {
        if (myDebugFull) {
            logDiagnosticf("%s Error writing %s: %s", "zelmora::platform::writePropertyListFile",
                           path.c_str(), std::strerror(errno));
        }
        return false;
    }
    return true;
}

}  // namespace zelmora::platform
