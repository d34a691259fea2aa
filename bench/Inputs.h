#pragma once

#include <cstddef>
#include <string>

namespace zelmora::bench {

// The remote configuration answer of the service emulator's working scenario, as the service sends it.
const std::string& configurationAnswer();

// A JSON service answer of about the given size: a list of records shaped like the service's answers (texts
// with accents, numbers, flags, a nested list and dictionary). Made once per size and kept.
const std::string& serviceAnswer(std::size_t bytes);

}  // namespace zelmora::bench
