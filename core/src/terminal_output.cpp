#include "terminal_output.h"

#include <algorithm>

namespace velmora::core {

namespace {
// How many bytes a sequence led by this byte has; 0 for a continuation byte
// or a byte that never leads one.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
} // namespace

size_t utf8CompletePrefix(std::string_view bytes) {
    const size_t n = bytes.size();
    // Only the last three bytes can start a sequence that is still open.
    const size_t from = n > 3 ? n - 3 : 0;
    for (size_t i = n; i > from; --i) {
        const auto b = static_cast<unsigned char>(bytes[i - 1]);
        if (isContinuation(b)) continue;
        const size_t need = sequenceLength(b);
        if (need > 1 && n - (i - 1) < need) {
            // Held back only when what came so far can still complete it.
            bool fits = true;
            for (size_t k = i; k < n; ++k) fits = fits && isContinuation(static_cast<unsigned char>(bytes[k]));
            if (fits) return i - 1;
        }
        return n;
    }
    return n;
}

std::string base64Encode(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void OutputTail::append(std::string_view bytes) {
    if (limit_ == 0) return;
    if (bytes.size() >= limit_) {
        ring_.assign(bytes.substr(bytes.size() - limit_));
        start_ = 0;
        size_ = limit_;
        return;
    }
    if (ring_.size() < limit_) {
        // Not wrapped yet: the bytes follow the kept ones.
        const size_t room = limit_ - ring_.size();
        const size_t now = std::min(room, bytes.size());
        ring_.append(bytes.substr(0, now));
        size_ = ring_.size();
        bytes.remove_prefix(now);
        if (bytes.empty()) return;
    }
    // Full: overwrite the oldest bytes, in at most two copies.
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), limit_ - start_);
        std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(n), ring_.begin() + std::ptrdiff_t(start_));
        start_ = (start_ + n) % limit_;
        bytes.remove_prefix(n);
    }
}

std::string OutputTail::text() const {
    std::string out;
    out.reserve(size_);
    if (ring_.size() < limit_) out = ring_;
    else out = ring_.substr(start_) + ring_.substr(0, start_);
    // The cut may have left the tail of a sequence at the front.
    size_t skip = 0;
    while (skip < out.size() && skip < 3 && isContinuation(static_cast<unsigned char>(out[skip]))) ++skip;
    return out.substr(skip);
}

void OutputTail::clear() {
    ring_.clear();
    start_ = size_ = 0;
}

} // namespace velmora::core
