#pragma once

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "zelmora/platform/HomeFolder.h"

namespace zelmora::bench {

// A home folder on tmpfs (/dev/shm where there is one), so file jobs measure the library, not the disk.
class TmpfsHome {
  public:
    TmpfsHome() {
        char pattern[] = "/dev/shm/zelmora-bench-XXXXXX";
        root_ = ::mkdtemp(pattern) != nullptr ? pattern : std::filesystem::temp_directory_path();
        platform::HomeFolder::setRoot(root_);
    }
    ~TmpfsHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TmpfsHome(const TmpfsHome&) = delete;
    TmpfsHome& operator=(const TmpfsHome&) = delete;

  private:
    std::filesystem::path root_;
};

}  // namespace zelmora::bench
