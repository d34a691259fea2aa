#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelmora::test {

// A fresh folder under the system's temporary folder, removed with its content when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Runs a shell command and gives its standard output; the exit status goes to *status when asked.
std::string runCommand(const std::string& command, int* status = nullptr);

// Whole-file helpers for fixtures.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// The files the library keeps in a folder, without the temporary files of its writes; none when it is
// missing.
std::vector<std::filesystem::path> storedFilesIn(const std::filesystem::path& folder);

}  // namespace zelmora::test
