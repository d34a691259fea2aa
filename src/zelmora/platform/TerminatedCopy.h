#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace zelmora::platform {

// A copy of a text followed by a NUL byte, for readers that want a C string or change the text in place.
// The buffer is kept between copies, so repeated decodes of small documents allocate nothing (and large
// allocations, which make glibc sort every small freed block, are rare); one grown past kKeptBytes is given
// back by release(). Keep one per thread and per reader.
class TerminatedCopy {
  public:
    static constexpr std::size_t kKeptBytes = 64 * 1024;

    // The copy, valid until the next call.
    char* of(std::string_view text) {
        const std::size_t needed = text.size() + 1;
        if (needed > capacity_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(needed);
            capacity_ = needed;
        }
        if (!text.empty()) {  // an empty view may hold no pointer at all
            std::memcpy(buffer_.get(), text.data(), text.size());
        }
        buffer_[text.size()] = '\0';
        return buffer_.get();
    }

    void release() {
        if (capacity_ > kKeptBytes) {
            buffer_.reset();
            capacity_ = 0;
        }
    }

  private:
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace zelmora::platform
