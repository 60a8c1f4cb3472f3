#include "random_text.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

namespace velmora::core {

namespace {

void fillFromKernel(unsigned char *buf, size_t len) {
    while (len > 0) {
        const ssize_t got = getrandom(buf, len, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the kernel's random generator is unavailable");
        }
        buf += got;
        len -= size_t(got);
    }
}

} // namespace

std::string randomText(size_t n, std::string_view alphabet) {
    if (alphabet.empty() || alphabet.size() > 256) throw std::invalid_argument("randomText: bad alphabet");
    // Bytes at or above the largest multiple of the alphabet's size are
    // dropped, so that every character is equally likely.
    const unsigned limit = 256 - 256 % unsigned(alphabet.size());
    std::string out;
    out.reserve(n);
    unsigned char buf[64];
    while (out.size() < n) {
        // Enough for what is left, with room for dropped bytes.
        const size_t want = std::min(sizeof buf, (n - out.size()) * 2 + 8);
        fillFromKernel(buf, want);
        for (size_t i = 0; i < want && out.size() < n; ++i)
            if (buf[i] < limit) out += alphabet[buf[i] % alphabet.size()];
    }
    return out;
}

} // namespace velmora::core
