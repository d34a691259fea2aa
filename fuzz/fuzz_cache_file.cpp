// A cache file from decryption to decoding in one go: the first byte says whether the rest is the encrypted
// file as found on disk, or an answer the cache stores (encrypted with the application key) before the
// look-up. A stored answer reads back as it decodes; a found file gives a value or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "FuzzHost.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/UrlRequest.h"
#include "zelmora/service/AnswerCache.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    using namespace zelmora;
    fuzz::installHost("cache", Dictionary{}, fuzz::plainHostConfiguration());
    fuzz::quietOfflineManualTime();
    Zelmora::sharedInstance();  // holds the application key the cache is encrypted with
    std::filesystem::create_directories(AnswerCache::folder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelmora;
    static const platform::UrlRequest request("https://sdk-fuzzapp.zelmora.test/sdk/configuration");
    static const auto file = AnswerCache::encryptedCopyPath(*AnswerCache::cacheName(request));
    if (size == 0)
        return 0;
    const Bytes rest(data + 1, data + size);

    if (data[0] % 2 == 0) {
        if (!platform::writeStoredFile(file, fuzz::asText(rest.data(), rest.size())))
            std::abort();
        (void)AnswerCache::lookup(request);
        return 0;
    }
    AnswerCache::store(request, rest);
    const auto copy = AnswerCache::lookup(request);
    const auto decoded = AnswerCache::decode(rest);
    // Compared by description, where a NaN equals itself.
    if (!copy || copy->value.has_value() != decoded.has_value() ||
        (decoded && copy->value->description() != decoded->description()))
        std::abort();  // the cache gives back another answer than it was given
    return 0;
}
