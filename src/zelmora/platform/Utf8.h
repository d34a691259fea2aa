#pragma once

#include <cstddef>
#include <string_view>

namespace zelmora::platform {

// How far bytes read as well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
struct Utf8Scan {
    // Bytes of whole well-formed characters from the start.
    std::size_t bytes = 0;
    // UTF-16 code units of those characters.
    std::size_t units = 0;
    // Whether what follows is only the first bytes of a character that the end of the bytes cut; false when
    // nothing follows or when it can never be UTF-8.
    bool cut = false;
};

// One pass, a word at a time over ASCII runs.
Utf8Scan scanUtf8(std::string_view bytes);

}  // namespace zelmora::platform
