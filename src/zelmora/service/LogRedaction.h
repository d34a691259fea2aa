#pragma once

#include <string>
#include <string_view>

namespace zelmora {

// What a log line shows in place of the application key.
inline constexpr std::string_view kHiddenInLog = "<hidden>";

// The text as a log line may show it: the legacy "key" pair of a URL loses its value, the "X-ZM-Key" header
// shows as hidden whatever it holds (a queued request may carry an older key), and the facade's current key
// is hidden in each form a request carries it in (as it is, Base64, hex, percent-encoded). Every description
// of a request, a URL or a journal record goes through here before it is logged; what is sent and stored is
// left as it is.
std::string hiddenSecrets(std::string_view text);

}  // namespace zelmora
