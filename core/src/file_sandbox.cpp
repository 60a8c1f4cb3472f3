/*
 * Turns path text, in the simulated peer's style or this machine's, into an open parent folder
 * plus a last name, and lists or walks folders through such descriptors. Peer text goes through
 * parsePeerPath() into plain names, which openDirBelow() opens one by one from the sandbox root
 * without following links. Sandbox::forPeer() supplies that root: it creates and opens the folder
 * and seeds a home folder if there is none. Failures leave as FileError, with errno's text where a
 * system call failed.
 */
#include "file_sandbox.h"

#include "core_runtime.h"
#include "state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace velmora::core {

// Closes the held descriptor before taking the new one, and leaves -1 behind so the source's
// destructor closes nothing. Without the self check, a move onto itself would keep a number that
// was just closed.
UniqueFd &UniqueFd::operator=(UniqueFd &&o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

void throwErrno(int err) {
    // O_NOFOLLOW answers a link with ELOOP; say what happened instead.
    if (err == ELOOP) throw FileError("Symbolic links are not followed");
    throw FileError(std::strerror(err));
}

PathStyle styleOf(const SimPeer &peer) { return peer.platform == "Windows" ? PathStyle::Windows : PathStyle::Posix; }

char separatorOf(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

namespace {

constexpr const char *kWindowsReserved = "<>:\"/\\|?*";
constexpr const char *kDrive = "C:";
constexpr size_t kMaxDepth = 256;

bool isSeparator(PathStyle style, char c) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

void checkName(PathStyle style, const std::string &name) {
    if (name == "..") throw FileError("Access denied: the path leaves the shared folder");
    if (name.find('\0') != std::string::npos) throw FileError("Invalid path");
    if (style == PathStyle::Windows && name.find_first_of(kWindowsReserved) != std::string::npos)
        throw FileError("Invalid path");
}

// Repeated separators and "." drop out: Posix "/a//./b/" gives {"a", "b"}, and "/" gives no names,
// meaning the root. ".." is not resolved against the name before it; checkName() throws for it,
// even in "/a/../b".
std::vector<std::string> splitNames(PathStyle style, const std::string &text) {
    std::vector<std::string> names;
    std::string cur;
    for (char c : text) {
        if (isSeparator(style, c)) {
            if (!cur.empty() && cur != ".") names.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() && cur != ".") names.push_back(cur);
    for (const auto &n : names) checkName(style, n);
    return names;
}

bool sameDrive(const std::string &s) { return s.size() == 2 && (s[0] == 'C' || s[0] == 'c') && s[1] == ':'; }

// A folder name of this machine for the peer id: the id itself when it is a
// plain name, else a hex spelling of it.
std::string folderNameOf(const std::string &id) {
    // "." and ".." pass the character test below, so they are ruled out here; as a folder name
    // they would point at the sandbox parent or above it.
    bool plain = !id.empty() && id != "." && id != ".." && id.size() <= 64;
    for (char c : id)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    if (plain) return id;
    // Two hex digits per byte, so the id "a b" becomes "peer-612062".
    std::string hex = "peer-";
    for (unsigned char c : id) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex.substr(0, 200);
}

std::string userNameOf(const SimPeer &peer) {
    return validPeerName(styleOf(peer), peer.username) ? peer.username : std::string("user");
}

std::vector<std::string> homeNamesOf(const SimPeer &peer) {
    if (styleOf(peer) == PathStyle::Windows) return {"Users", userNameOf(peer)};
    return {"home", userNameOf(peer)};
}

void writeAll(int fd, const char *data, size_t n) {
    // write() may take fewer bytes than asked, so the loop advances by what it returned; EINTR
    // repeats the call with nothing advanced.
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        data += w;
        n -= size_t(w);
    }
}

void writeSeedFile(int dir, const char *name, const std::string &content) {
    // With O_EXCL an existing name fails with EEXIST, and the return below then leaves that file's
    // content as it is.
    UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST) return;
        throwErrno(errno);
    }
    writeAll(fd.get(), content.data(), content.size());
}

// A few MiB of varied bytes, the same on every machine.
std::string seedData(size_t size) {
    std::string out(size, '\0');
    // The state must start nonzero: shifts and xors of zero stay zero, and every byte would be the
    // same.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xff);
    }
    return out;
}

// The home folder a first connection finds: Desktop, Documents with an empty
// folder and a larger file, and a hidden settings file.
void seedHome(int root, const std::vector<std::string> &home) {
    UniqueFd homeDir = openDirBelow(root, home, true);
    UniqueFd desktop = openDirBelow(homeDir.get(), {"Desktop"}, true);
    UniqueFd documents = openDirBelow(homeDir.get(), {"Documents"}, true);
    UniqueFd archive = openDirBelow(documents.get(), {"Archive"}, true);
    // 3u << 20 is 3145728 bytes, or 3 MiB.
    writeSeedFile(documents.get(), "measurements.bin", seedData(3u << 20));
    writeSeedFile(homeDir.get(), ".settings", "theme=light\n");
}

// forPeer() holds this from creating the folders to the end of seeding, so two threads can't both
// find the home folder missing and seed it together.
std::mutex gSeedMu;

} // namespace

// Gives the names below the root, without touching the disk. In Windows style "C:\Users\x" and
// "/c:/Users/x" both give {"Users", "x"}, while text made only of separators sets driveList and
// leaves names empty.
PeerPath parsePeerPath(PathStyle style, const std::string &text) {
    PeerPath out;
    if (style == PathStyle::Posix) {
        if (text.empty() || text[0] != '/') throw FileError("Invalid path");
        out.names = splitNames(style, text);
        return out;
    }
    std::string rest = text;
    if (rest.find('\0') != std::string::npos) throw FileError("Invalid path");
    // "/" lists the drives; "/C:/x" is the same place as "C:\x".
    if (std::all_of(rest.begin(), rest.end(), [&](char c) { return isSeparator(style, c); }) && !rest.empty()) {
        out.driveList = true;
        return out;
    }
    while (!rest.empty() && isSeparator(style, rest[0])) rest.erase(0, 1);
    // Empty text arrives here too, since the drive list test excludes it, and fails on its size.
    if (rest.size() < 2 || rest[1] != ':' || !std::isalpha(static_cast<unsigned char>(rest[0])))
        throw FileError("Invalid path");
    // Another drive letter is well formed, so "D:\x" is answered as a place that doesn't exist,
    // not as an invalid path.
    if (!sameDrive(rest.substr(0, 2))) throw FileError(std::strerror(ENOENT));
    // "C:docs" is refused, while "C:" alone passes and means the drive's root.
    if (rest.size() > 2 && !isSeparator(style, rest[2])) throw FileError("Invalid path");
    out.names = splitNames(style, rest.substr(2));
    return out;
}

// Only the root ends in a separator: no names give "/" or "C:\", and {"Users", "x"} gives
// "C:\Users\x".
std::string peerPathText(PathStyle style, const std::vector<std::string> &names) {
    if (style == PathStyle::Posix) {
        std::string out;
        for (const auto &n : names) out += "/" + n;
        return out.empty() ? "/" : out;
    }
    std::string out = kDrive;
    for (const auto &n : names) out += "\\" + n;
    return names.empty() ? out + "\\" : out;
}

// Keeps the text as given and adds a separator only where one is lacking: in Windows style "C:/x/"
// with {"a", "b"} becomes "C:/x/a\b".
std::string joinPeerText(PathStyle style, const std::string &text, const std::vector<std::string> &names) {
    std::string out = text;
    const char sep = separatorOf(style);
    for (const auto &n : names) {
        if (out.empty() || !isSeparator(style, out.back())) out += sep;
        out += n;
    }
    return out;
}

// Answers instead of throwing, unlike checkName(). The listing and the walk use it to skip names
// on this disk that the peer's platform couldn't have, such as "a:b" for Windows.
bool validPeerName(PathStyle style, const std::string &name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) return false;
    return style != PathStyle::Windows || name.find_first_of(kWindowsReserved) == std::string::npos;
}

std::string sandboxRootPath(const SimPeer &peer) {
    if (!peer.sandbox.empty()) return peer.sandbox;
    return stateHome() + "/sandbox/" + folderNameOf(peer.id);
}

std::string peerHomeText(const SimPeer &peer) { return peerPathText(styleOf(peer), homeNamesOf(peer)); }

std::string peerDesktopText(const SimPeer &peer) {
    auto names = homeNamesOf(peer);
    names.push_back("Desktop");
    return peerPathText(styleOf(peer), names);
}

std::shared_ptr<Sandbox> Sandbox::forPeer(const SimPeer &peer) {
    std::shared_ptr<Sandbox> box(new Sandbox);
    box->style_ = styleOf(peer);
    box->rootPath_ = sandboxRootPath(peer);
    box->home_ = homeNamesOf(peer);
    std::lock_guard lk(gSeedMu);
    if (peer.sandbox.empty()) {
        const std::string parent = stateHome() + "/sandbox";
        ::mkdir(parent.c_str(), 0700);
    } else {
        std::error_code ec; // a folder named in sim-peers.json is made with its parents
        // ec is not read: if the parents couldn't be made, the mkdir() below fails and its errno
        // is thrown.
        std::filesystem::create_directories(std::filesystem::path(box->rootPath_).parent_path(), ec);
    }
    if (::mkdir(box->rootPath_.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno);
    box->root_ = UniqueFd(::open(box->rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!box->root_) throwErrno(errno);
    struct stat st {};
    const std::string homeRel = [&] {
        std::string s;
        for (const auto &n : box->home_) s += (s.empty() ? "" : "/") + n;
        return s;
    }();
    // The home folder's existence is the mark that seeding was done, so seed files deleted later
    // don't come back while it stays.
    if (::fstatat(box->root_.get(), homeRel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        seedHome(box->root_.get(), box->home_);
        coreLog("file transfer: seeded the home folder of peer " + peer.id + " in " + box->rootPath_);
    }
    return box;
}

UniqueFd openDirBelow(int dir, const std::vector<std::string> &names, bool create) {
    // Each step closes the folder it leaves, so the walk starts on a duplicate and the caller's
    // dir stays open. With no names the duplicate itself is returned.
    UniqueFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!cur) throwErrno(errno);
    if (names.size() > kMaxDepth) throw FileError(std::strerror(ENAMETOOLONG));
    for (const auto &name : names) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            throw FileError("Invalid path");
        int fd = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST means someone else made the folder after the first openat(); the second one
            // opens it, or fails if it isn't a folder.
            if (::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) throwErrno(errno);
            fd = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // Combined with O_DIRECTORY, a link may be reported as ENOTDIR, so the entry is looked
            // at again to give the link message. err is saved first because fstatat() can
            // overwrite errno.
            const int err = errno;
            struct stat st {};
            if (::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                throwErrno(ELOOP);
            throwErrno(err);
        }
        cur = UniqueFd(fd);
    }
    return cur;
}

// Splits "/a/b/" into the open folder "/a" and the name "b", while text keeps the path as given.
// Links in the leading folders are followed, unlike in peer paths; the last name is not looked up.
// For "/" the name stays empty and parent is the place itself.
Place localPlace(const std::string &path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) throw FileError("Invalid path");
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    Place place;
    place.text = path;
    if (p == "/") {
        place.parent = UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!place.parent) throwErrno(errno);
        return place;
    }
    const size_t slash = p.rfind('/');
    const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    place.name = p.substr(slash + 1);
    if (place.name == "." || place.name == "..") throw FileError("Invalid path");
    place.parent = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place.parent) throwErrno(errno);
    return place;
}

// The last name is not opened, so it may not exist yet, but the folders before it must, as nothing
// is created here. As with localPlace(), an empty name means that parent is the place itself.
Place peerPlace(const Sandbox &box, const std::string &path) {
    PeerPath pp = parsePeerPath(box.style(), path);
    if (pp.driveList) throw FileError("Access denied");
    Place place;
    place.text = path;
    if (pp.names.empty()) {
        place.parent = openDirBelow(box.rootFd(), {}, false);
        return place;
    }
    place.name = pp.names.back();
    pp.names.pop_back();
    place.parent = openDirBelow(box.rootFd(), pp.names, false);
    return place;
}

// A link gives 5 only if st was read without following it; once listEntries() has swapped in the
// target's data, a link to a folder gives 0.
int entryKind(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return 0;
    if (S_ISREG(st.st_mode)) return 4;
    if (S_ISLNK(st.st_mode)) return 5;
    return 6;
}

namespace {

struct DirStream {
    DIR *d = nullptr;
    explicit DirStream(int dir) {
        // closedir() also closes the descriptor given to fdopendir(), so the stream gets a
        // duplicate. Duplicates share one read position, hence the rewind below: without it, a
        // second pass over the same dir could start at the end.
        int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throwErrno(errno);
        d = ::fdopendir(fd);
        if (!d) {
            const int err = errno;
            ::close(fd);
            throwErrno(err);
        }
        ::rewinddir(d);
    }
    ~DirStream() { ::closedir(d); }
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;
    int fd() const { return ::dirfd(d); }
    // Every name but "." and "..".
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be cleared first.
        errno = 0;
        while (struct dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            out.emplace_back(e->d_name);
        }
        if (errno != 0) throwErrno(errno);
        return out;
    }
};

bool hiddenName(const std::string &name) { return !name.empty() && name[0] == '.'; }

// Goes depth first. prefix is one shared vector holding the names from the start folder down to
// dir; each level pushes a name before descending and pops it after, and the callbacks get copies.
void walkBelow(int dir, std::vector<std::string> &prefix, PathStyle style, bool includeHidden, bool withLinks,
               const std::function<void(TreeItem &&)> &onFile,
               const std::function<void(std::vector<std::string> &&)> &onEmptyDir) {
    if (prefix.size() > kMaxDepth) throw FileError(std::strerror(ELOOP));
    DirStream ds(dir);
    std::vector<std::string> names = ds.names();
    // readdir() promises no order; sorting makes unchanged folders come out in the same order on
    // each walk.
    std::sort(names.begin(), names.end());
    bool listedAny = false;
    for (const auto &name : names) {
        if (!includeHidden && hiddenName(name)) continue;
        if (!validPeerName(style, name)) continue;
        struct stat st {};
        if (::fstatat(ds.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            listedAny = true;
            int fd = ::openat(ds.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A subfolder that can't be opened ends the whole walk, whereas an entry that fails
            // fstatat() is only skipped.
            if (fd < 0) throwErrno(errno);
            UniqueFd sub(fd);
            prefix.push_back(name);
            walkBelow(sub.get(), prefix, style, includeHidden, withLinks, onFile, onEmptyDir);
            prefix.pop_back();
            continue;
        }
        // withLinks lets through everything that isn't a regular file, so pipes and sockets as
        // well as links. A link to a folder arrives here too and is passed on as an item, not
        // descended into.
        if (!S_ISREG(st.st_mode) && !withLinks) continue;
        listedAny = true;
        TreeItem item;
        item.names = prefix;
        item.names.push_back(name);
        item.st = st;
        onFile(std::move(item));
    }
    // Empty means that nothing was counted: a folder holding just ".x" is reported when hidden
    // names are left out. One with a subfolder is not, and an empty start folder is reported with
    // no names.
    if (!listedAny && onEmptyDir) onEmptyDir(std::vector<std::string>(prefix));
}

} // namespace

// Entries come in the order readdir() gives them, unsorted, and subfolders are not entered.
void listEntries(int dir, PathStyle style, bool showHidden, bool followLinks, ListingText &out) {
    DirStream ds(dir);
    for (auto &name : ds.names()) {
        if (!showHidden && hiddenName(name)) continue;
        if (!validPeerName(style, name)) continue;
        struct stat st {};
        if (::fstatat(ds.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (followLinks && S_ISLNK(st.st_mode)) {
            struct stat target {};
            // A link whose target can't be read keeps its own data and is listed as kind 5.
            if (::fstatat(ds.fd(), name.c_str(), &target, 0) == 0) st = target;
        }
        const int kind = entryKind(st);
        out.add(kind, int64_t(st.st_mtim.tv_sec), name, kind == 4 ? int64_t(st.st_size) : int64_t(0));
    }
}

void walkTree(int dir, PathStyle style, bool includeHidden, bool withLinks,
              const std::function<void(TreeItem &&)> &onFile,
              const std::function<void(std::vector<std::string> &&)> &onEmptyDir) {
    std::vector<std::string> prefix;
    walkBelow(dir, prefix, style, includeHidden, withLinks, onFile, onEmptyDir);
}

} // namespace velmora::core
