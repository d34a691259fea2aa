#pragma once

#include <cstdint>

namespace zelmora {

// Megabytes to the nearest multiple of 256, a remainder of 128 or more rounding up, as the device report
// gives the physical memory; a negative figure (unknown) stays as it is.
std::int64_t roundedToQuarterGigabyte(std::int64_t megabytes);

}  // namespace zelmora
