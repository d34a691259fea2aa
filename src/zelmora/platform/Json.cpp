#include "zelmora/platform/Json.h"

// RapidJSON 1.1 offsets a null pointer when its stacks first grow: harmless on every compiler, but clang's
// UndefinedBehaviorSanitizer stops on it, so exempt RapidJSON's functions from that one check.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

#include <locale.h>

#include "zelmora/platform/Log.h"
#include "zelmora/platform/TerminatedCopy.h"
#include "zelmora/platform/Utf8.h"

namespace zelmora::platform {

namespace {

// Recursive, which is faster than the reader's iterative mode: the builder stops it at kMaxDecodeDepth
// levels, well within a secondary thread's stack. No stop after the root, so trailing text is an error. The
// UTF-8 is checked before, in one pass much faster than the reader's own check of each character. In place,
// on a copy that ends in a NUL byte: texts are never copied into the reader's own stack. (RapidJSON 1.1's
// SSE2 scans are left off: they take the bytes 0x1A to 0x1F for ordinary ones, so the reader lets them
// through unescaped in texts and the writer mangles them.)
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;

// The elements and member values of the open containers, in order, the keys of their members, and the copy
// of the text being read. Kept per thread between decodes, so a small answer grows no stack; a stack grown
// past kKeptStack by a large answer is given back.
struct PendingStacks {
    static constexpr std::size_t kKeptStack = 1024;
    std::vector<Value> values;
    // Keys point into the copy, which the reader decodes in place and keeps to the end.
    std::vector<std::string_view> keys;
    TerminatedCopy copy;

    void release() {
        values.clear();
        keys.clear();
        copy.release();
        if (values.capacity() > kKeptStack) {
            std::vector<Value>().swap(values);
        }
        if (keys.capacity() > kKeptStack) {
            std::vector<std::string_view>().swap(keys);
        }
    }
};

// Builds the Value straight from the reader's events. Values and keys wait on stacks until their container
// ends, when they move once into a container of exact size.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
  public:
    // hasEscapes: whether a backslash and a "u" stand together anywhere in the text, the only way to an
    // unpaired surrogate.
    ValueBuilder(bool allowFragments, bool hasEscapes, PendingStacks& stacks)
        : allowFragments_(allowFragments),
          hasEscapes_(hasEscapes),
          values_(stacks.values),
          keys_(stacks.keys) {}

    bool Null() { return add(nullptr); }
    bool Bool(bool b) { return add(b); }
    // Numbers come as their text: std::from_chars reads them exactly, where RapidJSON 1.1's own
    // full-precision conversion trips an assertion and reads past a table on some numbers near the double
    // range.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        // An integer reading stops at a fraction or an exponent, which leaves it short of the end.
        std::int64_t integer = 0;
        if (auto [ptr, ec] = std::from_chars(text, end, integer); ec == std::errc() && ptr == end) {
            return add(integer);
        }
        double real = 0;
        if (std::from_chars(text, end, real).ec == std::errc::result_out_of_range) {
            // Past the double range from_chars leaves the result alone: strtod tells an underflow (zero) from
            // an overflow (refused below).
            static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
            real = strtod_l(std::string(text, length).c_str(), nullptr, cLocale);
        }
        if (!std::isfinite(real)) {
            refusal_ = "a number out of range";
            return false;
        }
        return add(real);
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return isText(text, length) && add(std::string_view(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        keys_.emplace_back(text, length);
        return isText(text, length);
    }
    bool StartObject() { return open(); }
    bool EndObject(rapidjson::SizeType count) {
        std::vector<Dictionary::Entry> entries;
        entries.reserve(count);
        const std::size_t firstKey = keys_.size() - count;
        const std::size_t firstValue = values_.size() - count;
        for (std::size_t i = 0; i < count; ++i) {
            entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(keys_[firstKey + i]),
                                 std::forward_as_tuple(std::move(values_[firstValue + i])));
        }
        keys_.resize(firstKey);
        values_.resize(firstValue);
        return close(Dictionary(std::move(entries)));
    }
    bool StartArray() { return open(); }
    bool EndArray(rapidjson::SizeType count) {
        const auto first = values_.end() - static_cast<std::ptrdiff_t>(count);
        Array done(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        return close(std::move(done));
    }

    std::optional<Value>& root() { return root_; }
    const char* refusal() const { return refusal_; }

  private:
    // The reader validates raw bytes but lets an escaped low surrogate with no high one before it through, as
    // the bytes ED B0..BF: refuse those so every text stays well-formed UTF-8.
    bool isText(const char* text, std::size_t length) {
        if (!hasEscapes_) {
            return true;
        }
        const char* end = text + length;
        for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\xED', end - p))) != nullptr;
             ++p) {
            if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) {
                refusal_ = "an unpaired surrogate escape";
                return false;
            }
        }
        return true;
    }

    // Each value is made in its place, never moved as a whole: one move less, and GCC then sees no
    // uninitialized alternative in a temporary.
    template <typename T>
    bool add(T&& value) {
        if (depth_ > 0) {
            values_.emplace_back(std::forward<T>(value));
            return true;
        }
        root_.emplace(std::forward<T>(value));
        if (!allowFragments_ && !root_->isArray() && !root_->isDictionary()) {
            refusal_ = "a scalar at the top level";
            return false;
        }
        return true;
    }

    bool open() {
        if (depth_ >= kMaxDecodeDepth) {
            refusal_ = "nesting too deep";
            return false;
        }
        ++depth_;
        return true;
    }

    template <typename Container>
    bool close(Container&& done) {
        --depth_;
        return add(std::move(done));
    }

    bool allowFragments_;
    bool hasEscapes_;
    const char* refusal_ = nullptr;
    int depth_ = 0;
    std::vector<Value>& values_;
    std::vector<std::string_view>& keys_;
    std::optional<Value> root_;
};

template <typename Writer>
bool write(Writer& writer, const Value& value) {
    constexpr std::size_t kMaxText = std::numeric_limits<rapidjson::SizeType>::max();
    switch (value.kind()) {
        case Value::Kind::Null:
            return writer.Null();
        case Value::Kind::Boolean:
            return writer.Bool(*value.asBoolean());
        case Value::Kind::Integer:
            return writer.Int64(*value.asInteger());
        case Value::Kind::Real:
            return std::isfinite(*value.asReal()) && writer.Double(*value.asReal());
        case Value::Kind::Text: {
            const std::string& text = *value.asText();
            return text.size() <= kMaxText && isWellFormedUtf8(text) &&
                   writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        }
        case Value::Kind::ByteString:
        case Value::Kind::Date:
            return false;
        case Value::Kind::List:
            if (!writer.StartArray()) {
                return false;
            }
            for (const Value& element : *value.asArray()) {
                if (!write(writer, element)) {
                    return false;
                }
            }
            return writer.EndArray();
        case Value::Kind::Dictionary:
            if (!writer.StartObject()) {
                return false;
            }
            for (const auto& [key, element] : *value.asDictionary()) {
                if (key.size() > kMaxText || !isWellFormedUtf8(key) ||
                    !writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())) ||
                    !write(writer, element)) {
                    return false;
                }
            }
            return writer.EndObject();
    }
    return false;
}

}  // namespace

bool isWellFormedUtf8(std::string_view text) {
    return scanUtf8(text).bytes == text.size();
}

std::optional<Value> decodeJson(std::string_view text, JsonReadOptions options) {
    JsonDecodeError error;
    return decodeJson(text, options, error);
}

std::optional<Value> decodeJson(std::string_view text, JsonReadOptions options, JsonDecodeError& error) {
    std::optional<Value> decoded;
    const std::size_t wellFormed = options.checkedUtf8 ? text.size() : scanUtf8(text).bytes;
    if (wellFormed != text.size()) {
        error.offset = wellFormed;
        error.reason = "bytes that are not UTF-8";
    } else {
        thread_local PendingStacks stacks;
        rapidjson::InsituStringStream stream(stacks.copy.of(text));
        ValueBuilder builder(options.allowFragments, text.find("\\u") != std::string_view::npos, stacks);
        rapidjson::Reader reader;
        const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, builder);
        stacks.release();
        if (result.IsError()) {
            error.offset = result.Offset();
            error.reason =
                builder.refusal() != nullptr ? builder.refusal() : rapidjson::GetParseError_En(result.Code());
        } else if (stream.Tell() != text.size()) {
            // The reader takes a NUL byte for the end of its input: anything after one is trailing text.
            error.offset = stream.Tell();
            error.reason = "NUL byte in the text";
        } else {
            return std::move(builder.root());
        }
    }
    if (myDebugFull) {
        logDiagnosticf("%s JSON not decoded at offset %zu: %s", "zelmora::platform::decodeJson", error.offset,
                       error.reason.c_str());
    }
    return std::nullopt;
}

std::optional<std::string> encodeJson(const Value& value, JsonWriteOptions options) {
    if (!options.allowFragments && !value.isArray() && !value.isDictionary()) {
        if (myDebugFull) {
            logDiagnosticf("%s JSON not encoded: a scalar at the top level", "zelmora::platform::encodeJson");
        }
        return std::nullopt;
    }
    rapidjson::StringBuffer buffer;
    bool written;
    if (options.pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        written = write(writer, value);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        written = write(writer, value);
    }
    if (!written) {
        if (myDebugFull) {
            logDiagnosticf(
                "%s JSON not encoded: it holds bytes, a date, a non-finite real or text that is not UTF-8",
                "zelmora::platform::encodeJson");
        }
        return std::nullopt;
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace zelmora::platform
