#include "zelmora/platform/Image.h"

#include "zelmora/platform/Digest.h"

#include <algorithm>
#include <initializer_list>

#include <stb/stb_image.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/StoredFile.h"

namespace zelmora::platform {

namespace {

// Pictures beyond this are refused before decoding: a small file can claim a huge size and the whole RGBA
// buffer would be allocated. 16 Mpixels (64 MB decoded) is far beyond any screen the library draws on.
constexpr long long kMaxPixels = 16LL * 1024 * 1024;

struct PixelsDeleter {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

constexpr std::string_view kPngSuffix = ".png";

}  // namespace

namespace {

// The formats a phone shows from the web: PNG, JPEG, GIF and BMP, told by their first bytes. stb_image also
// reads PNM, PSD, TGA, HDR and PIC, whose readers crash on damaged input (found by fuzzing), so those are not
// handed to it.
bool hasShownFormatSignature(const Bytes& bytes) {
    auto startsWith = [&bytes](std::initializer_list<std::uint8_t> signature) {
        return bytes.size() >= signature.size() &&
               std::equal(signature.begin(), signature.end(), bytes.begin());
    };
    return startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) || startsWith({0xFF, 0xD8, 0xFF}) ||
           startsWith({'G', 'I', 'F', '8'}) || startsWith({'B', 'M'});
}

}  // namespace

std::shared_ptr<Image> Image::fromBytes(const Bytes& bytes) {
    static constexpr const char* kWhere = "zelmora::platform::Image::fromBytes";
    if (bytes.empty() || bytes.size() > std::size_t(INT_MAX)) {
        logDiagnosticf("%s cannot decode %zu bytes", kWhere, bytes.size());
        return nullptr;
    }
    if (!hasShownFormatSignature(bytes)) {
        logDiagnosticf("%s not a PNG, JPEG, GIF or BMP picture (%zu bytes)", kWhere, bytes.size());
        return nullptr;
    }
    const int length = int(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) != 1) {
        logDiagnosticf("%s not a picture (%zu bytes): %s", kWhere, bytes.size(), stbi_failure_reason());
        return nullptr;
    }
    if (width <= 0 || height <= 0 || (long long)width * height > kMaxPixels) {
        logDiagnosticf("%s refuses a picture of %dx%d pixels", kWhere, width, height);
        return nullptr;
    }
    std::unique_ptr<stbi_uc, PixelsDeleter> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4));
    if (!pixels) {
        logDiagnosticf("%s cannot decode the picture (%zu bytes): %s", kWhere, bytes.size(),
                       stbi_failure_reason());
        return nullptr;
    }
    auto digest = md5Hex(std::string_view(reinterpret_cast<const char*>(pixels.get()),
                                          std::size_t(width) * std::size_t(height) * 4));
    if (!digest) {
        logDiagnosticf("%s no MD5 digest available", kWhere);
        return nullptr;
    }
    std::shared_ptr<Image> image(new Image());
    image->width_ = width;
    image->height_ = height;
    image->pixelDigest_ = std::move(*digest);
    return image;
}

std::shared_ptr<Image> Image::fromFile(const std::filesystem::path& path) {
    const std::optional<Bytes> bytes = readStoredBytes(path);
    if (!bytes) {
        logDiagnosticf("%s cannot read %s", "zelmora::platform::Image::fromFile", path.c_str());
        return nullptr;
    }
    return fromBytes(*bytes);
}

std::shared_ptr<Image> Image::named(const std::string& name) {
    std::string_view base = name;
    if (base.size() > kPngSuffix.size() && base.ends_with(kPngSuffix)) {
        base.remove_suffix(kPngSuffix.size());
    }
    const Bundle& bundle = Bundle::main();
    auto path = bundle.pathForResource(base, "png");
    if (!path) {
        path = bundle.pathForResource(std::string(base) + "@2x", "png");
    }
    if (!path) {
        logDiagnosticf("%s no picture named %s in %s", "zelmora::platform::Image::named", name.c_str(),
                       bundle.root().c_str());
        return nullptr;
    }

    // Named pictures are few and asked for again and again (a close button per dialog): each file is decoded
    // once. Images are immutable, so sharing them is safe.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<Image>> cache;
    {
        std::lock_guard lock(mutex);
        if (auto found = cache.find(*path); found != cache.end()) {
            return found->second;
        }
    }
    auto image = fromFile(*path);
    if (image) {
        std::lock_guard lock(mutex);
        cache.emplace(*path, image);
    }
    return image;
}

}  // namespace zelmora::platform
