#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// A decoded picture (stb_image): known by its pixels and size, not by where it came from.
class Image {
  public:
    // Nothing when the bytes are not a picture stb_image decodes.
    static std::shared_ptr<Image> fromBytes(const Bytes& bytes);
    static std::shared_ptr<Image> fromFile(const std::filesystem::path& path);
    // The main bundle's "<name>.png" (or "<name>@2x.png"), looked up like a named image.
    static std::shared_ptr<Image> named(const std::string& name);

    int width() const { return width_; }
    int height() const { return height_; }
    // A digest of the RGBA pixels, to tell pictures apart.
    const std::string& pixelDigest() const { return pixelDigest_; }

  private:
    Image() = default;
    int width_ = 0;
    int height_ = 0;
    std::string pixelDigest_;
};

}  // namespace zelmora::platform
