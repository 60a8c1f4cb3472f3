// The job list of one file-transfer session: a row per transfer and per
// deletion started from this window, the core's job events applied to them,
// resume and cancel, and the conflict batches that let one overwrite answer
// cover several jobs.
#pragma once

#include "models/event_fields.h"
#include "models/file_records.h"
#include "models/pending_result.h"
#include "platform/clock.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora {

class WindowNotices;
class VelmoraImpl;

// The rows, in the order they were added, found by job id through an index
// (a folder selected whole makes as many rows as it has entries).
class JobTable : public QObject {
    Q_OBJECT
public:
    qsizetype size() const { return rows_.size(); }
    bool empty() const { return rows_.isEmpty(); }
    JobProgress &at(qsizetype i) { return rows_[i]; }
    const JobProgress &at(qsizetype i) const { return rows_[i]; }
    const QList<JobProgress> &rows() const { return rows_; }
    // The index of the first row with the id, or -1.
    qsizetype indexOf(int id) const;
    JobProgress *find(int id);

    void append(JobProgress row);
    void removeAt(qsizetype i);
    // Tells the observers that rows changed.
    void notify() { emit changed(); }

signals:
    void changed();

private:
    void reindex();
    QList<JobProgress> rows_;
    std::unordered_map<int, qsizetype> firstRowOf_;
};

// Waits for the next result (of one deletion step at a time).
template <typename T> class JobResultListener {
public:
    explicit JobResultListener(std::shared_ptr<UiClock> clock, int timeoutSeconds = 5)
        : clock_(std::move(clock)), timeoutSeconds_(timeoutSeconds) {}

    int timeoutSeconds() const { return timeoutSeconds_; }
    bool waiting() const { return completer_.has_value(); }

    // The next result; fails with "Time out" after the time-out, and at once
    // with "Already start listen" while another wait is pending.
    QCoro::Task<T> start() {
        if (completer_) return failed("Already start listen");
        completer_.emplace();
        const PendingResult<T> wait = *completer_;
        timer_ = clock_->createTimer(true);
        timer_->onTimeout = [this] {
            if (!completer_) return;
            auto pending = std::move(*completer_);
            completer_.reset();
            pending.fail("Time out");
        };
        timer_->start(timeoutSeconds_ * 1000);
        return wait.wait();
    }

    void complete(T result) {
        if (!completer_) return;
        if (timer_) timer_->stop();
        auto pending = std::move(*completer_);
        completer_.reset();
        pending.complete(std::move(result));
    }

private:
    static QCoro::Task<T> failed(std::string text) {
        throw std::runtime_error(text);
        co_return T{};
    }

    std::shared_ptr<UiClock> clock_;
    int timeoutSeconds_;
    std::optional<PendingResult<T>> completer_;
    std::unique_ptr<UiTimer> timer_;
};

class JobController : public QObject {
    Q_OBJECT
public:
    JobController(VelmoraImpl &core, JobID &jobID, std::function<QUuid()> getSessionID,
                  std::function<WindowNotices *()> getNotices, std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~JobController() override;

    QUuid sessionId() const { return getSessionID_(); }
    JobTable jobTable;
    JobResultListener<EventMap> jobResultListener;

    // ---- rows ----
    int getJob(int id) const { return int(jobTable.indexOf(id)); }
    int addTransferJob(const Entry &entry, bool isRemote);
    int addDeleteFileJob(const Entry &entry, bool isRemote);
    int addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount);
    void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt,
                         std::optional<JobState> state = std::nullopt);
    QCoro::Task<void> cancelJob(int id);
    void resumeJob(int id);

    // ---- the core's events ----
    void tryUpdateJobProgress(const EventMap &evt);
    // True asks the caller to read both panes again.
    QCoro::Task<bool> jobDone(EventMap evt);
    void jobError(const EventMap &evt);
    void updateFolderFiles(const EventMap &evt);
    QCoro::Task<void> loadLastJob(EventMap evt);
    void clearTransferSpeeds();

    // ---- renames and new folders ----
    // The core's answer to the change with this id: its error, or none once
    // done. Asked before the change is sent.
    QCoro::Task<std::optional<QString>> changeAnswer(int id);

    // ---- conflict batches ----
    void registerTransferConflictBatch(const QList<int> &jobIds);
    void unregisterTransferConflictJob(int id);
    bool hasTransferConflictJob(int id) const { return batchIndexOf(id) >= 0; }
    std::optional<int> transferConflictBatchId(int id) const;
    void rememberTransferConflictBatch(int id, std::optional<bool> answer);
    std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batchId) const;
    QCoro::Task<void> cancelTransferConflictBatch(int id);
    std::optional<int> rememberedBatchId() const { return rememberedBatchId_; }

private:
    int addJob(JobType type, JobState state, const Entry &entry, bool isRemote, int fileCount = 0);
    qsizetype batchIndexOf(int id) const;
    // Drops the mapping at i; clears the remembered answer with its batch's last job.
    void unmapAt(qsizetype i);

    VelmoraImpl &core_;
    JobID &jobID_;
    std::function<QUuid()> getSessionID_;
    std::function<WindowNotices *()> getNotices_;
    std::shared_ptr<UiClock> clock_;
    int nextBatchId_ = 1;
    std::vector<std::pair<int, int>> batchOfJob_; // (job id, batch id), insertion-ordered
    std::optional<int> rememberedBatchId_;
    std::optional<bool> rememberedOverrideConfirm_;
    qint64 lastOneWayTipTime_;
    std::unordered_map<int, PendingResult<std::optional<QString>>> pendingChanges_;
};

} // namespace velmora
