#include "zelmora/service/LogRedaction.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "zelmora/core/Zelmora.h"
#include "zelmora/service/StringEncoding.h"
#include "zelmora/service/URLEncode.h"
#include "zelmora/service/ZMBase64.h"

namespace zelmora {

namespace {

constexpr std::string_view kKeyPair = "key=";
constexpr std::string_view kKeyHeader = "X-ZM-Key";

// Where a URL value ends: at the next pair, or where the URL ends inside a description or a JSON text.
bool endsUrlValue(char c) {
    return c == '&' || c == '"' || c == '\\' || c == '#' || c == ',' || c == ' ' || c == '}' ||
           std::iscntrl(static_cast<unsigned char>(c)) != 0;
}

void dropKeyPairValues(std::string& text) {
    for (std::size_t at = text.find(kKeyPair); at != std::string::npos; at = text.find(kKeyPair, at + 1)) {
        if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&'))
            continue;
        const std::size_t from = at + kKeyPair.size();
        std::size_t to = from;
        // A JSON writer may escape the slashes of a Base64 value.
        while (to < text.size() && (!endsUrlValue(text[to]) || text.compare(to, 2, "\\/") == 0))
            to += text[to] == '\\' ? 2 : 1;
        text.erase(from, to - from);
    }
}

// The header's value in any of the layouts a description uses: `X-ZM-Key: v`, `"X-ZM-Key" : "v"`, `= v`.
void hideKeyHeaderValues(std::string& text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t at = text.find(kKeyHeader); at != std::string::npos;
         at = text.find(kKeyHeader, at + 1)) {
        std::size_t from = at + kKeyHeader.size();
        if (from < text.size() && text[from] == '"')
            ++from;
        while (from < text.size() && isBlank(text[from]))
            ++from;
        if (from >= text.size() || (text[from] != ':' && text[from] != '='))
            continue;
        ++from;
        while (from < text.size() && isBlank(text[from]))
            ++from;
        char quote = 0;
        if (from < text.size() && text[from] == '"')
            quote = text[from++];
        std::size_t to = from;
        while (to < text.size() && text[to] != '\n' && text[to] != '\r' &&
               (quote != 0 ? text[to] != quote || text[to - 1] == '\\' : text[to] != ',' && text[to] != ';'))
            ++to;
        text.replace(from, to - from, kHiddenInLog);
    }
}

std::string hexOf(std::string_view bytes, const char* digits) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        hex.push_back(digits[u >> 4]);
        hex.push_back(digits[u & 0xF]);
    }
    return hex;
}

// Each form the key takes in a request, a record or a description of them, longest first so that a form
// holding a shorter one is hidden whole.
std::vector<std::string> formsOf(const std::string& key) {
    const std::string base64 = ZMBase64::encodeStringToB64(key);
    std::vector<std::string> forms;
    auto add = [&forms](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    add(key);
    add(base64);
    add(hexOf(key, "0123456789abcdef"));
    add(hexOf(key, "0123456789ABCDEF"));
    for (const std::string* plain : {&key, &base64}) {
        if (auto encoded = urlEncodeUsingEncoding(*plain, kStringEncodingUTF8))
            add(std::move(*encoded));
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return forms;
}

void hideEach(std::string& text, const std::string& form) {
    for (std::size_t at = text.find(form); at != std::string::npos;
         at = text.find(form, at + kHiddenInLog.size())) {
        text.replace(at, form.size(), kHiddenInLog);
    }
}

}  // namespace

std::string hiddenSecrets(std::string_view text) {
    std::string shown(text);
    dropKeyPairValues(shown);
    hideKeyHeaderValues(shown);
    const std::optional<std::string>& key = Zelmora::sharedInstance()->appKey();
    if (key && !key->empty()) {
        for (const std::string& form : formsOf(*key))
            hideEach(shown, form);
    }
    return shown;
}

}  // namespace zelmora
