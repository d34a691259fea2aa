#pragma once

namespace zelmora::test {

// Tests often run as root, whom permission bits do not stop. While this lives, the calling thread (and the
// threads it starts) lose the capabilities that override them, so a file without read permission cannot be
// read, as for any user. Without those capabilities to begin with, it changes nothing.
class WithoutFileAccessOverride {
  public:
    WithoutFileAccessOverride();
    ~WithoutFileAccessOverride();
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

    // Whether permission bits now stop this thread.
    bool effective() const { return effective_; }

  private:
    unsigned savedEffective_ = 0;
    bool changed_ = false;
    bool effective_ = false;
};

}  // namespace zelmora::test
