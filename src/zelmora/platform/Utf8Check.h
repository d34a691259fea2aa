#pragma once

#include <string_view>

namespace zelmora::platform {

// isWellFormedUtf8 (Json.h), with the ASCII runs skipped eight bytes at a time: answers and requests are
// mostly ASCII, and the journal checks several kilobytes of them per call. In well-formed UTF-8 every ASCII
// byte stands alone, so only the runs of other bytes need the full check.
bool isWellFormedUtf8MostlyAscii(std::string_view text);

}  // namespace zelmora::platform
