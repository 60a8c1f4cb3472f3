/*
 * Applies the core's job events to the rows of transfers and deletions, and groups jobs that share
 * one overwrite answer. Adding a job draws an id and appends a row; later events find the row by
 * that id, change it and call notify so that observers redraw. Renames and new folders are
 * answered through a pending result instead, which changeAnswer stores and jobDone or jobError
 * takes out and completes. When a job ends or is cancelled its conflict mapping is dropped, and
 * the batch's last mapping takes the remembered answer with it.
 */
#include "models/job_controller.h"

#include "generated_bridge/velmora_impl.h"
#include "models/window_notices.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <climits>

namespace velmora {

namespace {

// Invalid UTF-8 is replaced rather than thrown on, so logging an event cannot itself fail on bad
// text, even from inside a catch block.
QString evtText(const EventMap &evt) {
    return QString::fromStdString(evt.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A decimal text (or number) as a 64-bit integer.
std::optional<qint64> eventInt64(const EventMap &evt, const char *key) {
    const auto text = eventText(evt, key);
    if (!text) return std::nullopt;
    bool ok = false;
    // Sizes need 64 bits; text that is no whole decimal number, or is out of range, clears ok and
    // counts as absent. " 42 " gives 42, "4.2" gives nothing.
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The text form of a field as a decimal integer.
std::optional<int> decimalId(const EventMap &evt, const char *key) {
    const auto text = eventText(evt, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const int v = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Accepts both separators, since the path may come from a peer on another system. "/a/b/" loses
// its trailing slash and gives "b"; "C:\" gives "C:"; a lone "/" is not chopped and gives an empty
// name.
QString lastComponent(const QString &path) {
    QString p = path;
    while (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\'))) p.chop(1);
    const qsizetype cut = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
    return cut < 0 ? p : p.mid(cut + 1);
}

// The reference points into obj, so obj must outlive it. A key that is present with a null value
// passes; callers test the type themselves.
const nlohmann::ordered_json &requiredKey(const nlohmann::ordered_json &obj, const char *key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw EventFieldError(std::string("missing \"") + key + "\"");
    return *it;
}

} // namespace

// ---- JobTable ----

qsizetype JobTable::indexOf(int id) const {
    auto it = firstRowOf_.find(id);
    return it == firstRowOf_.end() ? -1 : it->second;
}

// The pointer goes straight into the row list, so it is good only until rows are appended or
// removed. Don't keep it across a co_await or a notify.
JobProgress *JobTable::find(int id) {
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &rows_[i];
}

void JobTable::append(JobProgress row) {
    // Runs before the row is added, while size() is still the new row's index. emplace leaves an
    // existing entry alone, so with a duplicate id the first row stays the one found.
    firstRowOf_.emplace(row.id, rows_.size());
    rows_.append(std::move(row));
}

void JobTable::removeAt(qsizetype i) {
    rows_.removeAt(i);
    // Rows behind the removed one move down by one, and a later row with the same id may now be
    // the first, so the whole index is rebuilt.
    reindex();
}

void JobTable::reindex() {
    firstRowOf_.clear();
    // Walking upwards with emplace keeps the lowest index for a repeated id, the same rule append
    // follows.
    for (qsizetype i = 0; i < rows_.size(); ++i) firstRowOf_.emplace(rows_[i].id, i);
}

// ---- JobController ----

JobController::JobController(VelmoraImpl &core, JobID &jobID, std::function<QUuid()> getSessionID,
                             std::function<WindowNotices *()> getNotices, std::shared_ptr<UiClock> clock)
    : jobResultListener(clock), core_(core), jobID_(jobID), getSessionID_(std::move(getSessionID)),
      getNotices_(std::move(getNotices)), clock_(std::move(clock)), lastOneWayTipTime_(clock_->nowMs()) {}

// The id is copied out before the row is moved into the table, and observers are told only once
// the row can be found by it.
int JobController::addJob(JobType type, JobState state, const Entry &entry, bool isRemote, int fileCount) {
    JobProgress row;
    row.type = type;
    row.state = state;
    row.id = jobID_.next(core_);
    row.path = entry.path;
    row.jobName = lastComponent(entry.path);
    row.totalSize = entry.size;
    row.isRemote = isRemote;
    row.fileCount = fileCount;
    const int id = row.id;
    jobTable.append(std::move(row));
    jobTable.notify();
    return id;
}

int JobController::addTransferJob(const Entry &entry, bool isRemote) {
    // A file is one file from the start; a folder's count comes from the core.
    return addJob(JobType::transfer, JobState::inProgress, entry, isRemote, entry.isFile() ? 1 : 0);
}

int JobController::addDeleteFileJob(const Entry &entry, bool isRemote) {
    return addJob(JobType::deleteFile, JobState::none, entry, isRemote);
}

int JobController::addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount) {
    return addJob(JobType::deleteDir, JobState::none, entry, isRemote, fileCount);
}

void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
    JobProgress *row = jobTable.find(id);
    if (!row) return;
    // Without a state the row ends in error; with one, that state wins, but the "cancel" text is
    // set in both cases. A row left done with "cancel" is the mark by which jobError ignores a
    // late error.
    row->fileNumReported = true;
    if (fileNum) row->fileNum = *fileNum;
    row->err = QStringLiteral("cancel");
    row->state = JobState::error;
    if (state) row->state = *state;
    jobTable.notify();
}

QCoro::Task<void> JobController::cancelJob(int id) {
    // Dropped before the request goes out, so the mapping is gone even if the core call fails or
    // never answers.
    unregisterTransferConflictJob(id);
    const QUuid sid = sessionId();
    auto cancel = core_.sessionCancelJob(sid, id);
    co_await cancel;
}

void JobController::resumeJob(int id) {
    JobProgress *row = jobTable.find(id);
    if (!row) {
        qDebug().noquote() << QStringLiteral("jobId %1 is not exists").arg(id);
        return;
    }
    // The request runs detached and the row is shown in progress without waiting for the core. The
    // sample time is cleared because the last speed was measured before the stop; the next
    // progress event sets it again.
    runDetached(core_.sessionResumeJob(sessionId(), row->id, row->isRemote), QStringLiteral("sessionResumeJob: "));
    row->state = JobState::inProgress;
    row->speedSampledAt.reset();
    jobTable.notify();
}

void JobController::tryUpdateJobProgress(const EventMap &evt) {
    try {
        const auto id = decimalId(evt, "id");
        if (!id) throw EventFieldError("no job id");
        JobProgress *row = jobTable.find(*id);
        // Progress for a job without a row is ignored quietly. An unreadable id or a missing field
        // throws instead and ends in the log below, so a bad event never reaches the caller as an
        // exception.
        if (!row) return;
        const auto fileNum = decimalId(evt, "file_num");
        if (!fileNum) throw EventFieldError("no file number");
        row->fileNum = *fileNum;
        const auto speed = eventReal(evt, "speed");
        if (!speed) throw EventFieldError("no speed");
        row->speed = *speed;
        // The time is kept beside the speed so that the figure's age can be told; resumeJob and
        // clearTransferSpeeds clear only this time.
        row->speedSampledAt = clock_->nowMs();
        const auto finished = eventInt64(evt, "finished_size");
        if (!finished) throw EventFieldError("no finished size");
        row->finishedSize = *finished;
        row->fileNumReported = true;
        jobTable.notify();
    } catch (const std::exception &) {
        qDebug().noquote() << QStringLiteral("Failed to tryUpdateJobProgress, evt: ") + evtText(evt);
    }
}

JobController::~JobController() {
    // A rename or new folder the core has not answered when the session goes:
    // its waiter ends now rather than wait for an answer that cannot come.
    for (auto &[id, change] : pendingChanges_) change.complete(QStringLiteral("The connection closed"));
}

QCoro::Task<std::optional<QString>> JobController::changeAnswer(int id) {
    // The subscript creates the entry when the id is new. It must exist before the core can
    // answer, since jobDone and jobError look here first and otherwise treat the id as that of a
    // row.
    const PendingResult<std::optional<QString>> answer = pendingChanges_[id];
    return answer.wait();
}

QCoro::Task<bool> JobController::jobDone(EventMap evt) {
    // A waiting deletion step gets its result first, whether or not the id turns out to have a
    // row.
    if (jobResultListener.waiting()) jobResultListener.complete(evt);
    const int id = decimalId(evt, "id").value_or(-1);
    // extract takes the entry out of the map before it is completed, so code resumed by the answer
    // no longer finds it pending. An unreadable id became -1 above and simply matches no stored
    // change.
    if (auto change = pendingChanges_.extract(id)) {
        change.mapped().complete(std::nullopt);
        co_return true;
    }
    JobProgress *row = jobTable.find(id);
    if (!row) {
        unregisterTransferConflictJob(id);
        co_return true;
    }
    row->fileNumReported = true;
    switch (row->type) {
    case JobType::deleteFile:
        row->state = JobState::done;
        break;
    case JobType::deleteDir: {
        // A missing or null number counts as entry 0; one that is present but unreadable gives
        // none and leaves the row's position alone.
        std::optional<int> fileNum = 0;
        if (evt.contains("file_num") && !evt["file_num"].is_null()) fileNum = decimalId(evt, "file_num");
        if (fileNum) {
            // A late event of an earlier entry.
            if (*fileNum < row->fileNum) co_return true;
            row->fileNum = *fileNum;
            // Entries are numbered from 0. With a fileCount of 3, events 0 and 1 keep the job open
            // and 2 >= 2 ends it; with 0 or 1 entries, event 0 is already enough.
            if (*fileNum >= row->fileCount - 1) row->state = JobState::done;
        }
        break;
    }
    case JobType::transfer:
        row->fileNum = decimalId(evt, "file_num").value_or(0);
        row->speed = eventReal(evt, "speed").value_or(0);
        row->state = JobState::done;
        break;
    }
    // All that is needed from the row is copied before notify, because an observer may add or
    // remove rows and leave the pointer dangling.
    const bool isDeleteDir = row->type == JobType::deleteDir;
    const bool ended = row->state == JobState::done || row->state == JobState::error;
    const bool done = row->state == JobState::done;
    jobTable.notify();
    if (ended) unregisterTransferConflictJob(id);
    // A folder deletion asks for a new reading of the panes only when its last entry is done;
    // other kinds of job ask for it at once.
    co_return isDeleteDir ? done : true;
}

void JobController::jobError(const EventMap &evt) {
    const QString err = eventText(evt, "err").value_or(QStringLiteral("Unknown error"));
    const auto id = decimalId(evt, "id");
    if (!id) {
        qDebug().noquote() << QStringLiteral("Ignore job error with invalid id: ") + evtText(evt);
        return;
    }
    JobProgress *row = jobTable.find(*id);
    // A pending rename or new folder takes the error as its answer, and no row is touched for it.
    if (auto change = pendingChanges_.extract(*id)) {
        change.mapped().complete(err);
    } else if (!row) {
        unregisterTransferConflictJob(*id);
    } else if (row->state == JobState::done && row->err == QLatin1String("cancel")) {
        return; // the user cancelled it
    } else {
        // Insists on a text field: a missing or non-text number throws to the caller, while text
        // that is no integer gives none and keeps the row's old number.
        const auto fileNumText = [&]() -> std::optional<int> {
            auto it = evt.find("file_num");
            if (it == evt.end() || !it->is_string()) throw EventFieldError("job_error without a \"file_num\" text");
            return decimalId(evt, "file_num");
        };
        row->state = JobState::error;
        row->err = err;
        row->fileNumReported = true;
        switch (row->type) {
        case JobType::transfer:
            if (auto f = fileNumText()) row->fileNum = *f;
            // A skipped file is no failure: the row counts as done, and its finished size is
            // raised to the total so that progress reads as complete. The err text stays
            // "skipped".
            if (err == QLatin1String("skipped")) {
                row->state = JobState::done;
                row->finishedSize = row->totalSize;
            }
            break;
        case JobType::deleteDir:
            // Hands the error event over as the step's result, so the waiter learns of the failure
            // now instead of running into the time-out.
            if (jobResultListener.waiting()) jobResultListener.complete(evt);
            if (auto f = fileNumText()) row->fileNum = *f;
            break;
        case JobType::deleteFile:
            if (jobResultListener.waiting()) jobResultListener.complete(evt);
            break;
        }
        const bool ended = row->state == JobState::done || row->state == JobState::error;
        jobTable.notify();
        if (ended) unregisterTransferConflictJob(*id);
    }
    // Shows this tip at most once in about three seconds: with the last one at 10000 ms, an error
    // at 12500 is passed over and one at 13001 is shown. The time starts at construction, and
    // moves on only when there is a window to show the tip.
    if (err == QLatin1String("one-way-file-transfer-tip") && clock_->nowMs() - lastOneWayTipTime_ > 3000) {
        if (WindowNotices *notices = getNotices_ ? getNotices_() : nullptr) {
            lastOneWayTipTime_ = clock_->nowMs();
            notices->msgBox(sessionId().toString(QUuid::WithoutBraces), QStringLiteral("custom-nocancel"),
                            QStringLiteral("Error"), err, QString());
        }
    }
    qDebug().noquote() << QStringLiteral("jobError ") + evtText(evt);
}

void JobController::updateFolderFiles(const EventMap &evt) {
    const auto info = eventJson(evt, "info");
    if (!info || !info->is_object()) throw EventFieldError("update_folder_files without an \"info\" object");
    const auto &id = requiredKey(*info, "id");
    const auto &count = requiredKey(*info, "num_entries");
    const auto &total = requiredKey(*info, "total_size");
    // Checked together before the row is touched, so a malformed event changes nothing and throws
    // to the caller. The total may be any JSON number, hence the reading through a double below,
    // exact up to 2^53.
    if (!id.is_number_integer() || !count.is_number_integer() || !total.is_number())
        throw EventFieldError("update_folder_files with a value of another type");
    if (JobProgress *row = jobTable.find(id.get<int>())) {
        row->fileCount = count.get<int>();
        row->totalSize = qint64(total.get<double>());
        jobTable.notify();
    }
    qDebug().noquote() << QStringLiteral("update folder files: ") +
                              QString::fromStdString(
                                  info->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QCoro::Task<void> JobController::loadLastJob(EventMap evt) {
    qDebug().noquote() << QStringLiteral("load last job: ") + evtText(evt);
    const auto value = eventJson(evt, "value");
    if (!value || !value->is_object()) throw EventFieldError("load_last_job without a \"value\" object");
    const auto &remote = requiredKey(*value, "remote");
    const auto &to = requiredKey(*value, "to");
    const auto &showHidden = requiredKey(*value, "show_hidden");
    const auto &fileNum = requiredKey(*value, "file_num");
    const auto &isRemote = requiredKey(*value, "is_remote");
    // The types are tested before any get, and before an id is drawn or a row made, so a bad offer
    // leaves no trace in the table.
    if (!remote.is_string() || !to.is_string() || !showHidden.is_boolean() || !fileNum.is_number_integer() ||
        !isRemote.is_boolean())
        throw EventFieldError("load_last_job with a value of another type");
    const QString remotePath = QString::fromStdString(remote.get<std::string>());
    const QString localPath = QString::fromStdString(to.get<std::string>());
    const bool fromPeer = isRemote.get<bool>();
    const int startFile = fileNum.get<int>();
    const bool hidden = showHidden.get<bool>();
    const auto autoStartIt = value->find("auto_start");
    const auto idIt = value->find("id");
    // The range is tested on the 64-bit value, so a negative or oversized id is dropped instead of
    // being wrapped into some other job's id.
    const std::optional<int> offeredId = idIt != value->end() && idIt->is_number_integer() &&
                                                 idIt->get<long long>() >= 0 && idIt->get<long long>() <= INT_MAX
                                             ? std::optional<int>(idIt->get<int>())
                                             : std::nullopt;
    // Starting by itself needs the core's own id, so without a usable one the job is offered as a
    // paused row instead.
    const bool autoStart =
        autoStartIt != value->end() && autoStartIt->is_boolean() && autoStartIt->get<bool>() && offeredId;
    // A job this window still shows (stopped by a lost connection) is offered
    // on its own card, under its own id, with the error that stopped it.
    JobProgress *shown = !autoStart && offeredId ? jobTable.find(*offeredId) : nullptr;
    // With id 7 and auto_start, 7 is used and no row is made here. Without auto_start, an existing
    // row 7 is set to paused; if there is none, a fresh id gets a new paused row.
    const int id = autoStart || shown ? *offeredId : jobID_.next(core_);
    const QString source = fromPeer ? remotePath : localPath;
    const QString target = fromPeer ? localPath : remotePath;
    if (shown) {
        shown->state = JobState::paused;
        shown->fileNum = startFile;
        jobTable.notify();
    } else if (!autoStart) {
        JobProgress row;
        row.type = JobType::transfer;
        row.state = JobState::paused;
        row.id = id;
        row.isRemote = fromPeer;
        row.fileNum = startFile;
        row.path = source;
        row.jobName = lastComponent(source);
        jobTable.append(std::move(row));
        jobTable.notify();
    }
    // A batch of its own, so an answer remembered for this job cannot spill over to others.
    registerTransferConflictBatch({id});
    // The controller may be destroyed while the core is answering. The guard is tested before
    // core_ is used again; the id, session and paths live in the coroutine itself.
    QPointer<JobController> guard(this);
    const QUuid sid = sessionId();
    auto add = core_.sessionAddJob(sid, id, source, target, startFile, hidden, fromPeer);
    co_await add;
    // A job that does not start by itself stays paused here until resumeJob is called.
    if (!guard || !autoStart) co_return;
    auto resume = core_.sessionResumeJob(sid, id, fromPeer);
    co_await resume;
}

void JobController::clearTransferSpeeds() {
    // Only the sample times are cleared, and observers are not told; a caller that wants a redraw
    // calls notify.
    for (qsizetype i = 0; i < jobTable.size(); ++i) jobTable.at(i).speedSampledAt.reset();
}

// ---- conflict batches ----

qsizetype JobController::batchIndexOf(int id) const {
    for (size_t i = 0; i < batchOfJob_.size(); ++i)
        if (batchOfJob_[i].first == id) return qsizetype(i);
    return -1;
}

void JobController::registerTransferConflictBatch(const QList<int> &jobIds) {
    if (jobIds.isEmpty()) return;
    // Batch ids only grow, so an old id can never come to mean a newer batch. A job has at most
    // one mapping: after {4, 5} is registered as batch 1, registering {5, 6} moves 5 to batch 2.
    const int batch = nextBatchId_++;
    for (int id : jobIds) {
        const qsizetype i = batchIndexOf(id);
        if (i >= 0) batchOfJob_[size_t(i)].second = batch;
        else batchOfJob_.emplace_back(id, batch);
    }
}

void JobController::unmapAt(qsizetype i) {
    // Read before the erase, which removes the pair it comes from. The index must be valid;
    // unregisterTransferConflictJob checks it.
    const int batch = batchOfJob_[size_t(i)].second;
    batchOfJob_.erase(batchOfJob_.begin() + i);
    const bool batchLeft =
        std::any_of(batchOfJob_.begin(), batchOfJob_.end(), [&](const auto &p) { return p.second == batch; });
    if (!batchLeft && rememberedBatchId_ == batch) {
        rememberedBatchId_.reset();
        rememberedOverrideConfirm_.reset();
    }
}

void JobController::unregisterTransferConflictJob(int id) {
    const qsizetype i = batchIndexOf(id);
    if (i >= 0) unmapAt(i);
}

std::optional<int> JobController::transferConflictBatchId(int id) const {
    const qsizetype i = batchIndexOf(id);
    if (i < 0) return std::nullopt;
    return batchOfJob_[size_t(i)].second;
}

void JobController::rememberTransferConflictBatch(int id, std::optional<bool> answer) {
    // Only one batch is remembered at a time, so a new answer replaces the former one. For a job
    // without a batch the remembered id becomes empty and the answer is never handed out.
    rememberedBatchId_ = transferConflictBatchId(id);
    rememberedOverrideConfirm_ = answer;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const {
    // The first test matters because two empty optionals compare equal: without it, a job outside
    // any batch would match when no batch is remembered.
    if (batchId && batchId == rememberedBatchId_) return rememberedOverrideConfirm_;
    return std::nullopt;
}

QCoro::Task<void> JobController::cancelTransferConflictBatch(int id) {
    QList<int> ids;
    if (const auto batch = transferConflictBatchId(id)) {
        // The ids are gathered first, since unregistering erases from the very list walked here. A
        // job without a batch is cancelled alone.
        for (const auto &[job, b] : batchOfJob_)
            if (b == *batch) ids.append(job);
        for (int job : ids) unregisterTransferConflictJob(job);
    } else {
        ids.append(id);
    }
    for (int job : ids) {
        JobProgress *row = jobTable.find(job);
        // A finished row keeps its result, though the core is still asked to cancel its id below.
        // The rows are marked before the first wait, so the whole batch shows as stopped at once.
        if (!row || row->state == JobState::done) continue;
        row->state = JobState::done;
        row->err = QStringLiteral("cancel");
        row->fileNumReported = true;
    }
    jobTable.notify();
    QPointer<JobController> guard(this);
    const QUuid sid = sessionId();
    for (int job : ids) {
        // Caught for each job, so that one failed request does not keep the rest of the batch
        // running.
        try {
            auto cancel = core_.sessionCancelJob(sid, job);
            co_await cancel;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: ").arg(job) +
                                      QString::fromUtf8(e.what());
        }
        if (!guard) co_return;
    }
}

} // namespace velmora
