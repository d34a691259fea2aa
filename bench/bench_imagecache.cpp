// The image cache's add of entry 201, which evicts the oldest of 200, against the add of entry 1 into an
// empty cache, on a tmpfs home.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "TmpfsHome.h"
#include "zelmora/engagement/ZMImageProduitLoader.h"
#include "zelmora/platform/HomeFolder.h"

namespace {

using zelmora::Bytes;

using zelmora::bench::TmpfsHome;

// A small picture's worth of bytes.
const Bytes kPicture(6 * 1024, 0x5A);

void addEvictingProject(benchmark::State& state) {
    TmpfsHome home;
    zelmora::ZMImageProduitLoader cache;
    std::size_t next = 0;
    while (cache.listImageKey().size() < zelmora::ZMImageProduitLoader::kMaxImageCount) {
        cache.addImageWithData(kPicture, "image-" + std::to_string(next++));
    }
    for (auto _ : state) {
        cache.addImageWithData(kPicture, "image-" + std::to_string(next++));
    }
}

void addFirstReference(benchmark::State& state) {
    TmpfsHome home;
    zelmora::ZMImageProduitLoader cache;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        std::filesystem::remove(cache.documentsDirectory() / "image-0.png", ignored);
        cache.setListImageKey({});
        state.ResumeTiming();
        cache.addImageWithData(kPicture, "image-0");
    }
}

BENCHMARK(addEvictingProject)->Name("image_cache_add_evicting/project");
BENCHMARK(addFirstReference)->Name("image_cache_add_evicting/reference");

}  // namespace
