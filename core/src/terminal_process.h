// The programs behind the stand-in's terminals: a real shell of this user,
// confined to the peer's sandbox, in a pseudo-terminal, or a deterministic
// echo simulator for tests. Both give a descriptor to read the output from
// and take input, a size, a hang-up and the exit code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

class TerminalProcess {
public:
    virtual ~TerminalProcess() = default;
    // Readable when output (or its end) is there; owned by the process.
    virtual int outputFd() const = 0;
    // Writes input; may block while the program does not read (writer thread).
    virtual void writeInput(std::string_view bytes) = 0;
    virtual void resize(unsigned rows, unsigned cols) = 0;
    // Asks the program to end (SIGHUP to its process group); kill() forces it.
    virtual void hangUp() = 0;
    virtual void kill() = 0;
    // The exit code once the program has ended (128 + signal for a signal),
    // reaping it; wait blocks until then.
    virtual std::optional<int> reap(bool wait) = 0;
};

struct ShellStart {
    std::string shell;               // program to run inside the confinement
    std::string folder;              // the peer's sandbox: the shell's home and working folder, the only writable one
    std::vector<std::string> hidden; // further folders that look empty inside (absolute paths)
    std::string setsid;              // util-linux setsid, found on PATH when the shell starts
    unsigned rows = 24, cols = 80;
};

// The bubblewrap command line that runs the shell confined to its folder: the
// system read-only, every home, /tmp and /run empty, no network, its own
// process tree, and the folder bound writable as home and working folder.
std::vector<std::string> confinedShellArgs(const std::string &bwrap, const ShellStart &start);

// Starts the shell, confined, under a pseudo-terminal; null with the reason
// on failure (among them: bubblewrap is not installed).
std::unique_ptr<TerminalProcess> startShell(const ShellStart &start, std::string *error);

// Echoes what it gets (CR as CR LF); a line "exit N" ends it with code N.
std::unique_ptr<TerminalProcess> startEchoSimulator(std::string *error);

} // namespace velmora::core
