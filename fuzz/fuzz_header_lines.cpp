// Response header lines as the HTTP worker reads them: arbitrary bytes cut after each line feed, as the
// transfer hands them over, one response's fields kept. Every field has a trimmed name without a colon.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "FuzzHost.h"
#include "zelmora/platform/ResponseHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelmora::platform::http;
    std::string_view rest = zelmora::fuzz::asText(data, size);
    std::vector<HeaderField> fields;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const HeaderField* field = readResponseHeaderLine(rest.substr(0, length), fields);
        if (field != nullptr && field != &fields.back())
            std::abort();
        rest.remove_prefix(length);
    }
    for (const auto& [name, value] : fields) {
        if (name.empty() || name.find(':') != std::string::npos || trimmedBlanks(name) != name ||
            trimmedBlanks(value) != value)
            std::abort();
    }
    return 0;
}
