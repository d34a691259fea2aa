#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <string_view>

namespace zelmora::bench {

// The reference for reading JSON: a RapidJSON DOM parse that checks the UTF-8, as the library must.
inline bool referenceParse(rapidjson::Document& document, std::string_view text) {
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    return !document.HasParseError();
}

}  // namespace zelmora::bench
