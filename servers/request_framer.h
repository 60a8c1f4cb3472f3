// Where one HTTP/1.1 request ends in the bytes a client sends, before any of
// it is parsed for routes: the head up to its empty line, then a body of
// Content-Length bytes or of chunks. Limits are checked as the bytes arrive,
// so a body over the limit is refused from its head, never kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::servers {

struct FramerLimits {
    size_t maxHeadBytes = 64 << 10;
    size_t maxBodyBytes = 1 << 20;
};

class RequestFramer {
public:
    enum class State {
        head,     // the head is still arriving
        body,     // the head is whole, the body is arriving
        complete, // one whole request is ready (takeRequest)
        refused,  // the bytes are no request we take (refusal() says how to answer)
    };
    struct Refusal {
        int status = 0; // 400, 413 or 431
        std::string reason;
    };

    explicit RequestFramer(FramerLimits limits = {}) : limits_(limits) {}

    // Takes bytes as they come; bytes past a whole request wait for the next.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    const Refusal &refusal() const { return refusal_; }
    // Whether the request's head asks for "100 Continue" before its body.
    bool expectsContinue() const { return expectsContinue_; }

    // The whole request (its Expect line left out: the front answered it),
    // and the framer starts on what followed it.
    std::string takeRequest();
    // Whether bytes of a next request have come already.
    bool hasPending() const { return !buffer_.empty(); }

private:
    void parse();
    bool parseHead();
    bool parseChunks();
    void refuse(int status, std::string reason);

    FramerLimits limits_;
    State state_ = State::head;
    Refusal refusal_;
    std::string buffer_;    // the request so far and whatever came after it
    size_t scanned_ = 0;    // how far the head was searched for its end
    size_t headEnd_ = 0;    // where the body starts
    size_t requestEnd_ = 0; // once complete: where the request ends
    size_t bodyLength_ = 0; // Content-Length
    bool chunked_ = false;
    bool expectsContinue_ = false;
    size_t expectFrom_ = 0, expectTo_ = 0; // the Expect line in the head, left out of the request
    // Chunked bodies: where the reader stands, and the data bytes so far.
    size_t chunkAt_ = 0;
    size_t chunkedBytes_ = 0;
    bool inTrailer_ = false;
};

} // namespace velmora::servers
