/*
 * Derives and checks six-digit time codes on top of its own SHA-1. timeCodeMatches decodes the
 * base32 secret to raw bytes, then timeCode turns the clock into an eight-byte counter, keys it
 * through hmacSha1 and cuts the digits out of the digest. No state is kept between calls, so they
 * can run in any order and on any thread.
 */
#include "one_time_code.h"

#include <array>
#include <cstring>

namespace velmora::core {
namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the callers here pass 1, 5 and 30.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

std::array<uint8_t, 20> sha1(std::string_view data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m(data);
    const uint64_t bits = uint64_t(data.size()) * 8;
    // The padding has to end on a 64-byte boundary with the bit length in the last eight bytes,
    // high byte first. A 55-byte message still fits one block, while 56 bytes need a second.
    m.push_back(char(0x80));
    while (m.size() % 64 != 56) m.push_back('\0');
    for (int i = 7; i >= 0; --i) m.push_back(char(bits >> (8 * i)));
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(uint8_t(m[off + 4 * i])) << 24 | uint32_t(uint8_t(m[off + 4 * i + 1])) << 16 |
                   uint32_t(uint8_t(m[off + 4 * i + 2])) << 8 | uint32_t(uint8_t(m[off + 4 * i + 3]));
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::array<uint8_t, 20> out{};
    for (int i = 0; i < 20; ++i) out[size_t(i)] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::array<uint8_t, 20> hmacSha1(std::string_view key, std::string_view message) {
    std::string k(key);
    // A key longer than one block is replaced by its 20-byte hash; shorter keys are only filled up
    // with zeros.
    if (k.size() > 64) {
        const auto d = sha1(k);
        k.assign(reinterpret_cast<const char *>(d.data()), d.size());
    }
    k.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (size_t i = 0; i < 64; ++i) inner[i] = char(k[i] ^ 0x36), outer[i] = char(k[i] ^ 0x5c);
    const auto innerHash = sha1(inner + std::string(message));
    return sha1(outer + std::string(reinterpret_cast<const char *>(innerHash.data()), innerHash.size()));
}

} // namespace

std::optional<std::string> base32Decode(std::string_view text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        else if (c == '=' || c == ' ') continue;
        else return std::nullopt;
        // At most 7 unread bits wait here, so old bits may fall off the top of the buffer
        // unharmed. "MY" gives 12 and 24, so the buffer is 408 with 10 bits; 408 >> 2 is 102, the
        // byte 'f'.
        buffer = (buffer << 5) | uint32_t(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    // Fewer than 8 leftover bits are dropped, so a lone "A" decodes to an empty string, not to
    // nullopt.
    return out;
}

std::string timeCode(std::string_view secret, int64_t unixSeconds) {
    const uint64_t step = uint64_t(unixSeconds / 30);
    std::string counter(8, '\0');
    for (int i = 0; i < 8; ++i) counter[size_t(i)] = char(step >> (56 - 8 * i));
    const auto mac = hmacSha1(secret, counter);
    // The low four bits of the last byte pick an offset of 0 to 15, so the four bytes read end at
    // index 18 at most.
    const int off = mac[19] & 0x0F;
    const uint32_t bin = (uint32_t(mac[size_t(off)]) & 0x7F) << 24 | uint32_t(mac[size_t(off + 1)]) << 16 |
                         uint32_t(mac[size_t(off + 2)]) << 8 | uint32_t(mac[size_t(off + 3)]);
    std::string code = std::to_string(bin % 1000000);
    // Leading zeros are part of the code: a remainder of 4321 becomes "004321".
    return std::string(6 - code.size(), '0') + code;
}

bool timeCodeMatches(std::string_view base32Secret, std::string_view code, int64_t unixSeconds) {
    const auto secret = base32Decode(base32Secret);
    if (!secret || secret->empty() || code.size() != 6) return false;
    for (int64_t drift : {-30, 0, 30})
        if (timeCode(*secret, unixSeconds + drift) == code) return true;
    return false;
}

} // namespace velmora::core
