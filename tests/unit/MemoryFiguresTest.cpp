// The device report's physical memory figure: to the nearest multiple of 256 MB, halves rounding up.
#include "zelmora/core/MemoryFigures.h"

#include <gtest/gtest.h>

namespace zelmora {
namespace {

TEST(MemoryFiguresTest, RoundsToTheNearestQuarterGigabyteWithHalvesUp) {
    const std::int64_t cases[][2] = {{0, 0},     {127, 0},   {128, 256},   {255, 256}, {256, 256},
                                     {383, 256}, {384, 512}, {3838, 3840}, {-1, -1}};
    for (const auto& [megabytes, rounded] : cases)
        EXPECT_EQ(roundedToQuarterGigabyte(megabytes), rounded) << megabytes;
}

}  // namespace
}  // namespace zelmora
