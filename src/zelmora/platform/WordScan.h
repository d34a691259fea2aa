#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelmora::platform {

// Tests on eight bytes at once, for loops that skip long runs of ordinary bytes and look one byte at a time
// only near the few that matter.

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

inline std::uint64_t wordAt(const void* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline std::uint64_t wordAt(std::string_view text, std::size_t at) {
    return wordAt(text.data() + at);
}

// Whether every byte of the word is ASCII.
constexpr bool isAsciiWord(std::uint64_t word) {
    return (word & (kEveryByte * 0x80)) == 0;
}

// Whether some byte of the word is below the bound (at most 0x80).
constexpr bool hasByteBelow(std::uint64_t word, std::uint8_t bound) {
    return ((word - kEveryByte * bound) & ~word & (kEveryByte * 0x80)) != 0;
}

// Whether some byte of the word is the given one.
constexpr bool hasByte(std::uint64_t word, std::uint8_t byte) {
    return hasByteBelow(word ^ (kEveryByte * byte), 1);
}

}  // namespace zelmora::platform
