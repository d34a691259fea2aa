// The small codecs beside the library calls they stand on, each pair on the same input.
// MD5() is the reference the library's digest is held to, deprecated or not.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <string>

#include "zelmora/service/Cryptage.h"
#include "zelmora/service/URLEncode.h"
#include "zelmora/service/ZMBase64.h"
#include "zelmora/service/ZMMD5Addition.h"
#include "zelmora/service/Zip.h"

using zelmora::Bytes;

namespace {

Bytes pseudoRandomBytes(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

// ---- Base64

template <std::size_t kSize>
void base64EncodeProject(benchmark::State& state) {
    const Bytes input = pseudoRandomBytes(kSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelmora::ZMBase64::encode(input));
    }
}

template <std::size_t kSize>
void base64EncodeReference(benchmark::State& state) {
    const Bytes input = pseudoRandomBytes(kSize);
    for (auto _ : state) {
        std::string out(4 * ((input.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), input.data(),
                                      static_cast<int>(input.size()));
        out.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out);
    }
}

template <std::size_t kSize>
void base64DecodeProject(benchmark::State& state) {
    const std::string text = zelmora::ZMBase64::encode(pseudoRandomBytes(kSize));
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelmora::ZMBase64::decode(std::string_view(text)));
    }
}

template <std::size_t kSize>
void base64DecodeReference(benchmark::State& state) {
    const std::string text = zelmora::ZMBase64::encode(pseudoRandomBytes(kSize));
    for (auto _ : state) {
        Bytes out(3 * text.size() / 4);
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(base64EncodeProject<1 << 20>)->Name("base64_encode_1MB/project");
BENCHMARK(base64EncodeReference<1 << 20>)->Name("base64_encode_1MB/reference");
BENCHMARK(base64DecodeProject<1 << 20>)->Name("base64_decode_1MB/project");
BENCHMARK(base64DecodeReference<1 << 20>)->Name("base64_decode_1MB/reference");
BENCHMARK(base64EncodeProject<32>)->Name("base64_encode_32B/project");
BENCHMARK(base64EncodeReference<32>)->Name("base64_encode_32B/reference");
BENCHMARK(base64DecodeProject<32>)->Name("base64_decode_32B/project");
BENCHMARK(base64DecodeReference<32>)->Name("base64_decode_32B/reference");

// ---- MD5 text of a 23-byte text

const std::string kShortText = "device-1234567890abcdef";  // 23 bytes

void md5Project(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelmora::MD5(std::string_view(kShortText)));
    }
}

void md5Reference(benchmark::State& state) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    for (auto _ : state) {
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5(reinterpret_cast<const unsigned char*>(kShortText.data()), kShortText.size(), digest);
        std::string hex(2 * MD5_DIGEST_LENGTH, '\0');
        for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
            hex[2 * i] = kHexDigits[digest[i] >> 4];
            hex[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
        }
        benchmark::DoNotOptimize(hex);
    }
}

BENCHMARK(md5Project)->Name("md5_23B/project");
BENCHMARK(md5Reference)->Name("md5_23B/reference");

// ---- URL encoding of a 64-byte text, against a plain table-driven encoder

const std::string kQueryText = "name=Zoé Dupont&city=Paris 11e&tags=a,b/c?d#e~f_g.h-i";

void urlEncodeProject(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zelmora::urlEncodeUsingEncoding(std::string_view(kQueryText), zelmora::kStringEncodingUTF8));
    }
}

void urlEncodeReference(benchmark::State& state) {
    static constexpr auto kKeep = [] {
        std::array<bool, 256> keep{};
        for (int c = 0; c < 256; ++c) {
            keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
        }
        return keep;
    }();
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    for (auto _ : state) {
        std::string out(3 * kQueryText.size(), '\0');
        char* o = out.data();
        for (char ch : kQueryText) {
            const auto c = static_cast<unsigned char>(ch);
            if (kKeep[c]) {
                *o++ = ch;
            } else {
                *o++ = '%';
                *o++ = kHexDigits[c >> 4];
                *o++ = kHexDigits[c & 0x0F];
            }
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(urlEncodeProject)->Name("url_encode_64B/project");
BENCHMARK(urlEncodeReference)->Name("url_encode_64B/reference");

// ---- Answer-cache decryption of 16 KB, against EVP with a context kept across calls

constexpr std::string_view kCacheKey = "0123456789abcdef0123456789abcdef";

void decryptProject(benchmark::State& state) {
    const Bytes cipher = *zelmora::AES256EncryptWithKey(pseudoRandomBytes(16 << 10), kCacheKey);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelmora::AES256DecryptWithKey(cipher, kCacheKey));
    }
}

void decryptReference(benchmark::State& state) {
    const Bytes cipher = *zelmora::AES256EncryptWithKey(pseudoRandomBytes(16 << 10), kCacheKey);
    static constexpr unsigned char kZeroIv[16] = {};
    const auto* key = reinterpret_cast<const unsigned char*>(kCacheKey.data());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_DecryptInit_ex2(context.get(), aes, key, kZeroIv, nullptr);
    for (auto _ : state) {
        EVP_DecryptInit_ex2(context.get(), nullptr, nullptr, kZeroIv, nullptr);
        Bytes out(cipher.size() + 16);
        int produced = 0;
        int last = 0;
        EVP_DecryptUpdate(context.get(), out.data(), &produced, cipher.data(),
                          static_cast<int>(cipher.size()));
        EVP_DecryptFinal_ex(context.get(), out.data() + produced, &last);
        out.resize(static_cast<std::size_t>(produced + last));
        benchmark::DoNotOptimize(out);
    }
    EVP_CIPHER_free(aes);
}

BENCHMARK(decryptProject)->Name("cache_decrypt_16KB/project");
BENCHMARK(decryptReference)->Name("cache_decrypt_16KB/reference");

// ---- zipInflate of 100 KB of JSON, against one inflate() call into a buffer of the right size

Bytes jsonText(std::size_t size) {
    std::string text = "[";
    for (int i = 0; text.size() < size; ++i) {
        text += "{\"id\":" + std::to_string(i) + ",\"title\":\"Offre " + std::to_string(i * 37 % 1000) +
                "\",\"active\":" + (i % 3 == 0 ? "true" : "false") + "},";
    }
    text.back() = ']';
    return Bytes(text.begin(), text.end());
}

void inflateProject(benchmark::State& state) {
    const Bytes packed = *zelmora::zipDeflate(jsonText(100 << 10));
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelmora::zipInflate(packed));
    }
}

void inflateReference(benchmark::State& state) {
    const Bytes plain = jsonText(100 << 10);
    const Bytes packed = *zelmora::zipDeflate(plain);
    for (auto _ : state) {
        Bytes out(plain.size());
        z_stream stream{};
        inflateInit2(&stream, 15 + 32);
        stream.next_in = const_cast<Bytef*>(packed.data());
        stream.avail_in = static_cast<uInt>(packed.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(inflate(&stream, Z_FINISH));
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(inflateProject)->Name("zip_inflate_100KB/project");
BENCHMARK(inflateReference)->Name("zip_inflate_100KB/reference");

}  // namespace
