// The user-defaults file as the platform reads it at first use: arbitrary bytes as the stored file, the
// dictionary read from it, each value through the lenient readers, and the dictionary stored again as the
// background writer would: whatever the writer accepts, the reader takes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzHost.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelmora;
    static const auto folder = fuzz::temporaryFolder("defaults");
    static const auto stored = folder / "com.zelmora.fuzz.plist";
    static const auto rewritten = folder / "rewritten.plist";

    if (!platform::writeStoredFile(stored, fuzz::asText(data, size)))
        std::abort();
    const auto values = platform::readDefaultsFile(stored);
    if (!values)
        return 0;
    for (const auto& [key, value] : *values) {
        (void)value.textValue();
        (void)value.integerValue();
        (void)value.truthValue();
        (void)value.floatingValue();
    }
    if (platform::writePropertyListFile(rewritten, Value(*values), platform::FileSync::None) &&
        !platform::readDefaultsFile(rewritten))
        std::abort();  // the defaults written would be lost at the next start
    return 0;
}
