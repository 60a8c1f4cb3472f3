/*
 * Finds the end of one HTTP request in a growing buffer and cuts it off there, leaving the bytes
 * after it for the next. Each feed appends, then resumes the search where the last one stopped:
 * first the head's empty line, then a counted body or chunks. The positions are offsets into that
 * one buffer, so nothing may be erased in front of them until takeRequest has used them. A refusal
 * is final for the framer: the buffer is dropped and later bytes are ignored.
 */
#include "request_framer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace velmora::servers {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// A chunk-size line is a hexadecimal number and perhaps an extension.
constexpr size_t kMaxChunkLine = 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for negative values, which a char above 127 can be.
    for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole decimal number of digits only ("+5", "5 5" and "0x5" are none).
bool decimal(std::string_view s, size_t &out) {
    // all_of holds for an empty range, so the empty string needs its own test.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // A number too large for size_t comes back as an error and is refused, not wrapped around.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return error == std::errc() && end == s.data() + s.size();
}

} // namespace

RequestFramer::State RequestFramer::feed(std::string_view bytes) {
    if (state_ == State::refused) return state_;
    buffer_.append(bytes);
    if (state_ != State::complete) parse();
    return state_;
}

void RequestFramer::refuse(int status, std::string reason) {
    state_ = State::refused;
    refusal_ = {status, std::move(reason)};
    // Views into the buffer are dead after this, so callers return at once.
    buffer_.clear();
}

void RequestFramer::parse() {
    // A head completed by this call falls through to the body, so a request that arrives in one
    // piece is complete after one feed.
    if (state_ == State::head && !parseHead()) return;
    if (state_ != State::body) return;
    if (chunked_) {
        parseChunks();
        return;
    }
    // In this state the buffer holds the whole head, so the subtraction cannot wrap. With a
    // 40-byte head and a length of 5 the request ends at 45; without a length, at 40.
    if (buffer_.size() - headEnd_ >= bodyLength_) {
        requestEnd_ = headEnd_ + bodyLength_;
        state_ = State::complete;
    }
}

// False while the head is not whole (or was refused).
bool RequestFramer::parseHead() {
    // Blank lines before a request are tolerated, as HTTP asks of servers.
    while (buffer_.compare(0, 2, kCrlf) == 0) {
        buffer_.erase(0, 2);
        scanned_ = 0;
    }
    // Up to three bytes of the four-byte end may have come with an earlier feed, so the search
    // steps back: with 10 bytes scanned it starts at 7.
    const size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
    const size_t end = buffer_.find("\r\n\r\n", from);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        if (buffer_.size() > limits_.maxHeadBytes) refuse(431, "the request head is too large");
        return false;
    }
    headEnd_ = end + 4;
    // The check above sees only unfinished heads; one whose end has been found is measured here.
    if (headEnd_ > limits_.maxHeadBytes) {
        refuse(431, "the request head is too large");
        return false;
    }
    std::optional<size_t> length;
    std::string encoding;
    bool sawEncoding = false;
    // Header lines after the request line.
    size_t at = buffer_.find(kCrlf) + 2;
    // The last header line ends at end + 2. Without headers the request line ends there, and the
    // loop is not entered.
    while (at < end + 2) {
        const size_t lineEnd = buffer_.find(kCrlf, at);
        const std::string_view line(buffer_.data() + at, lineEnd - at);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            refuse(400, "a header line is malformed");
            return false;
        }
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            size_t n = 0;
            // Two lengths that differ leave the body's end unknown.
            if (!decimal(value, n) || (length && *length != n)) {
                refuse(400, "the Content-Length is not one whole number");
                return false;
            }
            length = n;
        } else if (name == "transfer-encoding") {
            sawEncoding = true;
            encoding = lower(value);
        } else if (name == "expect" && lower(value) == "100-continue") {
            expectsContinue_ = true;
            // The range takes in the line's own CRLF, so cutting it out leaves no empty line that
            // would end the head early.
            expectFrom_ = at;
            expectTo_ = lineEnd + 2;
        }
        at = lineEnd + 2;
    }
    // Both framings at once is how requests are smuggled past a server.
    if (sawEncoding && (length || encoding != "chunked")) {
        refuse(400, "the body's framing is not one this service takes");
        return false;
    }
    chunked_ = sawEncoding;
    bodyLength_ = length.value_or(0);
    // A chunked body has no known total yet; parseChunks holds it to the limit chunk by chunk.
    if (!chunked_ && bodyLength_ > limits_.maxBodyBytes) {
        refuse(413, "the request body is larger than 1 MiB");
        return false;
    }
    chunkAt_ = headEnd_;
    state_ = State::body;
    return true;
}

// chunkAt_ moves only past what has come whole, so after a return for want of bytes the next feed
// reads the same size or trailer line again. The outcome is in state_; parse ignores the result.
bool RequestFramer::parseChunks() {
    for (;;) {
        const size_t lineEnd = buffer_.find(kCrlf, chunkAt_);
        if (lineEnd == std::string::npos) {
            if (buffer_.size() - chunkAt_ > (inTrailer_ ? limits_.maxHeadBytes : kMaxChunkLine))
                refuse(400, "a chunk of the body is malformed");
            return false;
        }
        const std::string_view line(buffer_.data() + chunkAt_, lineEnd - chunkAt_);
        if (inTrailer_) {
            chunkAt_ = lineEnd + 2;
            if (chunkAt_ - headEnd_ > limits_.maxBodyBytes + limits_.maxHeadBytes) {
                refuse(431, "the request's trailer is too large");
                return false;
            }
            if (!line.empty()) continue;
            requestEnd_ = chunkAt_;
            state_ = State::complete;
            return true;
        }
        const std::string_view digits = trimmed(line.substr(0, line.find(';')));
        size_t size = 0;
        // "1a;x=y" gives 26. from_chars takes no 0x prefix, so "0x10" stops at the x and fails the
        // end test.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            refuse(400, "a chunk of the body is malformed");
            return false;
        }
        if (size == 0) {
            inTrailer_ = true;
            chunkAt_ = lineEnd + 2;
            continue;
        }
        // Subtracting keeps a huge size from overflowing a sum: with 1048000 bytes taken of
        // 1048576, a chunk of 576 passes and one of 577 does not.
        if (size > limits_.maxBodyBytes - chunkedBytes_) {
            refuse(413, "the request body is larger than 1 MiB");
            return false;
        }
        const size_t dataEnd = lineEnd + 2 + size;
        if (buffer_.size() < dataEnd + 2) return false;
        if (buffer_.compare(dataEnd, 2, kCrlf) != 0) {
            refuse(400, "a chunk of the body is malformed");
            return false;
        }
        chunkedBytes_ += size;
        chunkAt_ = dataEnd + 2;
    }
}

std::string RequestFramer::takeRequest() {
    if (state_ != State::complete) return {};
    std::string request = buffer_.substr(0, requestEnd_);
    // The Expect offsets count from the start of the head, which is also the start of this copy.
    // The buffer still holds the line, so it is cut at the unchanged requestEnd_.
    if (expectsContinue_) request.erase(expectFrom_, expectTo_ - expectFrom_);
    buffer_.erase(0, requestEnd_);
    const FramerLimits limits = limits_;
    // The assignment below resets the whole framer, buffer included, so the rest is moved out
    // first. Feeding it back may complete the next request at once.
    std::string rest = std::move(buffer_);
    *this = RequestFramer(limits);
    feed(rest);
    return request;
}

} // namespace velmora::servers
