/*
 * Obtains folder listings and pairs the core's later answers with the callers waiting for them. A
 * plain local read gets its text from the call itself, while the other reads that rely on a later
 * answer register a wait with a timer before sending their request. The wait is found again by
 * path or by job id when an answer or error arrives. Answers, errors and timeouts take the wait
 * out of its table before settling it, so a late second answer finds nothing to complete. Remote
 * listings of the same path can be shared, and a change of session cancels them.
 */
#include "models/file_fetcher.h"

#include "generated_bridge/velmora_impl.h"
#include "models/file_listing_reader.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QPointer>

namespace velmora {

namespace {

const char *kSessionChanged = "Remote directory read cancelled because the session changed";

nlohmann::json parseListingText(const QString &text) { return parseJsonInput<nlohmann::json>(text.toStdString()); }

FileDirectory listingOfText(const QString &text) {
    // The view below points into this array, so it has to live until the reading is done.
    const QByteArray utf8 = text.toUtf8();
    return readListingText(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QList<FileDirectory> listingsOf(const nlohmann::json &list) {
    if (!list.is_array()) throw FileRecordError("the empty folders are not a list");
    QList<FileDirectory> out;
    for (const auto &item : list) out.append(FileDirectory::fromJson(item));
    return out;
}

// Forgets a wait whose request failed (its caller gets the request's error).
template <typename Map, typename Key> void dropWait(Map &waits, const Key &key) {
    auto it = waits.find(key);
    // The wait may be gone already, through a timeout or an early answer; then there is nothing to
    // stop.
    if (it == waits.end()) return;
    it->second->timer->stop();
    waits.erase(it);
}

} // namespace

FileFetcher::FileFetcher(VelmoraImpl &core, std::function<QUuid()> getSessionID, std::shared_ptr<UiClock> clock,
                         FetcherTimeouts timeouts)
    : core_(core), getSessionID_(std::move(getSessionID)), clock_(std::move(clock)), timeouts_(timeouts) {}

FileFetcher::~FileFetcher() {
    // Nobody will answer the reads still waiting.
    for (auto &[path, task] : remoteReads_) {
        task->completer.fail(kSessionChanged);
        // Reads queued behind this one wait on finished rather than on the completer, so both must
        // be settled or they would hang.
        task->finished.complete(true);
    }
    for (auto &[path, wait] : emptyDirReads_) wait->result.fail("Failed to read empty dirs, closed");
    for (auto &[id, wait] : recursiveReads_) wait->result.fail("Failed to read dir, closed");
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
    if (!isLocal) {
        auto remote = fetchRemote(std::move(path), showHidden);
        FileDirectory listing = co_await remote;
        co_return listing;
    }
    const QUuid sid = sessionId();
    auto read = core_.sessionReadLocalDirSync(sid, path, showHidden);
    const QString text = co_await read;
    co_return listingOfText(text);
}

// At most one read is pending per path, since registerReadTask refuses a second. The empty path is
// a valid key of its own.
std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::remoteTask(const QString &path) const {
    for (const auto &[p, task] : remoteReads_)
        if (p == path) return task;
    return nullptr;
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerReadTask(const QString &path, bool showHidden) {
    if (remoteTask(path)) throw FileReadError("Failed to registerReadTask, already have same read job");
    auto task = std::make_shared<RemoteReadTask>();
    task->showHidden = showHidden;
    task->timer = clock_->createTimer(true);
    // The task owns the timer and the timer owns this callback, so a shared pointer here would
    // keep the task alive in a circle.
    std::weak_ptr<RemoteReadTask> weak = task;
    QPointer<FileFetcher> self(this);
    task->timer->onTimeout = [self, weak, path] {
        auto t = weak.lock();
        // A task that has left the table was settled elsewhere; removeTask then returns false and
        // the timeout does nothing.
        if (self && t && self->removeTask(path, t)) t->completer.fail("Failed to read dir, timeout");
    };
    remoteReads_.emplace_back(path, task);
    task->timer->start(timeouts_.remoteReadMs);
    return task;
}

// Decides who may settle a read: just the caller that gets true completes or fails the completer.
// The task is compared as well as the path, because a newer read may have taken the same path. The
// arguments must not refer to the table's own element, which is destroyed before they are last
// used.
bool FileFetcher::removeTask(const QString &path, const std::shared_ptr<RemoteReadTask> &task) {
    for (auto it = remoteReads_.begin(); it != remoteReads_.end(); ++it) {
        if (it->first != path) continue;
        if (it->second != task) return false;
        remoteReads_.erase(it);
        task->timer->stop();
        task->finished.complete(true);
        return true;
    }
    return false;
}

QCoro::Task<FileDirectory> FileFetcher::fetchRemote(QString path, bool showHidden) {
    QPointer<FileFetcher> guard(this);
    // Taken before the first suspension, to notice later that beginRemoteSession ran in between.
    const int generation = generation_;
    // Starts a read, shares a matching one, or waits for a differing one and looks again. Looking
    // again is needed because several callers can wake together: if two wait to read "/x" with
    // hidden items, the first registers the read and the second then finds and shares it.
    for (;;) {
        std::shared_ptr<RemoteReadTask> task = remoteTask(path);
        if (!task) {
            task = registerReadTask(path, showHidden);
            const PendingResult<FileDirectory> answer = task->completer;
            try {
                const QUuid sid = sessionId();
                auto request = core_.sessionReadRemoteDir(sid, path, showHidden);
                co_await request;
            } catch (...) {
                // The error goes through the completer rather than being rethrown, so that callers
                // sharing this read receive it too. If the read was settled meanwhile, that
                // outcome stands.
                if (guard && removeTask(path, task)) task->completer.fail(std::current_exception());
            }
            auto waited = answer.wait();
            FileDirectory listing = co_await waited;
            co_return listing;
        }
        if (task->showHidden == showHidden) {
            auto shared = task->completer.wait();
            FileDirectory listing = co_await shared;
            co_return listing;
        }
        // Another read of the path with the other choice of hidden items is
        // pending: this one goes after it.
        auto ended = task->finished.wait();
        co_await ended;
        // A new session ends the queued read here instead of letting it start against the other
        // session.
        if (!guard || generation_ != generation) throw FileReadError(kSessionChanged);
    }
}

QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden) {
    const QUuid sid = sessionId();
    if (isLocal) {
        auto read = core_.sessionReadLocalEmptyDirsRecursiveSync(sid, path, showHidden);
        const QString text = co_await read;
        co_return listingsOf(parseListingText(text));
    }
    // Registered before the request: the answer may arrive before the call's own reply.
    const PendingResult<QList<FileDirectory>> wait = registerReadEmptyDirsTask(path);
    QPointer<FileFetcher> guard(this);
    try {
        auto request = core_.sessionReadRemoteEmptyDirsRecursiveSync(sid, path, showHidden);
        co_await request;
    } catch (...) {
        // No other caller can share this wait, because a duplicate path is refused, so it is
        // simply dropped and the request's own error goes to the caller.
        if (guard) dropWait(emptyDirReads_, path);
        throw;
    }
    auto waited = wait.wait();
    QList<FileDirectory> dirs = co_await waited;
    co_return dirs;
}

// Unlike fetchDirectory, this waits for a separate answer for local folders too. The answer is
// matched by job id in tryCompleteTask, so the id must not belong to another recursive read still
// pending.
QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal) {
    const QUuid sid = sessionId();
    const PendingResult<FileDirectory> wait = registerReadRecursiveTask(jobId);
    QPointer<FileFetcher> guard(this);
    try {
        auto request = core_.sessionReadDirToRemoveRecursive(sid, jobId, path, !isLocal, true);
        co_await request;
    } catch (...) {
        if (guard) dropWait(recursiveReads_, jobId);
        throw;
    }
    auto waited = wait.wait();
    FileDirectory listing = co_await waited;
    co_return listing;
}

PendingResult<QList<FileDirectory>> FileFetcher::registerReadEmptyDirsTask(const QString &path) {
    if (emptyDirReads_.count(path))
        throw FileReadError("Failed to registerReadEmptyDirsTask, already have same read job");
    auto wait = std::make_shared<Wait<QList<FileDirectory>>>();
    wait->timer = clock_->createTimer(true);
    std::weak_ptr<Wait<QList<FileDirectory>>> weak = wait;
    QPointer<FileFetcher> self(this);
    wait->timer->onTimeout = [self, weak, path] {
        auto w = weak.lock();
        if (!self || !w) return;
        auto it = self->emptyDirReads_.find(path);
        // The entry is erased just when it is still this wait; a later read may have registered
        // under the same path.
        if (it != self->emptyDirReads_.end() && it->second == w) self->emptyDirReads_.erase(it);
        w->result.fail("Failed to read empty dirs, timeout");
    };
    emptyDirReads_[path] = wait;
    wait->timer->start(timeouts_.emptyDirsMs);
    return wait->result;
}

PendingResult<FileDirectory> FileFetcher::registerReadRecursiveTask(int jobId) {
    if (recursiveReads_.count(jobId))
        throw FileReadError("Failed to registerRemoveTask, already have same ReadRecursive job");
    auto wait = std::make_shared<Wait<FileDirectory>>();
    wait->timer = clock_->createTimer(true);
    std::weak_ptr<Wait<FileDirectory>> weak = wait;
    QPointer<FileFetcher> self(this);
    // Failing the result makes the waiting fetchDirectoryRecursiveToRemove throw, which
    // removeEntry shows to the user as the reason nothing was deleted.
    wait->timer->onTimeout = [self, weak, jobId] {
        auto w = weak.lock();
        if (!self || !w) return;
        auto it = self->recursiveReads_.find(jobId);
        if (it != self->recursiveReads_.end() && it->second == w) self->recursiveReads_.erase(it);
        w->result.fail("Failed to read dir, timeout");
    };
    recursiveReads_[jobId] = wait;
    wait->timer->start(timeouts_.recursiveMs);
    return wait->result;
}

void FileFetcher::beginRemoteSession() {
    // Raised before the reads are cancelled, because removeTask wakes the reads queued behind them
    // and those compare the generation.
    ++generation_;
    // Works on a copy, since removeTask erases from the table being walked. The copy also keeps
    // each task alive until its completer has failed. Waits for empty folders and recursive reads
    // are left alone.
    const auto snapshot = remoteReads_;
    for (const auto &[path, task] : snapshot)
        if (removeTask(path, task)) task->completer.fail(kSessionChanged);
}

bool FileFetcher::hasPendingRemoteRead(const QString &path) const { return remoteTask(path) != nullptr; }

// A read of the empty path is answered with the real folder, so its key never matches. With just
// "" pending, an answer for "/home/u" is taken for it; with a second read pending the match would
// be a guess and is refused. With no reads pending this is true as well.
bool FileFetcher::isLikelyRemoteHomeResponse(const QString &path) const {
    if (remoteReads_.empty()) return true;
    return remoteReads_.size() == 1 && remoteReads_.front().first.isEmpty() && !remoteTask(path);
}

void FileFetcher::tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal) {
    if (!value || !isLocal) return;
    try {
        FileDirectory listing = listingOfText(*value);
        // An id of 1 or more selects a recursive read by that id, whether local or remote. Other
        // listings are matched by path and must be marked as remote. An answer nobody waits for is
        // dropped.
        if (listing.id >= 1) {
            auto it = recursiveReads_.find(listing.id);
            if (it == recursiveReads_.end()) return;
            auto wait = it->second;
            recursiveReads_.erase(it);
            wait->timer->stop();
            wait->result.complete(std::move(listing));
            return;
        }
        if (*isLocal != QLatin1String("false") || listing.path.isEmpty()) return;
        QString key = listing.path;
        auto task = remoteTask(key);
        if (!task && isLikelyRemoteHomeResponse(listing.path)) {
            key = QString();
            task = remoteTask(key);
        }
        // The key is the one the task was registered under, which for a home answer is the empty
        // path and not the path in the listing.
        if (task && removeTask(key, task)) task->completer.complete(std::move(listing));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("tryCompleteJob err: ") + QString::fromUtf8(e.what());
    }
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal) {
    if (!value || !isLocal) return;
    try {
        // The answer is checked in full before the wait is looked up. A malformed one is just
        // logged, and the wait stays until a good answer or its timeout.
        const nlohmann::json answer = parseListingText(*value);
        if (!answer.is_object() || !answer.contains("path") || !answer["path"].is_string())
            throw FileRecordError("the empty folders carry no path");
        const QString path = QString::fromStdString(answer["path"].get<std::string>());
        if (!answer.contains("empty_dirs")) throw FileRecordError("missing \"empty_dirs\"");
        QList<FileDirectory> dirs = listingsOf(answer["empty_dirs"]);
        auto it = emptyDirReads_.find(path);
        if (it == emptyDirReads_.end()) return;
        auto wait = it->second;
        emptyDirReads_.erase(it);
        wait->timer->stop();
        wait->result.complete(std::move(dirs));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("tryCompleteJob err: ") + QString::fromUtf8(e.what());
    }
}

// The error names no path, so it can be assigned only when exactly one remote read is pending.
// With none or several it returns false and leaves the reads untouched.
bool FileFetcher::tryCompleteRemoteTaskWithError(const QString &err) {
    if (remoteReads_.size() != 1) return false;
    // Copied out of the table, because removeTask destroys the element while still using both
    // values.
    const auto [path, task] = remoteReads_.front();
    if (!removeTask(path, task)) return false;
    task->completer.fail(err.toStdString());
    return true;
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int jobId, const QString &err) {
    auto it = recursiveReads_.find(jobId);
    if (it == recursiveReads_.end()) return;
    // Holding the wait keeps it alive past the erase, so its timer can be stopped and its result
    // failed.
    auto wait = it->second;
    recursiveReads_.erase(it);
    wait->timer->stop();
    wait->result.fail(err.toStdString());
}

} // namespace velmora
