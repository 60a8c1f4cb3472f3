// How a terminal's output leaves the stand-in: cut into chunks that never
// split a UTF-8 sequence (the app decodes every event on its own), Base64
// for the event, and the bounded tail a kept terminal replays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// The largest output chunk one event carries.
inline constexpr size_t kTerminalChunkBytes = 64 * 1024;
// What a kept terminal holds of its latest output, for the replay.
inline constexpr size_t kTerminalReplayBytes = 256 * 1024;

// The length of the longest prefix of bytes that ends on a UTF-8 boundary:
// an incomplete sequence at the end waits for its remaining bytes. Bytes
// that can never become valid UTF-8 are not held back (the app shows them
// replaced).
size_t utf8CompletePrefix(std::string_view bytes);

std::string base64Encode(std::string_view bytes);

// The last bytes of a stream, at most a fixed size, starting on a UTF-8
// boundary when read.
class OutputTail {
public:
    explicit OutputTail(size_t limit = kTerminalReplayBytes) : limit_(limit) {}
    void append(std::string_view bytes);
    // The kept bytes, without a partial UTF-8 sequence at the front.
    std::string text() const;
    bool empty() const { return size_ == 0; }
    void clear();

private:
    size_t limit_;
    std::string ring_; // grows to limit_, then wraps
    size_t start_ = 0, size_ = 0;
};

} // namespace velmora::core
