/*
 * Joins the two panes of one file-transfer session, the local one and the peer's, to the session's
 * events. registerEvents() routes answers to directory reads to the shared fileFetcher and job
 * events to jobController, while overwrite questions are queued in evtLoop. overrideFileConfirm()
 * settles such a question, by a dialog if needed, and passes the choice to the core or cancels the
 * batch. The model may be destroyed while a coroutine waits, which is why the coroutines hold a
 * QPointer to it.
 */
#include "models/file_model.h"

#include "generated_bridge/velmora_impl.h"
#include "models/file_dialog_host.h"
#include "models/model.h"
#include "models/session_events.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>

#include <stdexcept>

namespace velmora {

namespace {

// Looks the id up at each call and throws once the session object is gone, so callers never get a
// stale id. noticesOf() below answers null in that case instead.
std::function<QUuid()> sessionIdOf(QPointer<FFI> bundle) {
    return [bundle]() -> QUuid {
        if (!bundle) throw std::runtime_error("the session of the file model is gone");
        return bundle->sessionId();
    };
}

std::function<WindowNotices *()> noticesOf(QPointer<FFI> bundle) {
    return [bundle]() -> WindowNotices * { return bundle ? bundle->notices() : nullptr; };
}

// For log lines only. Bytes that are not valid UTF-8 are replaced, because dump() would otherwise
// throw on them.
QString evtText(const EventMap &evt) {
    return QString::fromStdString(evt.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

// Each pane reads the other's folder through a lambda, not a value, because the folder changes and
// remoteController does not exist yet while localController is built. These lambdas must not be
// called during construction. Both panes share one fetcher and one job controller.
FileModel::FileModel(FFI &parent)
    : fileFetcher(parent.impl(), sessionIdOf(&parent)),
      jobController(parent.impl(), JobID::of(parent.instance()), sessionIdOf(&parent), noticesOf(&parent)),
      localController(
          parent.impl(), JobID::of(parent.instance()), fileFetcher, [this] { return remoteController.directoryData(); },
          sessionIdOf(&parent), true, jobController, &parent),
      remoteController(
          parent.impl(), JobID::of(parent.instance()), fileFetcher, [this] { return localController.directoryData(); },
          sessionIdOf(&parent), false, jobController, &parent),
      core_(parent.impl()), parent_(&parent) {}

FileModel::~FileModel() = default;

QUuid FileModel::sessionId() const { return sessionIdOf(parent_)(); }

// The handlers capture this without a guard, so they may run only while the model lives.
void FileModel::registerEvents(SessionEvents &events) {
    auto files = events.registrar(QStringLiteral("file"));
    files.on("connection_ready", [this](const SessionEvent &) {
        if (parent_ && parent_->connType() == ConnType::fileTransfer) jobController.clearTransferSpeeds();
    });
    files.on("file_dir", [this](const SessionEvent &e) { receiveFileDir(e.evt); });
    files.on("empty_dirs", [this](const SessionEvent &e) { receiveEmptyDirs(e.evt); });
    files.on("job_progress", [this](const SessionEvent &e) { jobController.tryUpdateJobProgress(e.evt); });
    files.on("job_done", [this](const SessionEvent &e) { return onJobDone(e.evt); });
    files.on("job_error", [this](const SessionEvent &e) { handleJobError(e.evt); });
    files.on("load_last_job", [this](const SessionEvent &e) {
        runDetached(jobController.loadLastJob(e.evt), QStringLiteral("load_last_job: "));
    });
    files.on("update_folder_files", [this](const SessionEvent &e) { jobController.updateFolderFiles(e.evt); });
    files.on("override_file_confirm", [this](const SessionEvent &e) { postOverrideFileConfirm(e.evt); });
}

// Takes the event by value: a reference could dangle once the coroutine is suspended.
QCoro::Task<void> FileModel::onJobDone(EventMap evt) {
    QPointer<FileModel> guard(this);
    auto done = jobController.jobDone(std::move(evt));
    // The guard is tested after the wait, since the model may have gone meanwhile. The refresh
    // runs detached, so this task does not wait for two folder reads.
    if (co_await done && guard) runDetached(refreshAll(), QStringLiteral("refresh after job_done: "));
}

QCoro::Task<void> FileModel::onReady() {
    QPointer<FileModel> guard(this);
    // Comes before the panes get ready, so that reads left from the last connection are failed
    // before new ones start.
    fileFetcher.beginRemoteSession();
    auto loop = evtLoop.onReady();
    co_await loop;
    // One pane that cannot get ready (or keep its folder) does not hold up the other.
    for (FileController *pane : {&localController, &remoteController}) {
        try {
            auto ready = pane->onReady();
            co_await ready;
        } catch (const std::exception &e) {
            // pane points into the model, so the guard must be tested before the message below
            // reads it.
            if (!guard) co_return;
            qDebug().noquote() << QStringLiteral("Failed to get the %1 pane ready: ")
                                          .arg(pane->isLocal() ? QStringLiteral("local") : QStringLiteral("remote")) +
                                      QString::fromUtf8(e.what());
        }
        if (!guard) co_return;
    }
}

QCoro::Task<void> FileModel::close() {
    QPointer<FileModel> guard(this);
    auto loop = evtLoop.close();
    co_await loop;
    if (parent_) parent_->dismissAllDialogs();
    // The panes close one after the other; an error in the first is logged and the second still
    // gets its turn.
    for (FileController *pane : {&localController, &remoteController}) {
        try {
            auto closing = pane->close();
            co_await closing;
        } catch (const std::exception &e) {
            if (!guard) co_return;
            qDebug().noquote() << QStringLiteral("Failed to keep the %1 pane's folder: ")
                                          .arg(pane->isLocal() ? QStringLiteral("local") : QStringLiteral("remote")) +
                                      QString::fromUtf8(e.what());
        }
        if (!guard) co_return;
    }
}

// Refreshes one pane after the other. An error of the local one ends the task and goes to the
// caller.
QCoro::Task<void> FileModel::refreshAll() {
    QPointer<FileModel> guard(this);
    auto local = localController.refresh();
    co_await local;
    if (!guard) co_return;
    auto remote = remoteController.refresh();
    co_await remote;
}

void FileModel::receiveFileDir(const EventMap &evt) {
    // The remote pane takes in the listing while the read it answers is still pending;
    // tryCompleteTask() then ends that wait. An event without "is_local" does not reach the pane.
    if (eventText(evt, "is_local") == QStringLiteral("false")) remoteController.initDirAndHome(evt);
    fileFetcher.tryCompleteTask(eventText(evt, "value"), eventText(evt, "is_local"));
}

void FileModel::receiveEmptyDirs(const EventMap &evt) {
    fileFetcher.tryCompleteEmptyDirsTask(eventText(evt, "value"), eventText(evt, "is_local"));
}

void FileModel::handleJobError(const EventMap &evt) {
    bool ok = false;
    const int id = eventText(evt, "id").value_or(QString()).trimmed().toInt(&ok);
    if (ok) {
        const QString err = eventText(evt, "err").value_or(QStringLiteral("Unknown error"));
        // Id 0 stands for a plain directory read, which is not tied to a job; any other id names
        // the job of a recursive read. With an id that is no number no read is failed, but
        // jobController still gets the event.
        if (id == 0) fileFetcher.tryCompleteRemoteTaskWithError(err);
        else fileFetcher.tryCompleteRecursiveTaskWithError(id, err);
    }
    jobController.jobError(evt);
}

// ---- overwrite questions ----

void FileModel::postOverrideFileConfirm(const EventMap &evt) {
    const std::optional<int> id = conflictJobId(evt);
    if (id && jobController.hasTransferConflictJob(*id)) {
        evtLoop.pushEvent(std::make_shared<FileDialogEvent>(evt, QPointer<FileModel>(this)));
        return;
    }
    qDebug().noquote() << QStringLiteral("Ignore stale override confirm event: ") + evtText(evt);
}

// The answer has three states: true overwrites, false cancels the whole batch, and none leaves
// this file as it is. The dialog is shown only when no answer was given and skip is not set.
QCoro::Task<void> FileModel::overrideFileConfirm(EventMap evt, std::optional<bool> overrideConfirm, bool skip) {
    QPointer<FileModel> guard(this);
    const int id = conflictJobId(evt).value_or(0);
    if (id == 0 || !jobController.hasTransferConflictJob(id)) {
        qDebug().noquote() << QStringLiteral("Ignore override confirm for inactive job: ") + evtText(evt);
        co_return;
    }
    std::optional<bool> answer = overrideConfirm;
    if (!answer && !skip) {
        const QString title =
            parent_ ? parent_->uiServices().tr(QStringLiteral("Overwrite")) : QStringLiteral("Overwrite");
        auto asked = showFileConfirmDialog(title, eventTextOr(evt, "read_path"), true,
                                           eventTextOr(evt, "is_identical") == QLatin1String("true"));
        answer = co_await asked;
        if (!guard) co_return;
    }
    // Asked again because the job may have ended or been cancelled while the dialog was open.
    if (!jobController.hasTransferConflictJob(id)) {
        qDebug().noquote() << QStringLiteral("Ignore override confirm result for inactive job: ") + evtText(evt);
        co_return;
    }
    // An empty optional does not equal false, so "no answer" goes to the other branch and is sent
    // as needOverride = false.
    if (answer == false) {
        auto cancel = jobController.cancelTransferConflictBatch(id);
        co_await cancel;
        if (!guard) co_return;
    } else {
        const bool needOverride = answer == true;
        if (fileConfirmCheckboxRemember) {
            jobController.rememberTransferConflictBatch(id, answer);
            // A remembered "no answer" would look like a question not yet asked, so skip tells the
            // two apart: none sets it, true clears it.
            evtLoop.skip = !needOverride;
        }
        bool ok = false;
        const int fileNum = eventTextOr(evt, "file_num").trimmed().toInt(&ok);
        // The remember flag still holds the last dialog's value when no dialog was shown for this
        // file. A file number that cannot be read is sent as 0.
        auto send = core_.sessionSetConfirmOverrideFile(sessionId(), id, ok ? fileNum : 0, needOverride,
                                                        fileConfirmCheckboxRemember,
                                                        eventTextOr(evt, "is_upload") == QLatin1String("true"));
        co_await send;
        if (!guard) co_return;
    }
    if (fileConfirmCheckboxRemember) evtLoop.overrideConfirm = answer;
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                                  bool isIdentical) {
    // Every question starts unticked, so an earlier "remember" does not carry over into a new
    // dialog.
    fileConfirmCheckboxRemember = false;
    if (!parent_) co_return std::nullopt;
    QPointer<FileModel> self(this);
    ConfirmDialogOptions options;
    options.title = title;
    options.content = content;
    options.showCheckbox = showCheckbox;
    options.checkboxValue = fileConfirmCheckboxRemember;
    // Guarded, as the dialog may call back after the model is gone.
    options.onCheckbox = [self](bool on) {
        if (self) self->fileConfirmCheckboxRemember = on;
    };
    auto shown = parent_->instance().fileDialogs().askOverwrite(*parent_, std::move(options), isIdentical);
    const std::optional<bool> answer = co_await shown;
    co_return answer;
}

} // namespace velmora
