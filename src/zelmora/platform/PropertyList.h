#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// Property-list dates count from 2001-01-01 00:00:00 UTC, this many seconds after 1970.
inline constexpr double kPropertyListReferenceDate = 978307200;

// What a property-list text can carry: UTF-8, and no NUL (libplist takes C strings). Other control characters
// are written as they are, as the platform's own writer does; strict XML readers refuse them.
bool isPropertyListText(std::string_view text);

// Decodes an XML or a binary property list; nothing for bytes that are neither, are damaged, or nest deeper
// than kMaxDecodeDepth (Json.h).
std::optional<Value> decodePropertyList(std::string_view bytes);
inline std::optional<Value> decodePropertyList(const Bytes& bytes) {
    return decodePropertyList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Encodes a Value as an XML property list; nothing when it holds a null anywhere (property lists have none).
std::optional<std::string> encodeXmlPropertyList(const Value& value);

// Whole-file forms. Reading gives nothing for a missing, oversized or undecodable file. Writing goes through
// writeStoredFile (StoredFile.h) and answers whether the new file is in place.
std::optional<Value> readPropertyListFile(const std::filesystem::path& path);
bool writePropertyListFile(const std::filesystem::path& path, const Value& value,
                           FileSync sync = FileSync::None);

// A property list the library keeps and rewrites: nothing when it is missing, and nothing as well when what
// stands there cannot be read as one (cut, garbage, empty, a folder, no permission), which is reported once
// (reportIgnoredStoredFile) so that the caller goes on as without the file.
std::optional<Value> readKeptPropertyList(const std::filesystem::path& path);

}  // namespace zelmora::platform
