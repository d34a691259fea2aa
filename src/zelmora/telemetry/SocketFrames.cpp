#include "zelmora/telemetry/SocketFrames.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "zelmora/platform/Json.h"
#include "zelmora/platform/Utf16.h"
#include "zelmora/platform/Utf8.h"
#include "zelmora/platform/WordScan.h"

namespace zelmora {

namespace {

// Bytes of the UTF-8 sequence this lead byte opens; 0 for a byte that opens none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

struct FrameEnd {
    std::size_t bytes;
    bool halfCharacter;  // the last code unit is the first half of a surrogate pair
};

// The bytes of well-formed UTF-8 text that hold its first units UTF-16 code units (the text holds at least as
// many); ASCII runs go a word at a time.
FrameEnd bytesOfUnits(const char* text, std::size_t units) {
    std::size_t bytes = 0;
    std::size_t counted = 0;
    while (counted < units) {
        if (units - counted >= 8 && platform::isAsciiWord(platform::wordAt(text + bytes))) {
            bytes += 8;
            counted += 8;
            continue;
        }
        const std::size_t step = sequenceLength(static_cast<unsigned char>(text[bytes]));
        counted += step == 4 ? 2 : 1;
        bytes += step;
    }
    return {bytes, counted > units};
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The prefix as a signed 32-bit number, clamped on overflow.
std::int64_t readLength(std::string_view prefix) {
    std::size_t i = 0;
    while (i < prefix.size() && isBlank(prefix[i])) {
        ++i;
    }
    bool negative = false;
    if (i < prefix.size() && (prefix[i] == '+' || prefix[i] == '-')) {
        negative = prefix[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < prefix.size() && prefix[i] >= '0' && prefix[i] <= '9'; ++i) {
        value = value * 10 + (prefix[i] - '0');
        if (value > static_cast<std::int64_t>(INT_MAX) + 1) {
            value = static_cast<std::int64_t>(INT_MAX) + 1;  // keeps going without overflowing
        }
    }
    if (negative) {
        return -value < INT_MIN ? INT_MIN : -value;
    }
    return value > INT_MAX ? INT_MAX : value;
}

}  // namespace

std::string encodeSocketFrame(std::string_view jsonText) {
    std::string frame = std::to_string(platform::utf16Length(jsonText));
    frame.reserve(frame.size() + 1 + jsonText.size());
    frame.push_back('#');
    frame.append(jsonText);
    return frame;
}

void SocketFrameReader::clear() {
    buffer_.clear();
    start_ = validated_ = units_ = 0;
}

SocketFrameReader::Result& SocketFrameReader::fail(Result& result, Trouble trouble, std::string detail) {
    clear();
    result.trouble = trouble;
    result.detail = std::move(detail);
    return result;
}

bool SocketFrameReader::validate() {
    const platform::Utf8Scan scan = platform::scanUtf8(std::string_view(buffer_).substr(validated_));
    validated_ += scan.bytes;
    units_ += scan.units;
    // A character cut by the read waits for the rest.
    return validated_ == buffer_.size() || scan.cut;
}

SocketFrameReader::Result SocketFrameReader::append(std::string_view bytes) {
    Result result;
    buffer_.append(bytes);
    if (!validate()) {
        return fail(result, Trouble::NotUtf8, "bytes that are not UTF-8");
    }
    if (validated_ < buffer_.size()) {
        return result;
    }
    while (start_ < buffer_.size()) {
        const char* begin = buffer_.data() + start_;
        const std::size_t available = buffer_.size() - start_;
        const void* found = std::memchr(begin, '#', std::min(available, kMaxPrefixBytes + 1));
        if (found == nullptr) {
            if (available > kMaxPrefixBytes) {
                return fail(result, Trouble::BadLength, "no \"#\" after the length");
            }
            break;
        }
        const std::size_t hash = static_cast<const char*>(found) - begin;
        if (hash + 1 == available) {
            break;  // the "#" is the last character: the text has not begun
        }
        const std::string_view prefix(begin, hash);
        const std::int64_t length = readLength(prefix);
        if (length <= 0) {
            return fail(result, Trouble::BadLength, "a length of " + std::to_string(length));
        }
        if (length > kMaxFrameLength) {
            return fail(result, Trouble::TooLong, "a length of " + std::to_string(length));
        }
        const std::size_t prefixUnits = platform::utf16Length(prefix);
        if (units_ <= prefixUnits + static_cast<std::size_t>(length)) {
            break;  // the frame is not all here yet
        }
        // The byte after the frame's last code unit; a cut inside a surrogate pair leaves half a character.
        const auto [end, halfCharacter] = bytesOfUnits(begin + hash + 1, static_cast<std::size_t>(length));
        std::optional<Value> object;
        if (!halfCharacter) {
            // Every byte here was found well-formed UTF-8 as it came.
            object = platform::decodeJson(std::string_view(begin + hash + 1, end), {.checkedUtf8 = true});
        }
        if (!object || !object->isDictionary()) {
            return fail(result, Trouble::NotJsonObject,
                        halfCharacter ? "a length that cuts a character in half"
                        : object      ? "a JSON text that is not an object"
                                      : "a text that is not JSON");
        }
        result.objects.push_back(std::move(*object));
        units_ -= prefixUnits + 1 + static_cast<std::size_t>(length);
        start_ += hash + 1 + end;
    }
    if (start_ == buffer_.size()) {
        clear();
    } else if (start_ > 0) {
        buffer_.erase(0, start_);
        validated_ -= start_;
        start_ = 0;
    }
    return result;
}

}  // namespace zelmora
