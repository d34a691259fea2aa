#include "zelmora/service/URLEncode.h"

#include <array>

namespace zelmora {

namespace {

constexpr std::array<bool, 256> kUnreserved = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~';
    }
    return table;
}();

// The length of the well-formed UTF-8 sequence that starts the bytes (lead byte from 0x80 up): 2 to 4, or 0
// for a malformed one (a stray continuation, an overlong form, a surrogate, a code point past U+10FFFF, a
// cut).
std::size_t multiByteSequenceLength(const unsigned char* in, std::size_t available) {
    const unsigned char lead = in[0];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (available < length || in[1] < low || in[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((in[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Percent-encodes in one pass over a buffer sized for the worst case. With checkUtf8, the bytes are checked
// as UTF-8 on the way, and nothing comes back for a malformed text.
std::optional<std::string> percentEncode(std::string_view text, bool checkUtf8) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out(3 * text.size(), '\0');
    char* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = in + text.size();
    auto escape = [&o](unsigned char c) {
        o[0] = '%';
        o[1] = kHexDigits[c >> 4];
        o[2] = kHexDigits[c & 0x0F];
        o += 3;
    };
    while (in != end) {
        const unsigned char c = *in;
        if (kUnreserved[c]) {
            *o++ = static_cast<char>(c);
            ++in;
        } else if (c < 0x80 || !checkUtf8) {
            escape(c);
            ++in;
        } else {
            const std::size_t length = multiByteSequenceLength(in, static_cast<std::size_t>(end - in));
            if (length == 0) {
                return std::nullopt;
            }
            for (const auto* sequenceEnd = in + length; in != sequenceEnd; ++in) {
                escape(*in);
            }
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace

std::optional<std::string> urlEncodeUsingEncoding(const std::string* text, std::uint64_t encoding) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return urlEncodeUsingEncoding(std::string_view(*text), encoding);
}

std::optional<std::string> urlEncodeUsingEncoding(std::string_view text, std::uint64_t encoding) {
    // UTF-8 text is already in its target form: checked while it is encoded, never copied first.
    if (encoding == kStringEncodingUTF8) {
        return percentEncode(text, /*checkUtf8=*/true);
    }
    auto encoded = convertFromUtf8(text, encoding);
    if (!encoded) {
        return std::nullopt;
    }
    return percentEncode(*encoded, /*checkUtf8=*/false);
}

}  // namespace zelmora
