#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// An XML property list written straight from a Value, byte for byte what encodeXmlPropertyList writes through
// libplist. libplist first copies the whole value into a node tree of its own; writing directly measured
// about 6x faster on a call journal record (a request archive and an 880-byte answer), which every server
// call pays.

inline constexpr std::string_view kXmlPropertyListProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
inline constexpr std::string_view kXmlPropertyListEpilog = "</plist>\n";

// Appends the value's element at the given depth (its indentation, and its nesting for the depth bound).
// False, with out as it was, for a value this writer leaves to libplist: one a property list cannot hold
// (encodeXmlPropertyList says why) or a date outside the years 1 to 9999.
bool appendXmlPropertyListElement(std::string& out, const Value& value, int depth);

// The whole document; what encodeXmlPropertyList answers, for every value.
std::optional<std::string> writeXmlPropertyList(const Value& value);

}  // namespace zelmora::platform
