#include "zelmora/service/Cryptage.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace zelmora {

namespace {

constexpr std::size_t kKeyBufferSize = 33;  // 32 key bytes and room for the terminator
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = 16;

// Fetched once for the life of the process: fetching per call costs several times the work of a small answer.
const EVP_CIPHER* aes256Cbc() {
    static const EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

std::array<unsigned char, kKeyBufferSize> keyBuffer(std::string_view key) {
    std::array<unsigned char, kKeyBufferSize> buffer{};
    const std::string_view text = key.substr(0, key.find('\0'));
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), kKeySize));
    return buffer;
}

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One context per thread that keeps its last key schedule: making a context and expanding the key on every
// call cost a quarter of decrypting a 16 KB answer. Every call restarts it with the zero IV.
class CipherContext {
  public:
    EVP_CIPHER_CTX* readyFor(const EVP_CIPHER* cipher, const std::array<unsigned char, kKeyBufferSize>& key,
                             int encrypting) {
        static constexpr unsigned char kZeroIv[kBlockSize] = {};
        if (context_ == nullptr) {
            return nullptr;
        }
        const bool sameKey = ready_ && encrypting_ == encrypting && key_ == key;
        if (EVP_CipherInit_ex2(context_.get(), sameKey ? nullptr : cipher, sameKey ? nullptr : key.data(),
                               kZeroIv, encrypting, nullptr) != 1) {
            ready_ = false;
            return nullptr;
        }
        ready_ = true;
        key_ = key;
        encrypting_ = encrypting;
        return context_.get();
    }
    // After a failed run the state is unknown: the next call sets the key again.
    void forget() { ready_ = false; }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context_{EVP_CIPHER_CTX_new()};
    std::array<unsigned char, kKeyBufferSize> key_{};
    int encrypting_ = -1;
    bool ready_ = false;
};

std::optional<Bytes> runCipher(const Bytes& data, std::string_view key, int encrypting) {
    const EVP_CIPHER* cipher = aes256Cbc();
    if (cipher == nullptr || data.size() > static_cast<std::size_t>(INT_MAX) - kBlockSize) {
        return std::nullopt;
    }
    thread_local CipherContext kept;
    EVP_CIPHER_CTX* context = kept.readyFor(cipher, keyBuffer(key), encrypting);
    Bytes out(data.size() + kBlockSize);
    int produced = 0;
    int last = 0;
    const bool ok =
        context != nullptr &&
        EVP_CipherUpdate(context, out.data(), &produced, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(context, out.data() + produced, &last) == 1;
    if (!ok) {
        kept.forget();
        // A refused ciphertext is an expected outcome here; leave nothing behind in the thread's error queue.
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(produced + last));
    return out;
}

}  // namespace

std::optional<Bytes> AES256EncryptWithKey(const Bytes& data, std::string_view key) {
    return runCipher(data, key, 1);
}

std::optional<Bytes> AES256DecryptWithKey(const Bytes& data, std::string_view key) {
    return runCipher(data, key, 0);
}
}  // namespace zelmora
