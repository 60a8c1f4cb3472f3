#include "file_jobs.h"

#include "core_runtime.h"
#include "file_sandbox.h"
#include "random_text.h"
#include "session_table.h"
#include "state_files.h"
#include "thread_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::core {
namespace {

using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 1u << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// A job's place is stored at each new file, but no more often than this
// unless the file is big enough for a resume to matter.
constexpr auto kRecordEvery = std::chrono::milliseconds(500);
constexpr int64_t kRecordAlwaysFrom = 1 << 20;

std::string dumpText(const ojson &j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string realText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

ojson jobError(int32_t id, const std::string &err, int32_t fileNum) {
    return {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err}, {"file_num", std::to_string(fileNum)}};
}

ojson jobDone(int32_t id, int32_t fileNum, double speed = 0) {
    return {{"name", "job_done"},
            {"id", std::to_string(id)},
            {"file_num", std::to_string(fileNum)},
            {"speed", realText(speed)}};
}

std::string randomToken() { return randomText(24, "0123456789abcdef"); }

int64_t mtimeNs(const struct stat &st) { return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec; }

std::string localJoin(const std::string &base, const std::vector<std::string> &names) {
    std::string out = base;
    for (const auto &n : names) {
        if (out.empty() || out.back() != '/') out += '/';
        out += n;
    }
    return out;
}

// Where a resumed job picks up: the file it was at and what that file was
// like, so a partial copy is only continued when its source is unchanged,
// and the hidden name its bytes went to ("" : the name a record of an
// earlier version implies).
struct ResumePoint {
    int32_t file = 0;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    std::string part;
};

struct Job {
    int32_t id = 0;
    std::string path, to;
    int32_t fileNum = 0;
    bool includeHidden = false, isRemote = false;
    std::optional<ResumePoint> resume;
    std::atomic<bool> cancelled{false};
    // Guarded by the session's mutex.
    bool queued = false, running = false;
    bool interrupted = false;                    // stopped by a lost connection; waits to be resumed
    uint64_t lossesAtStart = 0;                  // the connection losses counted when it began to run
    int32_t asking = -1;                         // the file whose overwrite question is out
    std::optional<std::pair<bool, bool>> answer; // (overwrite, remember)
    // The worker's own.
    std::optional<bool> remembered; // the answer for the rest of the job
    std::string token;              // of its stored record; set under the session's mutex
    Clock::time_point lastRecord{};
};

// ---- jobs a closed session left unfinished, per peer -------------------------

StateFile &interruptedJobs() {
    static StateFile store("file-jobs.json", "unfinished file transfers");
    return store;
}

// The transfer goes on when its place cannot be saved: the store logs that
// and tells the app once.
void eraseRecord(const std::string &peerId, const std::string &token) {
    (void)interruptedJobs().update([&](nlohmann::json &all) {
        auto it = all.find(peerId);
        if (it != all.end() && (token.empty() || textOf(*it, "token") == token)) all.erase(it);
    });
}

std::optional<nlohmann::json> recordOf(const std::string &peerId) {
    return interruptedJobs().read([&](const nlohmann::json &all) -> std::optional<nlohmann::json> {
        auto it = all.find(peerId);
        if (it == all.end() || !it->is_object()) return std::nullopt;
        return *it;
    });
}

// The hidden name a file is written under until it is complete. A file of
// someone else's may hold that name: the n-th try (from 2) gives another.
std::string partName(const std::string &name, int n = 1) {
    const std::string suffix = n > 1 ? "-" + std::to_string(n) : std::string();
    std::string part = "." + name + ".velmora-part" + suffix;
    if (part.size() > 255) part = ".velmora-part-" + std::to_string(std::hash<std::string>{}(name)) + suffix;
    return part;
}

// The part file a stored job wrote to.
std::string partOfRecord(const nlohmann::json &record, const std::string &targetName) {
    const std::string part = textOf(record, "part");
    return part.empty() ? partName(targetName) : part;
}

// Removes the part file a stored job left beside the file it was writing,
// unless a job of this process is still writing it.
void dropPartOf(const nlohmann::json &record, const std::string &peerId);

// ---- one session's file transfer -------------------------------------------

class FileSession {
public:
    FileSession(std::string sid, std::string peerId, std::weak_ptr<Session> session)
        : sid_(std::move(sid)), peerId_(std::move(peerId)), session_(std::move(session)) {
        jobThread_ = std::thread([this] { runGuarded("a file transfer's job runner", [this] { jobLoop(); }); });
        readThread_ = std::thread([this] { runGuarded("a file transfer's reader", [this] { readLoop(); }); });
    }
    ~FileSession() { close(); }

    const std::string &peerId() const { return peerId_; }

    void close() {
        {
            std::lock_guard lk(mu_);
            if (closing_) return;
            closing_ = true;
        }
        stopping_ = true;
        cv_.notify_all();
        if (jobThread_.joinable()) jobThread_.join();
        if (readThread_.joinable()) readThread_.join();
    }

    void post(const ojson &event) {
        if (auto s = session_.lock()) s->postEvent(event);
    }
    void postText(std::string event) {
        if (auto s = session_.lock()) s->postEventText(std::move(event));
    }

    void read(std::function<void()> fn) {
        {
            std::lock_guard lk(mu_);
            if (closing_) return;
            reads_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

    // A new job, started as soon as the jobs before it are done.
    void send(std::shared_ptr<Job> job) {
        {
            std::lock_guard lk(mu_);
            if (closing_) return;
            if (auto it = jobs_.find(job->id); it != jobs_.end() && (it->second->running || it->second->queued)) {
                coreLog("file transfer: job " + std::to_string(job->id) + " is already running");
                return;
            }
            job->queued = true;
            jobs_[job->id] = job;
            queue_.push_back(std::move(job));
        }
        cv_.notify_all();
    }

    // A job registered without starting it (a stored job the user may resume).
    void add(std::shared_ptr<Job> job) {
        std::lock_guard lk(mu_);
        if (auto it = jobs_.find(job->id); it != jobs_.end()) {
            const Job &held = *it->second;
            if (held.running || held.queued) return;
            // A job a lost connection stopped keeps the place it knows.
            if (held.interrupted && held.path == job->path && held.to == job->to && held.isRemote == job->isRemote)
                return;
        }
        jobs_[job->id] = std::move(job);
    }

    bool resume(int32_t id) {
        {
            std::lock_guard lk(mu_);
            auto it = jobs_.find(id);
            if (it == jobs_.end() || closing_) return false;
            auto &job = it->second;
            if (job->running || job->queued) return true;
            job->interrupted = false;
            job->queued = true;
            queue_.push_back(job);
        }
        cv_.notify_all();
        return true;
    }

    void cancel(int32_t id) {
        std::shared_ptr<Job> job;
        bool wasRunning = false;
        {
            std::lock_guard lk(mu_);
            auto it = jobs_.find(id);
            if (it == jobs_.end()) return;
            job = it->second;
            job->cancelled = true;
            wasRunning = job->running;
            if (!wasRunning) {
                std::erase(queue_, job);
                jobs_.erase(it);
            }
        }
        cv_.notify_all();
        // A job that never ran here may still be the stored one of its peer.
        if (!wasRunning) forgetStoredJob(*job);
    }

    void answer(int32_t id, int32_t fileNum, bool overwrite, bool remember) {
        {
            std::lock_guard lk(mu_);
            auto it = jobs_.find(id);
            if (it == jobs_.end() || it->second->asking != fileNum) {
                coreLog("file transfer: no overwrite question of job " + std::to_string(id) + " for file " +
                        std::to_string(fileNum));
                return;
            }
            it->second->answer = std::make_pair(overwrite, remember);
        }
        cv_.notify_all();
    }

    // Whether a job of this session that is running now, or that a lost
    // connection stopped, stored the record of the token.
    bool writesRecord(const std::string &token) {
        std::lock_guard lk(mu_);
        for (const auto &[id, job] : jobs_)
            if ((job->running || job->interrupted) && job->token == token) return true;
        return false;
    }

    // The connection ended under the session: every job stops with the
    // reason, a running one where it is (its part file kept), and waits
    // for a resume after the next connection.
    void connectionLost(const std::string &reason) {
        std::vector<std::pair<int32_t, int32_t>> stopped; // (job, file) of the queued ones
        {
            std::lock_guard lk(mu_);
            if (closing_) return;
            ++losses_;
            down_ = true;
            lostReason_ = reason;
            for (auto &job : queue_) {
                job->queued = false;
                job->interrupted = true;
                stopped.emplace_back(job->id, job->resume ? job->resume->file : job->fileNum);
            }
            queue_.clear();
        }
        cv_.notify_all();
        for (const auto &[id, file] : stopped) post(jobError(id, reason, file));
    }

    // The session is connected again: each job a lost connection stopped
    // is offered to be resumed (under its own id, so the app continues the
    // row that shows its error).
    void reconnected() {
        std::vector<std::shared_ptr<Job>> offers;
        {
            std::lock_guard lk(mu_);
            down_ = false;
            for (const auto &[id, job] : jobs_)
                if (job->interrupted) offers.push_back(job);
        }
        for (const auto &job : offers) offer(*job);
    }

    bool connected() const {
        auto s = session_.lock();
        if (!s) return false;
        std::lock_guard lk(s->mu);
        return s->connected && !s->closed;
    }

    // The peer's disk; the peer must be connected.
    std::shared_ptr<Sandbox> sandbox() {
        if (!connected()) throw FileError("The connection is not ready");
        std::lock_guard lk(boxMu_);
        if (!box_) {
            std::optional<SimPeer> peer = findSimPeer(peerId_);
            if (!peer) throw FileError("The peer is not available");
            box_ = Sandbox::forPeer(*peer);
        }
        return box_;
    }

private:
    enum class FileEnd { Done, Skipped, Stopped };

    bool lostSince(const Job &job) const { return losses_ != job.lossesAtStart; }
    bool stopped(const Job &job) const { return stopping_ || job.cancelled || lostSince(job); }

    void offer(const Job &job) {
        const ojson value{{"id", job.id},
                          {"remote", job.isRemote ? job.path : job.to},
                          {"to", job.isRemote ? job.to : job.path},
                          {"show_hidden", job.includeHidden},
                          {"file_num", job.resume ? job.resume->file : job.fileNum},
                          {"is_remote", job.isRemote},
                          {"auto_start", false}};
        post({{"name", "load_last_job"}, {"value", dumpText(value)}});
    }

    // A running job the lost connection stopped at file: it reports the
    // reason and stays for a resume; offered at once when the connection
    // came back before it noticed.
    void interrupt(Job &job, int32_t file) {
        if (!job.resume) job.resume = ResumePoint{file, -1, 0, {}};
        std::string reason;
        {
            std::lock_guard lk(mu_);
            reason = lostReason_;
        }
        post(jobError(job.id, reason, file));
        bool offerNow = false;
        {
            std::lock_guard lk(mu_);
            job.interrupted = true;
            offerNow = !down_ && !closing_;
        }
        if (offerNow) offer(job);
    }

    void readLoop() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return closing_ || !reads_.empty(); });
            if (closing_) return;
            auto fn = std::move(reads_.front());
            reads_.pop_front();
            lk.unlock();
            try {
                fn();
            } catch (const std::exception &e) {
                coreLog(std::string("file transfer: ") + e.what());
            }
            lk.lock();
        }
    }

    void jobLoop() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            std::shared_ptr<Job> job = queue_.front();
            queue_.pop_front();
            job->queued = false;
            job->running = true;
            job->lossesAtStart = losses_;
            lk.unlock();
            run(*job);
            lk.lock();
            job->running = false;
            if (!closing_ && !job->interrupted) jobs_.erase(job->id);
        }
    }

    void forgetStoredJob(const Job &job) {
        auto record = recordOf(peerId_);
        if (!record) return;
        const std::string remote = job.isRemote ? job.path : job.to, local = job.isRemote ? job.to : job.path;
        if (textOf(*record, "remote") != remote || textOf(*record, "to") != local) return;
        // A cancel leaves nothing behind, also of an earlier run.
        dropPartOf(*record, peerId_);
        eraseRecord(peerId_, "");
    }

    void storeRecord(Job &job, int32_t file, const struct stat &source, const std::string &target,
                     const std::string &part) {
        const auto now = Clock::now();
        if (!job.token.empty() && now - job.lastRecord < kRecordEvery && source.st_size < kRecordAlwaysFrom) return;
        if (job.token.empty()) {
            std::lock_guard lk(mu_);
            job.token = randomToken();
        }
        job.lastRecord = now;
        const nlohmann::json record{{"token", job.token},
                                    {"remote", job.isRemote ? job.path : job.to},
                                    {"to", job.isRemote ? job.to : job.path},
                                    {"is_remote", job.isRemote},
                                    {"show_hidden", job.includeHidden},
                                    {"file_num", file},
                                    {"src_size", int64_t(source.st_size)},
                                    {"src_mtime_ns", mtimeNs(source)},
                                    {"part_of", target},
                                    {"part", part},
                                    {"offered", false}};
        (void)interruptedJobs().update([&](nlohmann::json &all) { all[peerId_] = record; });
    }

    // The state of one run of a job.
    struct Run {
        Job &job;
        Clock::time_point started = Clock::now();
        Clock::time_point lastProgress = Clock::now();
        int64_t finished = 0; // bytes of the job done, earlier runs included
        int64_t movedNow = 0; // bytes moved by this run
        int rate = 0;         // bytes per second the peer allows; 0: any
        bool told = false;    // whether this run has reported yet
        // 0 for the run's first report and until a report's time has passed:
        // the first bytes alone tell no speed, however long the run took to
        // reach them (opening the files and storing the job's record).
        double speed() const {
            const auto elapsed = Clock::now() - started;
            if (!told || elapsed < kProgressEvery) return 0;
            return double(movedNow) / std::chrono::duration<double>(elapsed).count();
        }
    };

    void progress(Run &r, int32_t file) {
        r.lastProgress = Clock::now();
        post({{"name", "job_progress"},
              {"id", std::to_string(r.job.id)},
              {"file_num", std::to_string(file)},
              {"speed", realText(r.speed())},
              {"finished_size", std::to_string(r.finished)}});
        r.told = true;
    }

    void run(Job &job) {
        Run r{job};
        int32_t file = job.resume ? job.resume->file : job.fileNum;
        try {
            std::optional<SimPeer> peer = findSimPeer(peerId_);
            r.rate = peer ? peer->transferRate : 0;
            auto box = sandbox();
            Place src = job.isRemote ? peerPlace(*box, job.path) : localPlace(job.path);
            Place dst = job.isRemote ? localPlace(job.to) : peerPlace(*box, job.to);
            if (src.name.empty() || dst.name.empty()) throw FileError("Access denied");
            struct stat st {};
            // The user's own pick on this computer may be a link; nothing on the peer is followed.
            if (::fstatat(src.parent.get(), src.name.c_str(), &st, job.isRemote ? AT_SYMLINK_NOFOLLOW : 0) != 0)
                throwErrno(errno);
            if (S_ISLNK(st.st_mode)) throwErrno(ELOOP);
            FileEnd end = FileEnd::Done;
            int32_t last = 0;
            std::optional<std::pair<int32_t, std::string>> refused;
            if (S_ISDIR(st.st_mode)) {
                end = runFolder(r, *box, src, dst, file, last, refused);
            } else if (S_ISREG(st.st_mode)) {
                end = transfer(r, 0, src.parent.get(), src.name, !job.isRemote, dst.parent.get(), dst.name, dst.text);
                if (end == FileEnd::Skipped) post(jobError(job.id, "skipped", 0));
            } else {
                throw FileError("Not a regular file");
            }
            if (end == FileEnd::Stopped) {
                // A closed session keeps the job for a later one, and so does
                // a lost connection, for this one; a cancel forgets it.
                if (job.cancelled) eraseRecord(peerId_, job.token);
                else if (!stopping_ && lostSince(job)) interrupt(job, file);
                return;
            }
            eraseRecord(peerId_, job.token);
            // A folder whose items all arrived but those the peer cannot
            // name has not arrived whole.
            if (refused) post(jobError(job.id, refused->second, refused->first));
            else if (end == FileEnd::Done) post(jobDone(job.id, last, r.speed()));
        } catch (const std::exception &e) {
            if (!stopping_ && !job.cancelled && lostSince(job)) {
                interrupt(job, file);
                return;
            }
            eraseRecord(peerId_, job.token);
            if (!stopped(job)) post(jobError(job.id, e.what(), file));
        }
    }

    // Sends a folder's files. Those whose names the target side cannot hold
    // (a "\\" bound for a Windows peer) are not written; the first of them
    // comes back in refused, with its text.
    FileEnd runFolder(Run &r, const Sandbox &box, const Place &src, const Place &dst, int32_t &file, int32_t &last,
                      std::optional<std::pair<int32_t, std::string>> &refused) {
        Job &job = r.job;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (job.isRemote ? O_NOFOLLOW : 0);
        UniqueFd srcDir(::openat(src.parent.get(), src.name.c_str(), flags));
        if (!srcDir) throwErrno(errno);
        const PathStyle fromStyle = job.isRemote ? box.style() : PathStyle::Posix;
        const PathStyle toStyle = job.isRemote ? PathStyle::Posix : box.style();
        std::vector<TreeItem> files;
        walkTree(srcDir.get(), fromStyle, job.includeHidden, false,
                 [&](TreeItem &&item) { files.push_back(std::move(item)); });
        int64_t total = 0;
        for (const auto &f : files) total += f.st.st_size;
        if (!job.isRemote) {
            post({{"name", "update_folder_files"},
                  {"info", dumpText({{"id", job.id}, {"num_entries", files.size()}, {"total_size", double(total)}})}});
        } else {
            ListingText out(job.id, job.path);
            for (const auto &f : files)
                out.add(4, int64_t(f.st.st_mtim.tv_sec), joinPeerText(box.style(), "", f.names).substr(1),
                        int64_t(f.st.st_size));
            postText(listingEvent("file_dir", std::move(out).finish(), false));
        }
        // The target folder is made when missing, but never reached through a link.
        if (::mkdirat(dst.parent.get(), dst.name.c_str(), 0755) != 0 && errno != EEXIST) throwErrno(errno);
        UniqueFd dstDir = openDirBelow(dst.parent.get(), {dst.name}, false);
        const int32_t start = std::max<int32_t>(0, file);
        for (int32_t i = 0; i < start && size_t(i) < files.size(); ++i) r.finished += files[size_t(i)].st.st_size;
        for (size_t i = size_t(start); i < files.size(); ++i) {
            file = int32_t(i);
            if (stopped(job)) return FileEnd::Stopped;
            const auto &names = files[i].names;
            if (!std::all_of(names.begin(), names.end(), [&](const auto &n) { return validPeerName(toStyle, n); })) {
                if (!refused)
                    refused.emplace(int32_t(i), "Invalid file name: " + joinPeerText(fromStyle, "", names).substr(1));
                continue;
            }
            const std::vector<std::string> folders(names.begin(), names.end() - 1);
            UniqueFd from = openDirBelow(srcDir.get(), folders, false);
            UniqueFd into = openDirBelow(dstDir.get(), folders, true);
            const std::string target =
                job.isRemote ? localJoin(job.to, names) : joinPeerText(box.style(), job.to, names);
            FileEnd end = transfer(r, int32_t(i), from.get(), names.back(), false, into.get(), names.back(), target);
            if (end == FileEnd::Stopped) return end;
            if (end == FileEnd::Skipped) r.finished += files[i].st.st_size;
        }
        last = files.empty() ? 0 : int32_t(files.size() - 1);
        return FileEnd::Done;
    }

    // Asks whether the existing target may be replaced (or applies the
    // answer the user gave for the rest of the job). False skips the file.
    bool mayOverwrite(Run &r, int32_t file, const std::string &target, bool identical) {
        Job &job = r.job;
        if (job.remembered) return *job.remembered;
        std::unique_lock lk(mu_);
        job.asking = file;
        job.answer.reset();
        lk.unlock();
        post({{"name", "override_file_confirm"},
              {"id", std::to_string(job.id)},
              {"file_num", std::to_string(file)},
              {"read_path", target},
              {"is_upload", job.isRemote ? "false" : "true"},
              {"is_identical", identical ? "true" : "false"}});
        lk.lock();
        cv_.wait(lk, [&] { return stopped(job) || job.answer.has_value(); });
        job.asking = -1;
        if (!job.answer) return false;
        const auto [overwrite, remember] = *job.answer;
        job.answer.reset();
        if (remember) job.remembered = overwrite;
        return overwrite;
    }

    static bool sameContent(int a, int b, int64_t size) {
        std::vector<char> x(kChunk), y(kChunk);
        for (int64_t off = 0; off < size;) {
            const ssize_t n = ::pread(a, x.data(), kChunk, off);
            if (n <= 0 || ::pread(b, y.data(), size_t(n), off) != n) return false;
            if (std::memcmp(x.data(), y.data(), size_t(n)) != 0) return false;
            off += n;
        }
        return true;
    }

    // Waits out the peer's transfer rate; false when the job was stopped meanwhile.
    bool pace(Run &r) {
        if (r.rate <= 0) return true;
        const auto due = r.started + std::chrono::microseconds(r.movedNow * 1'000'000 / r.rate);
        std::unique_lock lk(mu_);
        cv_.wait_until(lk, due, [&] { return stopped(r.job); });
        return !stopped(r.job);
    }

    // A new hidden file beside the target for its bytes. A file that
    // already holds the name is not this job's (its part would have been
    // continued): it is left as it is, and the next free name is taken.
    static std::pair<UniqueFd, std::string> freshPart(int intoDir, const std::string &intoName) {
        for (int n = 1; n <= 100; ++n) {
            std::string part = partName(intoName, n);
            UniqueFd out(::openat(intoDir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out) return {std::move(out), std::move(part)};
            if (errno != EEXIST) throwErrno(errno);
        }
        throwErrno(EEXIST);
    }

    // Moves one file: bytes go to a hidden name beside the target, which
    // replaces the target only when complete.
    FileEnd transfer(Run &r, int32_t file, int fromDir, const std::string &fromName, bool followSource, int intoDir,
                     const std::string &intoName, const std::string &target) {
        Job &job = r.job;
        UniqueFd in(::openat(fromDir, fromName.c_str(), O_RDONLY | O_CLOEXEC | (followSource ? 0 : O_NOFOLLOW)));
        if (!in) throwErrno(errno);
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) throwErrno(errno);
        if (!S_ISREG(st.st_mode)) throw FileError("Not a regular file");
        struct stat existing {};
        if (::fstatat(intoDir, intoName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode)) throwErrno(EISDIR);
            bool identical = false;
            if (S_ISREG(existing.st_mode) && existing.st_size == st.st_size) {
                UniqueFd other(::openat(intoDir, intoName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                identical = other && sameContent(in.get(), other.get(), st.st_size);
            }
            if (!mayOverwrite(r, file, target, identical)) return stopped(job) ? FileEnd::Stopped : FileEnd::Skipped;
        }
        std::string part;
        int64_t offset = 0;
        UniqueFd out;
        if (job.resume && job.resume->file == file && job.resume->size == st.st_size &&
            job.resume->mtimeNs == mtimeNs(st)) {
            // Only the part this job's own record names is continued.
            part = job.resume->part.empty() ? partName(intoName) : job.resume->part;
            struct stat ps {};
            if (::fstatat(intoDir, part.c_str(), &ps, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ps.st_mode) &&
                ps.st_size <= st.st_size) {
                out = UniqueFd(::openat(intoDir, part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
                if (out) offset = ps.st_size;
            }
        }
        job.resume.reset();
        if (!out) std::tie(out, part) = freshPart(intoDir, intoName);
        storeRecord(job, file, st, target, part);
        r.finished += offset;
        auto dropPart = [&] { ::unlinkat(intoDir, part.c_str(), 0); };
        try {
            // A paced copy moves an eighth of a second's bytes at a time, so
            // that its reports follow the bytes rather than a whole chunk.
            const size_t step = r.rate > 0 ? std::clamp<size_t>(size_t(r.rate) / 8, 4096, kChunk) : kChunk;
            std::vector<char> buf(step);
            bool reported = false;
            for (int64_t off = offset; off < st.st_size;) {
                if (stopped(job) || !pace(r)) {
                    // A cancel leaves nothing behind; a closed session or a
                    // lost connection keeps the part to resume.
                    if (job.cancelled) dropPart();
                    else job.resume = ResumePoint{file, int64_t(st.st_size), mtimeNs(st), part};
                    return FileEnd::Stopped;
                }
                const ssize_t n = ::pread(in.get(), buf.data(), step, off);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throwErrno(errno);
                }
                if (n == 0) throw FileError("The file became shorter while it was copied");
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::pwrite(out.get(), buf.data() + done, size_t(n - done), off + done);
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        throwErrno(errno);
                    }
                    done += w;
                }
                off += n;
                r.finished += n;
                r.movedNow += n;
                // The first bytes are told at once; the card does not wait a pace.
                if (!reported || Clock::now() - r.lastProgress >= kProgressEvery) {
                    progress(r, file);
                    reported = true;
                }
            }
            ::fchmod(out.get(), st.st_mode & 0777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out.get(), times);
            if (::close(out.release()) != 0) throwErrno(errno);
            if (::renameat(intoDir, part.c_str(), intoDir, intoName.c_str()) != 0) throwErrno(errno);
        } catch (...) {
            dropPart();
            throw;
        }
        progress(r, file);
        return FileEnd::Done;
    }

    std::string sid_, peerId_;
    std::weak_ptr<Session> session_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::atomic<bool> stopping_{false};
    // Connection losses so far (a job stops when the count moves on), whether
    // the connection is down now and why it went; guarded by mu_.
    std::atomic<uint64_t> losses_{0};
    bool down_ = false;
    std::string lostReason_;
    std::map<int32_t, std::shared_ptr<Job>> jobs_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::deque<std::function<void()>> reads_;
    std::mutex boxMu_;
    std::shared_ptr<Sandbox> box_;
    std::thread jobThread_, readThread_;
};

// Every file-transfer session by session id; those still open at exit are
// closed (their workers joined) before the process ends.
struct FileSessions {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<FileSession>> open;
    ~FileSessions() {
        std::map<std::string, std::shared_ptr<FileSession>> all;
        {
            std::lock_guard lk(mu);
            all.swap(open);
        }
        for (auto &[sid, f] : all) f->close();
    }
};

FileSessions &fileSessions() {
    // The store the workers write goes after them.
    interruptedJobs();
    static FileSessions sessions;
    return sessions;
}

std::shared_ptr<FileSession> fileSessionOf(const Args &args) {
    auto s = findSession(args.sessionId());
    if (!s) return nullptr;
    auto &all = fileSessions();
    std::lock_guard lk(all.mu);
    auto &f = all.open[s->sid];
    if (!f) f = std::make_shared<FileSession>(s->sid, s->peerId, s);
    return f;
}

// Whether a job of an open session is writing the record, or waits after a
// lost connection to go on with it.
bool recordInUse(const std::string &token) {
    if (token.empty()) return false;
    auto &all = fileSessions();
    std::lock_guard lk(all.mu);
    for (const auto &[sid, f] : all.open)
        if (f->writesRecord(token)) return true;
    return false;
}

void dropPartOf(const nlohmann::json &record, const std::string &peerId) {
    const std::string target = textOf(record, "part_of");
    if (target.empty() || recordInUse(textOf(record, "token"))) return;
    try {
        // A download wrote on this computer, an upload on the peer's disk.
        Place place;
        if (record.value("is_remote", false)) {
            place = localPlace(target);
        } else {
            std::optional<SimPeer> peer = findSimPeer(peerId);
            if (!peer) return;
            place = peerPlace(*Sandbox::forPeer(*peer), target);
        }
        if (place.name.empty()) return;
        // Only a plain file of the hidden name the job wrote goes.
        const std::string part = partOfRecord(record, place.name);
        struct stat st {};
        if (::fstatat(place.parent.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(place.parent.get(), part.c_str(), 0) != 0)
            throwErrno(errno);
    } catch (const std::exception &e) {
        coreLog(std::string("file transfer: the part file of an unfinished job stays: ") + e.what());
    }
}

// ---- reads -----------------------------------------------------------------

// Runs fn on the reader of the request's session, in the order asked, unless
// the session has closed by then. The arguments are read before it waits.
void onReader(const Args &args, std::function<void(FileSession &)> fn) {
    auto f = fileSessionOf(args);
    if (!f) return;
    std::weak_ptr<FileSession> weak = f;
    f->read([weak, fn = std::move(fn)] {
        if (auto f = weak.lock()) fn(*f);
    });
}

ojson listing(int32_t id, const std::string &path, ojson entries) {
    return {{"id", id}, {"path", path}, {"entries", std::move(entries)}};
}

UniqueFd openLocalDir(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos) throw FileError("Invalid path");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwErrno(errno);
    return fd;
}

ojson emptyDirListings(int dir, PathStyle style, bool includeHidden,
                       const std::function<std::string(const std::vector<std::string> &)> &pathOf) {
    ojson out = ojson::array();
    walkTree(
        dir, style, includeHidden, false, [](TreeItem &&) {},
        [&](std::vector<std::string> &&names) { out.push_back(listing(0, pathOf(names), ojson::array())); });
    return out;
}

// The place of a path on the side the operation names.
Place placeOf(FileSession &f, const std::string &path, bool isRemote) {
    return isRemote ? peerPlace(*f.sandbox(), path) : localPlace(path);
}

void removeEmptyFoldersBelow(int dir) {
    DIR *d = nullptr;
    std::vector<std::string> subs;
    {
        int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throwErrno(errno);
        d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            throwErrno(errno);
        }
        while (struct dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            struct stat st {};
            if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                subs.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    for (const auto &name : subs) {
        UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        removeEmptyFoldersBelow(sub.get());
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR); // a folder still holding something stays
    }
}

void registerReads() {
    registerHandler("session_read_local_dir_sync", [](const Args &args) -> WireValue {
        try {
            const std::string path = args.text("path");
            UniqueFd dir = openLocalDir(path);
            ListingText out(0, path);
            listEntries(dir.get(), PathStyle::Posix, args.flag("showHidden"), true, out);
            return std::move(out).finish();
        } catch (const FileError &e) {
            throw CoreError("CORE_IO", e.what());
        }
    });
    registerHandler("session_read_local_empty_dirs_recursive_sync", [](const Args &args) -> WireValue {
        try {
            const std::string path = args.text("path");
            UniqueFd dir = openLocalDir(path);
            return dumpText(
                emptyDirListings(dir.get(), PathStyle::Posix, args.flag("includeHidden"),
                                 [&](const std::vector<std::string> &names) { return localJoin(path, names); }));
        } catch (const FileError &e) {
            throw CoreError("CORE_IO", e.what());
        }
    });
    registerHandler("session_read_remote_dir", [](const Args &args) -> WireValue {
        onReader(args, [path = args.text("path"), hidden = args.flag("includeHidden")](FileSession &f) {
            try {
                auto box = f.sandbox();
                PeerPath pp;
                std::string text = path;
                if (path.empty()) {
                    pp.names = box->homeNames();
                    text = box->homeText();
                } else {
                    pp = parsePeerPath(box->style(), path);
                }
                ListingText out(0, text);
                if (pp.driveList) {
                    out.add(3, 0, "C:", 0);
                } else {
                    UniqueFd dir = openDirBelow(box->rootFd(), pp.names, false);
                    listEntries(dir.get(), box->style(), hidden, false, out);
                }
                f.postText(listingEvent("file_dir", std::move(out).finish(), false));
            } catch (const std::exception &e) {
                f.post(jobError(0, e.what(), 0));
            }
        });
        return nullptr;
    });
    registerHandler("session_read_remote_empty_dirs_recursive_sync", [](const Args &args) -> WireValue {
        onReader(args, [path = args.text("path"), hidden = args.flag("includeHidden")](FileSession &f) {
            try {
                auto box = f.sandbox();
                PeerPath pp = parsePeerPath(box->style(), path);
                if (pp.driveList) throw FileError("Access denied");
                UniqueFd dir = openDirBelow(box->rootFd(), pp.names, false);
                ojson dirs =
                    emptyDirListings(dir.get(), box->style(), hidden, [&](const std::vector<std::string> &names) {
                        return joinPeerText(box->style(), path, names);
                    });
                f.post({{"name", "empty_dirs"},
                        {"value", dumpText({{"path", path}, {"empty_dirs", std::move(dirs)}})},
                        {"is_local", "false"}});
            } catch (const std::exception &e) {
                // The app's wait for this answer runs out; nothing else was asked.
                coreLog(std::string("file transfer: empty folders of a peer path not read: ") + e.what());
            }
        });
        return nullptr;
    });
    registerHandler("session_read_dir_to_remove_recursive", [](const Args &args) -> WireValue {
        onReader(args, [id = int32_t(args.integer("actId")), path = args.text("path"), isRemote = args.flag("isRemote"),
                        hidden = args.flag("showHidden")](FileSession &f) {
            try {
                Place place = placeOf(f, path, isRemote);
                if (place.name.empty()) throw FileError("Access denied");
                UniqueFd dir(
                    ::openat(place.parent.get(), place.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!dir) throwErrno(errno);
                const PathStyle style = isRemote ? f.sandbox()->style() : PathStyle::Posix;
                ListingText out(id, path);
                walkTree(dir.get(), style, hidden, true, [&](TreeItem &&item) {
                    out.add(entryKind(item.st), int64_t(item.st.st_mtim.tv_sec),
                            joinPeerText(style, "", item.names).substr(1),
                            S_ISREG(item.st.st_mode) ? int64_t(item.st.st_size) : int64_t(0));
                });
                f.postText(listingEvent("file_dir", std::move(out).finish(), !isRemote));
            } catch (const std::exception &e) {
                f.post(jobError(id, e.what(), 0));
            }
        });
        return nullptr;
    });
}

// ---- removal, rename and new folders ------------------------------------------

// Runs a changing operation on the session's reader and answers job_done or
// job_error with the request's id.
void change(const Args &args, int32_t fileNum, std::function<void(FileSession &)> fn) {
    onReader(args, [id = int32_t(args.integer("actId")), fileNum, fn = std::move(fn)](FileSession &f) {
        try {
            fn(f);
            f.post({{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)}});
        } catch (const std::exception &e) {
            f.post(jobError(id, e.what(), fileNum));
        }
    });
}

void registerChanges() {
    registerHandler("session_remove_file", [](const Args &args) -> WireValue {
        const std::string path = args.text("path");
        const bool isRemote = args.flag("isRemote");
        change(args, int32_t(args.integer("fileNum")), [path, isRemote](FileSession &f) {
            Place place = placeOf(f, path, isRemote);
            if (place.name.empty()) throw FileError("Access denied");
            struct stat st {};
            if (::fstatat(place.parent.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno(errno);
            if (S_ISDIR(st.st_mode)) throwErrno(EISDIR);
            if (::unlinkat(place.parent.get(), place.name.c_str(), 0) != 0) throwErrno(errno);
        });
        return nullptr;
    });
    registerHandler("session_remove_all_empty_dirs", [](const Args &args) -> WireValue {
        const std::string path = args.text("path");
        const bool isRemote = args.flag("isRemote");
        change(args, 0, [path, isRemote](FileSession &f) {
            Place place = placeOf(f, path, isRemote);
            if (place.name.empty()) throw FileError("Access denied");
            UniqueFd dir = openDirBelow(place.parent.get(), {place.name}, false);
            removeEmptyFoldersBelow(dir.get());
            if (::unlinkat(place.parent.get(), place.name.c_str(), AT_REMOVEDIR) != 0) throwErrno(errno);
        });
        return nullptr;
    });
    registerHandler("session_rename_file", [](const Args &args) -> WireValue {
        const std::string path = args.text("path"), newName = args.text("newName");
        const bool isRemote = args.flag("isRemote");
        change(args, 0, [path, newName, isRemote](FileSession &f) {
            const PathStyle style = isRemote ? f.sandbox()->style() : PathStyle::Posix;
            if (!validPeerName(style, newName)) throw FileError("Invalid file name");
            Place place = placeOf(f, path, isRemote);
            if (place.name.empty()) throw FileError("Access denied");
            // Never over an existing item: a rename does not delete.
            if (::renameat2(place.parent.get(), place.name.c_str(), place.parent.get(), newName.c_str(),
                            RENAME_NOREPLACE) != 0)
                throwErrno(errno);
        });
        return nullptr;
    });
    registerHandler("session_create_dir", [](const Args &args) -> WireValue {
        const std::string path = args.text("path");
        const bool isRemote = args.flag("isRemote");
        change(args, 0, [path, isRemote](FileSession &f) {
            if (isRemote) {
                auto box = f.sandbox();
                PeerPath pp = parsePeerPath(box->style(), path);
                if (pp.driveList) throw FileError("Access denied");
                openDirBelow(box->rootFd(), pp.names, true);
                return;
            }
            if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) throw FileError("Invalid path");
            // "x/.." names a folder that is there already: nothing would be made.
            const std::string last = std::filesystem::path(path).filename().string();
            if (last == "." || last == "..") throw FileError("Invalid folder name");
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
            if (ec) throw FileError(ec.message());
        });
        return nullptr;
    });
}

// ---- jobs --------------------------------------------------------------------

std::shared_ptr<Job> jobOf(const Args &args) {
    auto job = std::make_shared<Job>();
    job->id = int32_t(args.integer("actId"));
    job->path = args.text("path");
    job->to = args.text("to");
    job->fileNum = int32_t(args.integer("fileNum"));
    job->includeHidden = args.flag("includeHidden");
    job->isRemote = args.flag("isRemote");
    return job;
}

void registerJobs() {
    registerHandler("session_send_files", [](const Args &args) -> WireValue {
        if (auto f = fileSessionOf(args)) f->send(jobOf(args));
        return nullptr;
    });
    registerHandler("session_add_job", [](const Args &args) -> WireValue {
        auto f = fileSessionOf(args);
        if (!f) return nullptr;
        auto job = jobOf(args);
        // The stored place of the same job lets its partial file be continued.
        if (auto record = recordOf(f->peerId())) {
            const std::string remote = job->isRemote ? job->path : job->to, local = job->isRemote ? job->to : job->path;
            const auto &r = *record;
            if (textOf(r, "remote") == remote && textOf(r, "to") == local &&
                r.value("is_remote", !job->isRemote) == job->isRemote) {
                ResumePoint point;
                point.file = r.value("file_num", job->fileNum);
                point.size = r.value("src_size", int64_t(-1));
                point.mtimeNs = r.value("src_mtime_ns", int64_t(0));
                if (point.file >= job->fileNum) job->resume = point;
            }
        }
        f->add(std::move(job));
        return nullptr;
    });
    registerHandler("session_resume_job", [](const Args &args) -> WireValue {
        auto f = fileSessionOf(args);
        const int32_t id = int32_t(args.integer("actId"));
        if (f && !f->resume(id)) f->post(jobError(id, "No such job", 0));
        return nullptr;
    });
    registerHandler("session_cancel_job", [](const Args &args) -> WireValue {
        if (auto f = fileSessionOf(args)) f->cancel(int32_t(args.integer("actId")));
        return nullptr;
    });
    registerHandler("session_set_confirm_override_file", [](const Args &args) -> WireValue {
        if (auto f = fileSessionOf(args))
            f->answer(int32_t(args.integer("actId")), int32_t(args.integer("fileNum")), args.flag("needOverride"),
                      args.flag("remember"));
        return nullptr;
    });
}

} // namespace

nlohmann::json fileTransferPlatformAdditions(const SimPeer &peer) {
    nlohmann::json additions = peer.platformAdditions;
    if (!additions.contains("brisel_desktop")) additions["brisel_desktop"] = peerDesktopText(peer);
    return additions;
}

void fileTransferConnected(const std::string &sessionId, const std::string &peerId) {
    // The peer's disk is there (seeded on the first connection) before the app looks at it.
    if (std::optional<SimPeer> peer = findSimPeer(peerId)) {
        try {
            Sandbox::forPeer(*peer);
        } catch (const std::exception &e) {
            coreLog("file transfer: the folder of peer " + peerId + " is not usable: " + e.what());
        }
    }
    // A session connected again offers what its lost connection stopped.
    std::shared_ptr<FileSession> again;
    {
        auto &all = fileSessions();
        std::lock_guard lk(all.mu);
        if (auto it = all.open.find(sessionId); it != all.open.end()) again = it->second;
    }
    if (again) again->reconnected();
    auto record = recordOf(peerId);
    // A job that is still at work, or stopped and held for a resume, is no
    // leftover of an earlier session.
    if (!record || recordInUse(textOf(*record, "token"))) return;
    // Offered once: a job the next connection did not take up is forgotten,
    // and so is the part of a file it had begun.
    if (record->value("offered", false)) {
        dropPartOf(*record, peerId);
        eraseRecord(peerId, textOf(*record, "token"));
        return;
    }
    (void)interruptedJobs().update([&](nlohmann::json &all) {
        if (all.contains(peerId)) all[peerId]["offered"] = true;
    });
    const ojson value{{"remote", textOf(*record, "remote")},
                      {"to", textOf(*record, "to")},
                      {"show_hidden", record->value("show_hidden", false)},
                      {"file_num", record->value("file_num", 0)},
                      {"is_remote", record->value("is_remote", false)},
                      {"auto_start", false}};
    if (auto s = findSession(sessionId)) s->postEvent({{"name", "load_last_job"}, {"value", dumpText(value)}});
}

void fileTransferLost(const std::string &sessionId, const std::string &reason) {
    std::shared_ptr<FileSession> f;
    {
        auto &all = fileSessions();
        std::lock_guard lk(all.mu);
        if (auto it = all.open.find(sessionId); it != all.open.end()) f = it->second;
    }
    if (f) f->connectionLost(reason);
}

void closeFileTransfer(const std::string &sessionId) {
    std::shared_ptr<FileSession> f;
    {
        auto &all = fileSessions();
        std::lock_guard lk(all.mu);
        auto it = all.open.find(sessionId);
        if (it == all.open.end()) return;
        f = std::move(it->second);
        all.open.erase(it);
    }
    f->close();
}

void registerFileTransferOperations() {
    registerReads();
    registerChanges();
    registerJobs();
}

} // namespace velmora::core
