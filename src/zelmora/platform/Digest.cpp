#include "zelmora/platform/Digest.h"

// The one-shot MD5 call is the library's fastest form: the EVP layer costs half again as much on the short
// texts digested here, even with a kept context. It is deprecated, not removed, in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace zelmora::platform {

std::optional<std::string> md5Hex(std::string_view bytes) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    if (::MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest) == nullptr) {
        return std::nullopt;
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex(2 * MD5_DIGEST_LENGTH, '\0');
    char* out = hex.data();
    for (unsigned char byte : digest) {
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace zelmora::platform
