/*
 * Remembers the local files the clipboard last offered and, when a paste key reaches a simulated
 * peer soon after, copies them onto that peer's Desktop in the background. clipboardFilePaths
 * parses the clipboard's answer and stores a non-empty list with its time; onPeerPasteKey takes a
 * copy of that list and starts a Pull on its own thread. The Pull first plans every folder, file
 * and landing name, then writes the files one after another, posting progress and rate on the
 * session's stream. gMu guards the reader, the test text and the offer, while the pull threads
 * share only the two atomics.
 */
#include "clipboard_files.h"

#include "core_runtime.h"
#include "file_sandbox.h"
#include "session_table.h"
#include "sim_peers.h"
#include "thread_group.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

using Clock = std::chrono::steady_clock;
using ojson = nlohmann::ordered_json;

// A paste on the peer pulls what the clipboard offered shortly before; an
// offer older than this is stale (the user copied, then forgot about it).
constexpr auto kOfferLifetime = std::chrono::seconds(60);
// Shortest gap between regular progress reports. It is checked after a chunk and also during the
// rate waits, so a slow copy keeps reporting.
constexpr auto kReportEvery = std::chrono::milliseconds(250);
constexpr size_t kChunk = 64 * 1024;

std::mutex gMu;
ClipboardFileReader gReader = nullptr;
std::optional<std::string> gTestText;
// Replaced only by a non-empty list: an empty or unreadable answer leaves the earlier offer and
// its time in force.
std::vector<std::string> gOffered;
Clock::time_point gOfferedAt{};
// Incremented once per pull, so the first reports "1"; the number tells apart the progress events
// of pulls that overlap.
std::atomic<uint64_t> gGeneration{0};
std::atomic<bool> gStopping{false};

// The peers' copies; at exit each one stops at its next chunk and is joined.
struct PullThreads {
    ThreadGroup threads;
    ~PullThreads() {
        // The flag has to be set before the join, or the exit would wait for the copies to finish.
        // gPulls is declared after the globals its threads use, so it is destroyed before them.
        gStopping = true;
        threads.joinAll();
    }
} gPulls;

// Allocated with malloc, terminator included, because the text leaves through a C interface. Null
// when the allocation fails.
char *dupText(const std::string &s) {
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// The local paths of an answer: a JSON list of texts; anything else offers nothing.
std::vector<std::string> offeredPaths(const char *text) {
    std::vector<std::string> out;
    if (!text) return out;
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so offers nothing.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array()) return out;
    for (const auto &item : j) {
        // One item of another type voids the whole list: ["/a", 3] offers nothing, not just "/a".
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// One regular file to copy: where it is read from and where it lands,
// relative to the peer's Desktop.
struct PullFile {
    std::string source;
    // Path components rather than one text, the last being the file's own name: {"docs", "a.txt"}.
    std::vector<std::string> target;
    int64_t size = 0;
};

struct PullPlan {
    std::vector<PullFile> files;
    std::vector<std::vector<std::string>> folders; // made before the files, in order
    // These stay as offered even when the landing name differs: "a.txt" is listed here though it
    // may land as "a (2).txt".
    std::vector<std::string> names;                // the top-level names as offered
    int64_t total = 0;
};

// Trailing slashes are dropped first, so "/home/docs/" gives "docs". The root "/" gives an empty
// name, which planPull rejects.
std::string baseName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A name the Desktop does not hold yet: "name", then "name (2)", "name (3)", …
// (before the extension of a file).
std::string freeName(int desktop, const std::string &name, bool folder, const std::vector<std::string> &taken) {
    // Only the last dot of a file counts: "a.tar.gz" becomes "a.tar (2).gz". A leading dot starts
    // no extension, so ".profile" becomes ".profile (2)", and a folder "v1.2" becomes "v1.2 (2)".
    const auto dot = folder ? std::string::npos : name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
        struct stat st {};
        // Without following links, a dangling link still counts as a used name. The taken list
        // covers names planned in this pull but not yet on disk, so two offered files called
        // "a.txt" land as "a.txt" and "a (2).txt".
        const bool used = ::fstatat(desktop, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                          std::find(taken.begin(), taken.end(), candidate) != taken.end();
        if (!used) return candidate;
    }
}

// Adds a local folder's regular files and folders, never through a link.
void planFolder(const std::string &source, std::vector<std::string> target, PullPlan &plan) {
    // Recorded before the folder is opened, so that a parent precedes its children in the plan and
    // an unreadable folder still arrives, empty.
    plan.folders.push_back(target);
    DIR *dir = ::opendir(source.c_str());
    if (!dir) return;
    // All names are read and the directory is closed before descending, so nesting depth doesn't
    // add open descriptors. Sorting makes the copy order independent of the file system's.
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        const std::string path = source + "/" + n;
        struct stat st {};
        // lstat describes a link itself, which is neither folder nor regular file here, so links
        // are left out and cannot lead the recursion in circles.
        if (::lstat(path.c_str(), &st) != 0) continue;
        auto below = target;
        below.push_back(n);
        if (S_ISDIR(st.st_mode)) planFolder(path, below, plan);
        else if (S_ISREG(st.st_mode)) {
            plan.files.push_back({path, below, int64_t(st.st_size)});
            plan.total += st.st_size;
        }
    }
}

PullPlan planPull(int desktop, const std::vector<std::string> &paths) {
    PullPlan plan;
    std::vector<std::string> taken;
    for (const auto &path : paths) {
        struct stat st {};
        if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode)) continue; // links and devices stay behind
        const std::string name = baseName(path);
        if (name.empty() || name == "/" || name == "." || name == "..") continue;
        // Only the top level needs a free name; everything below goes into a folder whose own name
        // was just found unused.
        const std::string landing = freeName(desktop, name, folder, taken);
        taken.push_back(landing);
        plan.names.push_back(name);
        if (folder) planFolder(path, {landing}, plan);
        else {
            plan.files.push_back({path, {landing}, int64_t(st.st_size)});
            plan.total += st.st_size;
        }
    }
    return plan;
}

bool sessionGone(Session &s) {
    if (gStopping) return true;
    std::lock_guard lk(s.mu);
    return s.closed;
}

class Pull {
public:
    Pull(std::shared_ptr<Session> s, int rate) : s_(std::move(s)), rate_(rate) {}

    void run(const std::vector<std::string> &paths) {
        std::optional<SimPeer> peer = findSimPeer(s_->peerId);
        if (!peer) return;
        std::shared_ptr<Sandbox> box = Sandbox::forPeer(*peer);
        auto desktopNames = box->homeNames();
        desktopNames.push_back("Desktop");
        UniqueFd desktop = openDirBelow(box->rootFd(), desktopNames, true);
        plan_ = planPull(desktop.get(), paths);
        generation_ = std::to_string(++gGeneration);
        // Taken after planning, so the time spent walking folders doesn't count towards the rate
        // or the pacing.
        startedAt_ = Clock::now();
        for (const auto &folder : plan_.folders) openDirBelow(desktop.get(), folder, true);
        for (const auto &file : plan_.files) {
            current_ = file.target.back();
            if (!copy(desktop.get(), file)) break;
        }
        report(true);
        s_->postEvent(ojson{{"name", "clipboard_file_rate"}, {"bytes_per_second", ""}});
    }

private:
    // True means go on with the next file, also when this one was skipped or its reading failed.
    // False ends the whole pull: the session is gone or a write failed.
    bool copy(int desktop, const PullFile &file) {
        const int in = ::open(file.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return true; // gone meanwhile: the others still come
        UniqueFd src(in);
        // All components but the last. For a top-level file this is empty, and the Desktop's
        // descriptor is duplicated so that dir can own its copy while the original stays open for
        // later files.
        std::vector<std::string> folder(file.target.begin(), file.target.end() - 1);
        UniqueFd dir = folder.empty() ? UniqueFd(::dup(desktop)) : openDirBelow(desktop, folder, true);
        // O_EXCL makes the open fail if something took the name after planning; that file is then
        // skipped instead of overwriting what is there.
        const int out =
            ::openat(dir.get(), file.target.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) return true;
        UniqueFd dst(out);
        std::vector<char> buf(kChunk);
        for (;;) {
            if (sessionGone(*s_)) return false;
            const ssize_t n = ::read(src.get(), buf.data(), buf.size());
            if (n <= 0) return true;
            // write may take fewer bytes than asked, so the rest of the chunk is offered again
            // from where it stopped.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(dst.get(), buf.data() + done, size_t(n - done));
                if (w <= 0) return false;
                done += w;
            }
            copied_ += n;
            if (!pace()) return false;
            if (Clock::now() >= nextReport_) report(false);
        }
    }

    // Holds the copy back to the peer's transfer rate, in short waits so
    // that a closed session ends it soon.
    bool pace() {
        if (rate_ <= 0) return true;
        // The moment at which the bytes copied so far are allowed to be done, counted over the
        // whole pull and not per file. At a rate of 1000000, 500000 copied bytes are due 500000
        // microseconds, half a second, after the start.
        const auto due = startedAt_ + std::chrono::microseconds(copied_ * 1000000 / rate_);
        while (Clock::now() < due) {
            if (sessionGone(*s_)) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
            if (Clock::now() >= nextReport_) report(false);
        }
        return true;
    }

    void report(bool last) {
        nextReport_ = Clock::now() + kReportEvery;
        // A file that grew after planning can push copied_ past the planned total, so the reported
        // value is capped: 130 of 100 shows as 100.
        const int64_t copied = last ? plan_.total : std::min(copied_, plan_.total);
        s_->postEvent(ojson{{"name", "brisel_paste_progress"},
                            {"copied", std::to_string(copied)},
                            {"total", std::to_string(plan_.total)},
                            {"names", plan_.names},
                            {"generation", generation_},
                            {"file_name", current_},
                            {"file_count", std::to_string(plan_.files.size())}});
        if (last) return;
        // The average since the start, not the speed of the latest chunk. The zero check keeps the
        // first report from dividing by no time at all.
        const double seconds = std::chrono::duration<double>(Clock::now() - startedAt_).count();
        const double rate = seconds > 0 ? double(copied_) / seconds : 0;
        s_->postEvent(ojson{{"name", "clipboard_file_rate"}, {"bytes_per_second", std::to_string(int64_t(rate))}});
    }

    std::shared_ptr<Session> s_;
    int rate_;
    PullPlan plan_;
    std::string generation_;
    std::string current_;
    int64_t copied_ = 0;
    Clock::time_point startedAt_{};
    // Starts at the clock's zero, so the first chunk is reported at once.
    Clock::time_point nextReport_{};
};

} // namespace

void setClipboardFileReader(ClipboardFileReader reader) {
    std::lock_guard lk(gMu);
    gReader = reader;
}

void setClipboardFilePathsText(std::optional<std::string> text) {
    std::lock_guard lk(gMu);
    gTestText = std::move(text);
}

char *clipboardFilePaths() {
    std::optional<std::string> text;
    ClipboardFileReader reader = nullptr;
    {
        // Both values are copied out and the lock is released before the reader runs, so a slow
        // reader doesn't hold up a paste key.
        std::lock_guard lk(gMu);
        text = gTestText;
        reader = gReader;
    }
    // The reader runs on the caller's thread (the desktop's clipboard lives there).
    char *answer = text ? dupText(*text) : reader ? reader() : nullptr;
    std::vector<std::string> paths = offeredPaths(answer);
    if (!paths.empty()) {
        std::lock_guard lk(gMu);
        gOffered = std::move(paths);
        gOfferedAt = Clock::now();
    }
    return answer;
}

void onPeerPasteKey(const std::shared_ptr<Session> &session) {
    std::vector<std::string> paths;
    {
        std::lock_guard lk(gMu);
        // A paste doesn't use up the offer: a second one within the lifetime starts another copy,
        // whose files land beside the first under numbered names.
        if (gOffered.empty() || Clock::now() - gOfferedAt > kOfferLifetime) return;
        paths = gOffered;
    }
    std::optional<SimPeer> peer = findSimPeer(session->peerId);
    const int rate = peer ? peer->transferRate : 0;
    // The thread captures its own copies of the session pointer and the paths, so the session
    // outlives the pull and a new offer doesn't change a running one.
    gPulls.threads.start("a peer's clipboard copy", [session, rate, paths] {
        try {
            Pull(session, rate).run(paths);
        } catch (const FileError &e) {
            coreLog(std::string("The peer's clipboard copy failed: ") + e.what());
        }
    });
}

} // namespace velmora::core
