#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmora::platform::http {

using HeaderField = std::pair<std::string, std::string>;

// The text without the blanks, tabs and line ends around it.
std::string_view trimmedBlanks(std::string_view text);

// Takes one header line of a response as the transfer hands it over (line end included): a status line
// ("HTTP/...") starts a new response, after a redirect or an interim 1xx, and drops the fields so far; a line
// that begins with a blank or a tab continues the last field's value; "name: value" adds a field, both
// trimmed. The blank line that ends the fields and lines without a name change nothing. Answers the field
// the line added, if any.
const HeaderField* readResponseHeaderLine(std::string_view line, std::vector<HeaderField>& fields);

}  // namespace zelmora::platform::http
