// The file systems a file-transfer session works on: the local disk as it is,
// and per simulated peer a folder of this machine that stands for the peer's
// whole disk. Peer paths are spelled in the peer's style ("C:\Users\sim" for
// a Windows peer, "/home/sim" otherwise) and map below that folder. Every
// walk on the peer side starts at the opened folder and goes one name at a
// time without following links, so no path the app sends can reach outside.
#pragma once

#include "file_listing.h"
#include "sim_peers.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::core {

// An owned file descriptor; -1 holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A failed file operation, with the text the app shows ("No such file or
// directory", ...). Thrown before anything was changed unless said otherwise.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
[[noreturn]] void throwErrno(int err);

enum class PathStyle { Posix, Windows };

PathStyle styleOf(const SimPeer &peer);
char separatorOf(PathStyle style);

// A peer path taken apart into the names below the peer's root. A Windows
// peer's "/" is its list of drives. "..", NUL and (Windows) the characters a
// Windows name cannot hold are refused with FileError; "." and empty names
// are dropped.
struct PeerPath {
    bool driveList = false;
    std::vector<std::string> names;
};
PeerPath parsePeerPath(PathStyle style, const std::string &text);
// The peer's own spelling of names below its root ("C:\a\b", "/a/b").
std::string peerPathText(PathStyle style, const std::vector<std::string> &names);
// text joined with a relative name list in the style.
std::string joinPeerText(PathStyle style, const std::string &text, const std::vector<std::string> &names);

// A name the side can hold: not empty, not "." or "..", no separator or NUL,
// and for Windows none of its reserved characters.
bool validPeerName(PathStyle style, const std::string &name);

// The simulated peer's disk.
class Sandbox {
public:
    // The peer's folder ("sandbox" in sim-peers.json, else
    // $VELMORA_HOME/sandbox/<peer id>), made (0700) and seeded with a home
    // folder on first use.
    static std::shared_ptr<Sandbox> forPeer(const SimPeer &peer);

    PathStyle style() const { return style_; }
    const std::string &rootPath() const { return rootPath_; }
    int rootFd() const { return root_.get(); }
    const std::vector<std::string> &homeNames() const { return home_; }
    std::string homeText() const { return peerPathText(style_, home_); }

private:
    Sandbox() = default;
    PathStyle style_ = PathStyle::Posix;
    std::string rootPath_;
    UniqueFd root_;
    std::vector<std::string> home_;
};

// The folder of this machine that stands for the peer's disk, and the
// peer's home folder in the peer's spelling (no file is touched).
std::string sandboxRootPath(const SimPeer &peer);
std::string peerHomeText(const SimPeer &peer);
std::string peerDesktopText(const SimPeer &peer);

// Opens the folder reached from dir by names, none of them a link; create
// makes the missing ones (0755). Throws FileError.
UniqueFd openDirBelow(int dir, const std::vector<std::string> &names, bool create);

// A place on either side: the opened folder that holds it, and its name
// there (empty for the folder itself, such as the peer's root).
struct Place {
    UniqueFd parent;
    std::string name;
    std::string text; // the path as the app spelled it
};
// A local absolute path: its folder opened as the user's own disk has it
// (links above the place followed), the place itself never followed.
Place localPlace(const std::string &path);
// A peer path, every folder walked from the root without following links.
Place peerPlace(const Sandbox &box, const std::string &path);

// The kind of an item as listings report it: 0 folder, 4 file, 5 link,
// 6 anything else (device, pipe, socket); 3 is a drive.
int entryKind(const struct stat &st);

// Adds the entries of an opened folder to a listing, hidden names (a
// leading ".") only with showHidden. Links report as kind 5 unless
// followLinks, which reports what they point to (kind 5 when that is gone).
// A name the side's style cannot hold (a Windows peer's "a\b") is left
// out: every path built from it would name another item.
void listEntries(int dir, PathStyle style, bool showHidden, bool followLinks, ListingText &out);

// One item found by a tree walk: its names below the walked folder.
struct TreeItem {
    std::vector<std::string> names;
    struct stat st {};
};
// Walks the tree below an opened folder in name order, never through a
// link. Files (regular files and, with withLinks, links and other items)
// go to onFile; folders holding nothing listed go to onEmptyDir (the walked
// folder itself included). Names the style cannot hold are left out, as
// listings leave them out.
void walkTree(int dir, PathStyle style, bool includeHidden, bool withLinks,
              const std::function<void(TreeItem &&)> &onFile,
              const std::function<void(std::vector<std::string> &&)> &onEmptyDir = {});

} // namespace velmora::core
