// Links handed between launches of the app: the running main window's
// process listens on a Unix socket in $XDG_RUNTIME_DIR (mode 0600, peers of
// this user only); a later launch sends its link there and the listener
// posts it to its main stream as "on_url_scheme_received".
//
// The exchange is one line each way: the link text and "\n", answered by
// "ok\n" once a main window got it, or "error: <reason>\n". A sender has 2 s
// for its line; one that is slower is dropped, and none holds up the others
// or the end of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// One line of the exchange as it arrives, in pieces of any size: the text up
// to the first "\n" (what follows it is ignored), or too long once more than
// max bytes came without one.
class LinkLineReader {
public:
    enum class State { reading, complete, tooLong };
    explicit LinkLineReader(size_t max) : max_(max) {}
    State feed(std::string_view bytes);
    State state() const { return state_; }
    const std::string &line() const { return line_; }

private:
    size_t max_;
    State state_ = State::reading;
    std::string line_;
};

// Why a text is no link this app takes ("" when it is one): empty, longer
// than 8192 bytes, control characters, not UTF-8.
std::string linkProblem(std::string_view link);

// The socket path, or a CoreError naming why there is none (no or unsafe
// $XDG_RUNTIME_DIR, a path too long for a Unix socket).
std::string linkSocketPath();

// Starts listening in this process (once). Another live listener of this
// user keeps the socket; a stale socket file of a crashed run is replaced.
// Throws CoreError when links cannot be received.
void startLinkListener();

// Stops listening and removes this process's socket file (a restart of
// the core, and the end of the process).
void stopLinkListener();

// Brings a link to the main window that handles links: over the socket to
// the listening process, or to a main stream of this process. Throws
// CoreError: "no-running-instance" when no main window takes links, other
// codes when the link could not be handed over.
void handOverLink(const std::string &link);

void registerLinkOperations();

} // namespace velmora::core
