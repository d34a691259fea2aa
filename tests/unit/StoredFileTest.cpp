// The durable write path's handling of what stands in a stored file's way: a folder set aside, damaged
// files reported once and replaced by the next write, and the temporary files of dead processes removed.
#include "zelmora/platform/StoredFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/FileAccessOverride.h"
#include "support/HostFixture.h"
#include "support/IndependentReaders.h"
#include "support/TempDir.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"

namespace zelmora {
namespace {

namespace fs = std::filesystem;
using namespace platform;

std::size_t linesWith(const test::HostFixture& host, const std::string& fragment) {
    std::size_t count = 0;
    for (const std::string& line : host.logLines())
        count += line.find(fragment) != std::string::npos;
    return count;
}

class StoredFileTest : public ::testing::Test {
  protected:
    void SetUp() override { myDebugLight = true; }
    void TearDown() override { myDebugLight = false; }

    test::HostFixture host;
    test::TempDir dir;
};

TEST_F(StoredFileTest, AFolderWhereTheFileBelongsIsSetAsideAndTheWriteSucceeds) {
    const fs::path file = dir / "settings.plist";
    fs::create_directories(file / "inside");
    ASSERT_TRUE(writePropertyListFile(file, Value(Array{1})));
    EXPECT_EQ(test::plistAsSortedJson(file), "[1]\n");
    EXPECT_TRUE(fs::is_directory(dir / "settings.plist.damaged" / "inside"));
    EXPECT_EQ(linesWith(host, file.string() + " was a folder: set aside as " + file.string() + ".damaged"),
              1u);

    // Again, while the first one still stands aside: the second goes beside it, nothing is lost.
    fs::remove(file);
    fs::create_directories(file / "again");
    ASSERT_TRUE(writePropertyListFile(file, Value(Array{2})));
    EXPECT_EQ(test::plistAsSortedJson(file), "[2]\n");
    EXPECT_TRUE(fs::is_directory(dir / "settings.plist.damaged" / "inside"));
    EXPECT_TRUE(fs::is_directory(dir / ("settings.plist.damaged." + std::to_string(::getpid())) / "again"));
    // No temporary file stays behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(isTemporaryStoredFileName(entry.path().filename().string())) << entry.path();
}

TEST_F(StoredFileTest, AKeptPropertyListThatCannotBeReadIsReportedOnceAndReplacedByTheNextWrite) {
    test::WithoutFileAccessOverride asAnyUser;
    ASSERT_TRUE(asAnyUser.effective());
    const std::pair<const char*, std::function<void(const fs::path&)>> damages[] = {
        {"cut to half", [](const fs::path& f) { test::writeFile(f, "<?xml version=\"1.0\"?><plist><arr"); }},
        {"random bytes",
         [](const fs::path& f) { test::writeFile(f, std::string("\x9c\x01\xfe\x00\x42", 5)); }},
        {"empty", [](const fs::path& f) { test::writeFile(f, ""); }},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"no read permission",
         [](const fs::path& f) {
             test::writeFile(f, "<plist><array/></plist>");
             ::chmod(f.c_str(), 0);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        const fs::path file = dir / (std::string(name) + ".plist");
        const std::string line = file.string() + " cannot be used";
        damage(file);
        EXPECT_FALSE(readKeptPropertyList(file));
        EXPECT_FALSE(readKeptPropertyList(file));
        EXPECT_EQ(linesWith(host, line), 1u);

        ASSERT_TRUE(writePropertyListFile(file, Value(Array{"whole"})));
        EXPECT_EQ(readKeptPropertyList(file), Value(Array{"whole"}));
        // Damaged again after the write: said again.
        fs::remove_all(file);
        damage(file);
        EXPECT_FALSE(readKeptPropertyList(file));
        EXPECT_EQ(linesWith(host, line), 2u);
    }
    // A file that is simply missing is no damage.
    EXPECT_FALSE(readKeptPropertyList(dir / "absent.plist"));
    EXPECT_EQ(linesWith(host, "absent.plist"), 0u);
}

TEST_F(StoredFileTest, TemporaryFilesOfDeadProcessesGoOthersStay) {
    // No process can have a number above the system's largest.
    const std::string dead = std::to_string(std::stoll(test::readFile("/proc/sys/kernel/pid_max")) + 1);
    const std::string self = std::to_string(::getpid());
    const std::pair<std::string, bool> files[] = {
        {".a.plist." + dead + ".0.tmp", false},
        {".a.plist." + self + ".0.tmp", true},  // a write of this process, under way
        {".a.plist.1.3.tmp", true},             // process 1 is alive
        {"a.plist", true},
        {".hidden", true},
        {"b.tmp", true},
    };
    for (const auto& [name, kept] : files)
        test::writeFile(dir / name, "x");
    removeStaleTemporaryFiles(dir.path());
    for (const auto& [name, kept] : files)
        EXPECT_EQ(fs::exists(dir / name), kept) << name;
}

// More pieces than one system call takes, empty ones among them, land in order and whole.
TEST_F(StoredFileTest, PiecesAreWrittenOneAfterTheOther) {
    std::vector<std::string> texts;
    for (int n = 0; n < 150; ++n)
        texts.push_back(n % 7 == 0
                            ? std::string()
                            : std::string(static_cast<std::size_t>(n * 37), static_cast<char>('a' + n % 26)));
    texts.push_back(std::string(300000, 'z'));
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string joined;
    for (const std::string& text : texts)
        joined += text;

    const fs::path file = dir / "pieces.txt";
    test::writeFile(file, "old");
    struct stat written {};
    ASSERT_TRUE(writeStoredFile(file, pieces, FileSync::None, written));
    EXPECT_EQ(test::readFile(file), joined);
    EXPECT_EQ(static_cast<std::size_t>(written.st_size), joined.size());
    struct stat placed {};
    ASSERT_EQ(::stat(file.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_ino, written.st_ino);
}

}  // namespace
}  // namespace zelmora
