// Deleting and renaming the items of a pane: the actions that ask the user.
#include "models/file_controller.h"

#include "generated_bridge/velmora_impl.h"
#include "models/file_dialog_host.h"
#include "models/model.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>

namespace velmora {

namespace {

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The folder itself or an item below it, in the pane's path style.
bool isSameOrBelow(const QString &path, const QString &folder, bool isWindows) {
    // Trailing separators go first, so that "/a/b/" and "/a/b" count as the same folder. A lone
    // "/" stays, because the loop stops at one character.
    QString f = folder;
    while (f.size() > 1 && (f.endsWith(u'/') || (isWindows && f.endsWith(u'\\')))) f.chop(1);
    const Qt::CaseSensitivity cs = isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (path.compare(f, cs) == 0) return true;
    if (!path.startsWith(f, cs)) return false;
    if (f.endsWith(u'/') || (isWindows && f.endsWith(u'\\'))) return true; // a root
    // The path is longer than the folder here, so this index exists. The separator check keeps
    // siblings apart: for the folder "/a/b", "/a/b/c" lies below it while "/a/bc" does not.
    const QChar next = path[f.size()];
    return next == u'/' || (isWindows && next == u'\\');
}

} // namespace

// Gives no answer when there is no parent to ask through. Callers compare the result with true, so
// a missing or dismissed answer counts as a refusal. The tick box writes straight into
// removeCheckboxRemember, which removeEntry reads after the answer and which presets the box of
// the next question.
QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox) {
    if (!parent_) co_return std::nullopt;
    QPointer<FileController> self(this);
    ConfirmDialogOptions options;
    options.title = title;
    options.content = content;
    options.showCheckbox = showCheckbox;
    options.checkboxValue = removeCheckboxRemember;
    // The callback belongs to the dialog, which may outlive the controller, so it goes through the
    // guarded pointer.
    options.onCheckbox = [self](bool on) {
        if (self) self->removeCheckboxRemember = on;
    };
    auto shown = parent_->instance().fileDialogs().askDelete(*parent_, std::move(options));
    const std::optional<bool> answer = co_await shown;
    co_return answer;
}

// Does not wait for the removal: the outcome arrives as a job result, which awaitRemoval picks up.
// The caller must go straight on to awaitRemoval, with no suspension between the two, so that the
// listener is in place before the event loop can deliver the result.
void FileController::sendRemoveFile(const QString &path, int fileNum, int jobId) {
    runDetached(core_.sessionRemoveFile(sessionId(), jobId, path, fileNum, !isLocal_),
                QStringLiteral("sessionRemoveFile: "));
}

QCoro::Task<void> FileController::sendRemoveEmptyDir(QString path, int jobId) {
    const bool isWindows = options_.isWindows;
    // The history loses the folder and whatever lies below it before the request goes out, so the
    // pane keeps no step back into a folder being removed. Removing "/a/b" drops "/a/b/c" but
    // keeps "/a".
    QStringList kept;
    for (const QString &h : history())
        if (!isSameOrBelow(h, path, isWindows)) kept.append(h);
    history.set(kept);
    auto remove = core_.sessionRemoveAllEmptyDirs(sessionId(), jobId, path, !isLocal_);
    co_await remove;
}

QCoro::Task<void> FileController::removeAction(SelectedItems &items) {
    QPointer<FileController> guard(this);
    // Cleared once per action, not per item: a tick made while one folder is handled still holds
    // when the next selected item is reached.
    removeCheckboxRemember = false;
    if (items.isLocal() != isLocal_) {
        qDebug().noquote() << QStringLiteral("Failed to removeFile, wrong files");
        co_return;
    }
    // The selection is copied before the first suspension, because it can change while the
    // questions are open. The caller's reference is not read again after this.
    const QList<std::shared_ptr<Entry>> selected = items.items();
    const bool itemsLocal = items.isLocal();
    for (const auto &entry : selected) {
        auto one = removeEntry(entry, itemsLocal);
        co_await one;
        if (!guard) co_return;
    }
    runDetached(refresh(), QStringLiteral("refresh after removal: "));
}

// Waits for the next job result and tells the caller whether the controller still exists; on false
// the caller must return without touching a member. The result of the last file also triggers the
// removal of the folder itself: with 3 files lastIndex is 2, so a "file_num" of "2" does it. If
// the user keeps that last file, this is not called for it and no folder request is sent.
QCoro::Task<bool> FileController::awaitRemoval(int jobId, int lastIndex, bool isFolder, QString folderPath) {
    QPointer<FileController> guard(this);
    auto listen = jobController_.jobResultListener.start();
    const EventMap result = co_await listen;
    if (!guard) co_return false;
    if (isFolder && eventText(result, "file_num") == QString::number(lastIndex)) {
        auto tree = sendRemoveEmptyDir(folderPath, jobId);
        co_await tree;
    }
    co_return bool(guard);
}

QCoro::Task<void> FileController::removeEntry(std::shared_ptr<Entry> entry, bool itemsLocal) {
    QPointer<FileController> guard(this);
    // This id belongs to the recursive read alone; the deletion gets its own job further down.
    const int readId = jobID_.next(core_);
    const bool isFolder = entry->isDirectory();
    QString title;
    QStringList paths;
    if (entry->isFile()) {
        title = translated(QStringLiteral("Are you sure you want to delete this file?"));
        paths.append(entry->path);
    } else if (isFolder) {
        title = translated(QStringLiteral("Not an empty directory"));
        if (WindowNotices *waiting = notices()) waiting->showLoading(QStringLiteral("Waiting"));
        FileDirectory listing;
        QString failure;
        try {
            auto read = fileFetcher_.fetchDirectoryRecursiveToRemove(readId, entry->path, itemsLocal);
            listing = co_await read;
            if (!guard) co_return;
            // The whole listing is checked before a single path is taken from it, since the paths
            // end up in delete requests. One bad name rejects the folder, and a null character in
            // it is written as a visible \0 in the message.
            for (const auto &item : std::as_const(listing.entries))
                if (!staysBelowFolder(item->name, options_.isWindows))
                    failure = QStringLiteral("The folder's listing names an item outside the folder: \"%1\"")
                                  .arg(QString(item->name).replace(QChar(u'\0'), QStringLiteral("\\0")));
        } catch (const std::exception &e) {
            if (!guard) co_return;
            failure = errorText(e);
        }
        if (!failure.isEmpty()) {
            // Nothing of this folder is removed.
            WindowNotices *shown = notices();
            if (!shown) {
                qDebug().noquote() << QStringLiteral("removeAction error msgbox failed: ") + failure;
            } else {
                // The waiting notice is dismissed before the error is shown, so that the dismissal
                // cannot reach the error box.
                shown->dismissAll();
                shown->msgBox(sessionId().toString(QUuid::WithoutBraces),
                              QStringLiteral("custom-error-nook-nocancel-hasclose"), QStringLiteral("Error"), failure,
                              QString());
            }
            co_return;
        }
        // An answer without a path gets the folder's own before format runs, and the entries'
        // paths are read only after that.
        if (listing.path.isEmpty()) listing.path = entry->path;
        listing.format(options_.isWindows);
        if (WindowNotices *shown = notices()) shown->dismissAll();
        for (const auto &item : std::as_const(listing.entries)) paths.append(item->path);
        // An empty folder needs its own branch: the loop below asks per file, and the folder's
        // removal hangs on the last file's result, which would never come here.
        if (paths.isEmpty()) {
            const int rowId = jobController_.addDeleteDirJob(*entry, !isLocal_, 0);
            auto ask =
                // Named by its full path, as every other deletion and overwrite question names its item.
                showRemoveDialog(translated(QStringLiteral("Are you sure you want to delete this empty directory?")),
                                 entry->path, false);
            const std::optional<bool> answer = co_await ask;
            if (!guard) co_return;
            if (answer == true) {
                auto remove = sendRemoveEmptyDir(entry->path, rowId);
                co_await remove;
            } else {
                jobController_.updateJobStatus(rowId, std::nullopt, JobState::done);
            }
            co_return;
        }
    }

    const int n = int(paths.size());
    const int jobId = isFolder ? jobController_.addDeleteDirJob(*entry, !isLocal_, n)
                               : jobController_.addDeleteFileJob(*entry, !isLocal_);
    const QString folderQuestion =
        isFolder ? translated(QStringLiteral("Are you sure you want to delete the file of this directory?")) + u'\n'
                 : QString();
    for (int i = 0; i < n; ++i) {
        // For a single file folderQuestion is empty, and trimming removes the two leading line
        // breaks.
        const QString content = (folderQuestion + QStringLiteral("\n\n") + paths[i]).trimmed();
        // The second of five files gets the suffix " (2/5)"; a lone file gets none.
        const QString dialogTitle = n >= 2 ? title + QStringLiteral(" (%1/%2)").arg(i + 1).arg(n) : title;
        try {
            auto ask = showRemoveDialog(dialogTitle, content, isFolder);
            const std::optional<bool> answer = co_await ask;
            if (!guard) co_return;
            if (answer == true) {
                sendRemoveFile(paths[i], i, jobId);
                auto wait = awaitRemoval(jobId, n - 1, isFolder, entry->path);
                if (!co_await wait) co_return;
            } else {
                // A refused file still moves the job's progress to its index.
                jobController_.updateJobStatus(jobId, i);
            }
            // Looked at only after the current file is settled, so the remembered answer covers
            // the files from i + 1 on. With five files and the tick at i = 1, a yes hands 2 to 4
            // to removeRest, and a no marks the job done at 5.
            if (removeCheckboxRemember) {
                if (answer == true) {
                    auto rest = removeRest(paths, i + 1, jobId, isFolder, entry->path);
                    co_await rest;
                } else {
                    jobController_.updateJobStatus(jobId, n, JobState::done);
                }
                co_return;
            }
        } catch (const std::exception &e) {
            // A failed removal does not end the job: the error is logged and the loop asks about
            // the next file.
            if (!guard) co_return;
            qDebug().noquote() << QStringLiteral("remove error: ") + errorText(e);
        }
    }
}

// Deletes the remaining files without asking, one at a time: each request waits for its result
// before the next goes out. The result of index n - 1 makes awaitRemoval remove the folder. When
// from equals n nothing is left to do.
QCoro::Task<void> FileController::removeRest(QStringList paths, int from, int jobId, bool isFolder,
                                             QString folderPath) {
    QPointer<FileController> guard(this);
    const int n = int(paths.size());
    for (int j = from; j < n; ++j) {
        try {
            runDetached(core_.sessionRemoveFile(sessionId(), jobId, paths[j], j, !isLocal_),
                        QStringLiteral("sessionRemoveFile: "));
            auto wait = awaitRemoval(jobId, n - 1, isFolder, folderPath);
            if (!co_await wait) co_return;
        } catch (const std::exception &e) {
            if (!guard) co_return;
            qDebug().noquote() << QStringLiteral("remove error: ") + errorText(e);
        }
    }
}

QCoro::Task<void> FileController::renameAction(std::shared_ptr<Entry> entry, bool isLocal) {
    if (!parent_ || !entry) co_return;
    QPointer<FileController> self(this);
    // The captures live in the lambda object, not in the coroutine's frame, so whoever holds
    // submit must keep it until a running submission has ended.
    RenameSubmit submit = [self, entry, isLocal](QString newName) -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        if (newName.isEmpty() || newName == entry->name) co_return std::nullopt;
        // Names are compared exactly, so changing only the case of a name, as from "a.txt" to
        // "A.txt", passes this check.
        for (const auto &other : std::as_const(self->directory_.entries))
            if (other != entry && other->name == newName) co_return self->translated(QStringLiteral("Already exists"));
        if (!PathUtil::validName(newName, self->options_.isWindows))
            co_return entry->entryType > 2 ? self->translated(QStringLiteral("Invalid file name"))
                                           : self->translated(QStringLiteral("Invalid folder name"));
        const int id = self->jobID_.next(self->core_);
        // The answer is set up under the new id before the request is sent, so that a quick reply
        // finds it waiting.
        auto answer = self->jobController_.changeAnswer(id);
        auto rename = self->core_.sessionRenameFile(self->sessionId(), id, entry->path, newName, !isLocal);
        co_await rename;
        const std::optional<QString> error = co_await answer;
        if (!self || !error) co_return std::nullopt;
        co_return self->translated(*error);
    };
    auto shown = parent_->instance().fileDialogs().askRename(*parent_, entry->name, std::move(submit));
    co_await shown;
}

} // namespace velmora
