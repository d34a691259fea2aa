#include "zelmora/service/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace zelmora {

namespace {

// zlib counts in uInt; larger buffers are handed over in pieces of this size.
constexpr std::size_t kMaxChunk = UINT_MAX;
constexpr std::size_t kDeflateStep = 16384;

// Gives zlib the next piece of input once it has used up the current one.
void feedInput(z_stream& stream, const Bytes& data, std::size_t& handedOver) {
    if (stream.avail_in == 0 && handedOver < data.size()) {
        const std::size_t piece = std::min(data.size() - handedOver, kMaxChunk);
        stream.next_in = const_cast<Bytef*>(data.data() + handedOver);
        stream.avail_in = static_cast<uInt>(piece);
        handedOver += piece;
    }
}

// Deflate never packs more than about 1032 bytes into one, so a gzip trailer claiming more is not believed.
constexpr std::size_t kMaxDeflateRatio = 1032;

// A first output size: the gzip trailer's length of the input (modulo 2^32) where it is believable, so most
// answers inflate in one call; otherwise one and a half times the input.
std::size_t firstOutputSize(const Bytes& data) {
    const std::size_t n = data.size();
    std::size_t guess = n + n / 2;
    if (n >= 18 && data[0] == 0x1F && data[1] == 0x8B) {
        const std::size_t trailer = std::size_t{data[n - 4]} | (std::size_t{data[n - 3]} << 8) |
                                    (std::size_t{data[n - 2]} << 16) | (std::size_t{data[n - 1]} << 24);
        if (trailer > 0 && trailer / kMaxDeflateRatio <= n) {
            guess = trailer;
        }
    }
    return std::min(std::max<std::size_t>(guess, 1), kMaxInflatedSize);
}

}  // namespace

std::optional<Bytes> zipInflate(const Bytes& data) {
    if (data.empty()) {
        return data;
    }
    Bytes out(firstOutputSize(data));

    z_stream stream{};
    std::size_t handedOver = 0;
    feedInput(stream, data, handedOver);
    // 15 + 32: largest window, zlib or gzip wrapper detected from the header.
    int result = inflateInit2(&stream, 15 + 32);
    if (result != Z_OK) {
        return std::nullopt;
    }

    std::size_t produced = 0;
    for (;;) {
        if (produced >= out.size()) {
            if (out.size() >= kMaxInflatedSize) {
                inflateEnd(&stream);
                return std::nullopt;
            }
            // Doubling keeps a long output to a few inflate calls.
            out.resize(std::min(2 * out.size(), kMaxInflatedSize));
        }
        feedInput(stream, data, handedOver);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
        // Z_BUF_ERROR when no progress is possible (truncated input), so this loop always moves or ends.
        result = inflate(&stream, Z_SYNC_FLUSH);
        produced = static_cast<std::size_t>(stream.total_out);
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK) {
            inflateEnd(&stream);
            return std::nullopt;
        }
    }
    result = inflateEnd(&stream);
    if (result != Z_OK) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

std::optional<Bytes> zipDeflate(const Bytes& data) {
    if (data.empty()) {
        return data;
    }
    z_stream stream{};
    // 15 + 16: largest window with a gzip wrapper.
    int result = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        return std::nullopt;
    }

    Bytes out(kDeflateStep);
    std::size_t handedOver = 0;
    std::size_t produced = 0;
    int flush = Z_NO_FLUSH;
    do {
        if (produced >= out.size()) {
            out.resize(out.size() + kDeflateStep);
        }
        feedInput(stream, data, handedOver);
        // Finish once the last piece of input is with zlib.
        flush = handedOver == data.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
        result = deflate(&stream, flush);
        produced = static_cast<std::size_t>(stream.total_out);
        if (result == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            return std::nullopt;
        }
    } while (stream.avail_out == 0 || flush != Z_FINISH);
    deflateEnd(&stream);
    out.resize(produced);
    return out;
}

}  // namespace zelmora
