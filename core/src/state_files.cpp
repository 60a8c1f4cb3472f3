#include "state_files.h"

#include "core_runtime.h"
#include "global_streams.h"
#include "operation_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

std::mutex gHomeMu;
std::string gHome;
std::atomic<int> gFailWrites{0};

void makeFolders(const std::string &dir) {
    // mkdir -p; only the last level (our own folder) is forced to 0700.
    std::string partial;
    std::stringstream ss(dir);
    std::string part;
    if (!dir.empty() && dir[0] == '/') partial = "/";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        partial += part;
        ::mkdir(partial.c_str(), 0700);
        partial += "/";
    }
    ::chmod(dir.c_str(), 0700);
}

std::string errnoText() { return std::strerror(errno); }

// Serialises writers of the state folder across processes (the main app and
// the connection manager share it).
class FolderLock {
public:
    FolderLock() {
        std::string p = stateHome() + "/.lock";
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }

private:
    int fd_ = -1;
};

} // namespace

std::string stateHome() {
    std::lock_guard lk(gHomeMu);
    if (!gHome.empty()) return gHome;
    std::string home;
    if (const char *v = std::getenv("VELMORA_HOME"); v && *v) home = v;
    else if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x) home = std::string(x) + "/velmora";
    else if (const char *h = std::getenv("HOME"); h && *h) home = std::string(h) + "/.config/velmora";
    else home = "/tmp/velmora-" + std::to_string(::getuid());
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    makeFolders(home);
    gHome = home;
    // The same failure as velmora_sim_fail_state_writes, for a whole run of
    // the real program (a home on a full or read-only disk).
    if (const char *f = std::getenv("VELMORA_SIM_FAIL_WRITES"); f && *f) {
        const std::string failure = f;
        if (failure == "ENOSPC") gFailWrites.store(ENOSPC);
        else if (failure == "EROFS") gFailWrites.store(EROFS);
        else if (std::all_of(failure.begin(), failure.end(), ::isdigit)) gFailWrites.store(std::atoi(f));
    }
    return gHome;
}

void resetStateHome() {
    std::lock_guard lk(gHomeMu);
    gHome.clear();
}

void WriteOutcome::orFail() const {
    if (!reason_.empty()) throw CoreError("CORE_IO", reason_);
}

void failStateWrites(int error) { gFailWrites.store(error); }

WriteOutcome writeFileAtomically(const std::string &path, const std::string &text) {
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return WriteOutcome::failed(errnoText());
    const char *p = text.data();
    size_t left = text.size();
    int failure = gFailWrites.load();
    while (left > 0 && failure == 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure == 0) return WriteOutcome::saved();
    ::unlink(tmp.c_str());
    return WriteOutcome::failed(std::strerror(failure));
}

std::optional<std::string> moveAside(const std::string &path) {
    if (const int failure = gFailWrites.load()) {
        errno = failure;
        return std::nullopt;
    }
    // Never over an older copy: a second damage keeps the first one. The
    // number is bounded only so that a folder of a million copies cannot
    // keep this loop going.
    for (int n = 0; n < 100000; ++n) {
        const std::string aside = path + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return std::nullopt;
        // A file system without no-replace renames: the folder lock keeps
        // other writers of ours out between the look and the move.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return std::nullopt;
        if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

StateFileText readStateFile(const std::string &path, size_t limit) {
    StateFileText out;
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for good.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return out;
        out.status = StateFileText::Status::Refused;
        out.problem = "cannot be opened: " + errnoText();
        return out;
    }
    auto refuse = [&](std::string why) {
        ::close(fd);
        out.status = StateFileText::Status::Refused;
        out.problem = std::move(why);
        out.text.clear();
        return out;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse("cannot be examined: " + errnoText());
    if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
    const std::string tooLarge = "is larger than " + std::to_string(limit) + " bytes";
    if (st.st_size < 0 || size_t(st.st_size) > limit) return refuse(tooLarge);
    // The size may change while we read; never take more than the limit.
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse("cannot be read: " + errnoText());
        }
        if (n == 0) break;
        if (out.text.size() + size_t(n) > limit) return refuse(tooLarge);
        out.text.append(chunk, size_t(n));
    }
    ::close(fd);
    out.status = StateFileText::Status::Ok;
    return out;
}

nlohmann::json parseBoundedJson(const std::string &text, std::string *problem) {
    // The depth check stops the parser before a deeply nested text becomes a
    // value whose copies and destruction recurse once per level.
    bool tooDeep = false;
    nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            tooDeep = true;
            throw std::length_error("nested too deeply");
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text, limit, true);
    } catch (const nlohmann::json::parse_error &e) {
        // The position only: the parser's message quotes the text, which may
        // hold what should not reach a log.
        if (problem) *problem = "is not valid JSON (at byte " + std::to_string(e.byte) + ")";
    } catch (const std::exception &) {
        if (problem)
            *problem = tooDeep ? "is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                               : std::string("is not valid JSON");
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

StateJson readStateJson(const std::string &path) {
    StateJson out;
    StateFileText file = readStateFile(path);
    out.status = file.status;
    out.problem = std::move(file.problem);
    if (file.status != StateFileText::Status::Ok) return out;
    out.value = parseBoundedJson(file.text, &out.problem);
    if (out.value.is_discarded()) out.status = StateFileText::Status::Refused;
    return out;
}

std::string textOf(const nlohmann::json &obj, const std::string &key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

StateFile::StateFile(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {}

std::string StateFile::path() const { return stateHome() + "/" + name_; }

StateFile::Signature StateFile::currentSignature() const {
    struct stat st {};
    Signature s;
    if (::stat(path().c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

void StateFile::refresh() {
    Signature now = currentSignature();
    if (loaded_ && now == sig_) return;
    loaded_ = true;
    sig_ = now;
    diskIsBad_ = false;
    data_ = nlohmann::json::object();
    if (!now.exists) return;
    StateJson file = readStateJson(path());
    if (file.status == StateFileText::Status::Missing) return;
    if (file.status == StateFileText::Status::Ok && file.value.is_object()) {
        data_ = std::move(file.value);
        return;
    }
    // A damaged, hand-broken or foreign file: this store starts empty, the
    // other stores keep theirs, and the next write sets the file aside.
    diskIsBad_ = true;
    badProblem_ = file.status == StateFileText::Status::Ok ? "is not a JSON object" : file.problem;
    if (!hasReportedBad_ || !(reportedBad_ == now)) {
        hasReportedBad_ = true;
        reportedBad_ = now;
        coreLog("the " + what_ + " file " + path() + " " + badProblem_ + "; the " + what_ +
                " are read as empty until the next change replaces the file");
    }
}

WriteOutcome StateFile::update(const std::function<void(nlohmann::json &)> &fn) {
    std::lock_guard lk(mu_);
    FolderLock folderLock;
    refresh(); // another process may have written meanwhile
    nlohmann::json next = data_;
    fn(next);
    const WriteOutcome outcome = write(next);
    reportOutcome(outcome);
    if (!outcome) return WriteOutcome::failed("could not save the " + what_ + ": " + outcome.reason());
    data_ = std::move(next);
    sig_ = currentSignature();
    diskIsBad_ = false;
    return outcome;
}

WriteOutcome StateFile::write(const nlohmann::json &next) {
    if (diskIsBad_) {
        // Keep what was there beside the new file, so a hand edit is not
        // lost. Moved, not copied: it may be a FIFO, a device or huge.
        const std::optional<std::string> aside = moveAside(path());
        if (!aside) return WriteOutcome::failed("its file " + badProblem_ + " and cannot be set aside: " + errnoText());
        coreLog("the " + what_ + " file that " + badProblem_ + " was kept as " + *aside);
    }
    return writeFileAtomically(path(), next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void StateFile::reportOutcome(const WriteOutcome &outcome) {
    // One line and one notice per run of failures: a session's bookkeeping
    // writes on every connection, and a full disk stays full for a while.
    const std::string key = "store_write_failed:" + name_;
    if (!outcome) {
        if (unsaved_) return;
        unsaved_ = true;
        coreLog("the " + what_ + " cannot be saved in " + path() + ": " + outcome.reason());
        postLastingEvent(key, "store_write_failed", {{"store", what_}, {"path", path()}, {"reason", outcome.reason()}});
        return;
    }
    if (!unsaved_) return;
    unsaved_ = false;
    coreLog("saving the " + what_ + " in " + path() + " works again");
    withdrawLastingEvent(key);
}

void StateFile::forget() {
    std::lock_guard lk(mu_);
    loaded_ = false;
    data_ = nlohmann::json::object();
    sig_ = {};
}

} // namespace velmora::core
