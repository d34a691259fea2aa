#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// Deepest nesting of arrays and objects accepted from outside input; deeper reads as undecodable.
inline constexpr int kMaxDecodeDepth = 512;

struct JsonReadOptions {
    // Accept a scalar (text, number, boolean, null) as the top-level value.
    bool allowFragments = false;
    // The caller has already found the text well-formed UTF-8 (isWellFormedUtf8): the reader does not check
    // it again.
    bool checkedUtf8 = false;
};

// Decodes UTF-8 JSON text into a Value; nothing for text that does not decode or nests too deep.
// Integers that fit in 64 bits stay integers; other numbers become reals.
std::optional<Value> decodeJson(std::string_view text, JsonReadOptions options = {});

// Where and why a text did not decode.
struct JsonDecodeError {
    std::size_t offset = 0;  // in bytes from the start of the text
    std::string reason;
};
// The same, saying where it stopped when the text does not decode.
std::optional<Value> decodeJson(std::string_view text, JsonReadOptions options, JsonDecodeError& error);

struct JsonWriteOptions {
    bool pretty = false;
    // Accept a scalar as the top-level value.
    bool allowFragments = false;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); the
// JSON and property-list codecs refuse text that is not.
bool isWellFormedUtf8(std::string_view text);

// Encodes a Value as UTF-8 JSON; nothing for values JSON cannot hold (bytes, dates, non-finite reals) or a
// scalar at the top without allowFragments.
std::optional<std::string> encodeJson(const Value& value, JsonWriteOptions options = {});

}  // namespace zelmora::platform
