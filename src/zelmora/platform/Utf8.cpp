#include "zelmora/platform/Utf8.h"

#include "zelmora/platform/WordScan.h"

namespace zelmora::platform {

Utf8Scan scanUtf8(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const auto* p = begin;
    std::size_t units = 0;
    while (p != end) {
        if (*p < 0x80) {
            // ASCII comes in long runs: skip them eight bytes at a time.
            const auto* run = p;
            while (end - p >= 8 && isAsciiWord(wordAt(p))) {
                p += 8;
            }
            while (p != end && *p < 0x80) {
                ++p;
            }
            units += static_cast<std::size_t>(p - run);
            continue;
        }
        // The lead byte gives the length and the range of the second byte, which rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        const unsigned char lead = *p;
        std::ptrdiff_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            break;
        }
        const std::ptrdiff_t present = end - p < length ? end - p : length;
        bool fits = present < 2 || (p[1] >= low && p[1] <= high);
        for (std::ptrdiff_t k = 2; fits && k < present; ++k) {
            fits = (p[k] & 0xC0) == 0x80;
        }
        if (!fits) {
            break;
        }
        if (present < length) {
            return {static_cast<std::size_t>(p - begin), units, true};
        }
        p += length;
        units += length == 4 ? 2 : 1;
    }
    return {static_cast<std::size_t>(p - begin), units, false};
}

}  // namespace zelmora::platform
