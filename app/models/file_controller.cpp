/*
 * Runs one pane of a file transfer: it opens folders, keeps the selection across listings, and
 * sends the selected items to the other pane's folder. A folder request goes through the fetcher,
 * the answer is formatted and matched with the selection, and only then does it replace the shown
 * listing. Most methods are coroutines that can outlive the pane, so they check a QPointer to it
 * after each wait before touching members. A counter of opens decides which of several overlapping
 * requests may be shown. onReady restores the folder and hidden-items choice that close stored
 * under the same option names.
 */
#include "models/file_controller.h"

#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QHash>

namespace velmora {

namespace {

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

// ---- names from the peer ----

bool isPlainPeerName(const QString &name) {
    // Joined to a folder, an empty name or "." means the folder itself and ".." its parent, so
    // none of them can name an item inside it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

// Judges the text alone, without looking at the disk. Backslashes and drive letters count only
// under Windows rules; elsewhere they are ordinary characters of a name.
bool staysBelowFolder(const QString &relativeName, bool isWindows) {
    if (relativeName.isEmpty() || relativeName.contains(QChar(u'\0'))) return false;
    if (relativeName.startsWith(u'/') || (isWindows && relativeName.startsWith(u'\\'))) return false;
    // Catches "C:\x" and also "C:x", which has no leading separator but still names a drive.
    if (isWindows && relativeName.size() >= 2 && relativeName[1] == u':') return false;
    QString parts = relativeName;
    if (isWindows) parts.replace(u'\\', u'/');
    // Whole parts are compared, so "a..b" passes while "sub/../x" is refused, even though it would
    // end up inside the folder again.
    for (const QString &part : parts.split(u'/'))
        if (part == QLatin1String("..")) return false;
    return true;
}

// ---- SelectedItems ----

void SelectedItems::add(const std::shared_ptr<Entry> &entry) {
    // contains compares the shared pointers, not the paths: two Entry objects for the same path
    // count as different entries here.
    if (!entry || entry->isDrive() || items_.contains(entry)) return;
    items_.append(entry);
    emit changed();
}

void SelectedItems::remove(const std::shared_ptr<Entry> &entry) {
    if (items_.removeAll(entry) > 0) emit changed();
}

void SelectedItems::clear() {
    if (items_.isEmpty()) return;
    items_.clear();
    emit changed();
}

void SelectedItems::selectAll(QList<std::shared_ptr<Entry>> entries) {
    // Nulls are dropped because reconcile and sendFiles dereference the selected entries without
    // checking.
    entries.removeAll(nullptr);
    items_ = std::move(entries);
    emit changed();
}

bool SelectedItems::valid() const {
    return std::any_of(items_.begin(), items_.end(), [](const auto &e) { return e && !e->isDrive(); });
}

// Needs entries whose paths are already in their final form, since it compares paths. The
// selection keeps its own order, not the listing's.
void SelectedItems::reconcile(const QList<std::shared_ptr<Entry>> &entries) {
    if (items_.isEmpty()) return;
    const auto same = [](const Entry &a, const Entry &b) { return a.entryType == b.entryType && a.path == b.path; };
    // A large folder with everything selected must not cost a walk of the
    // listing per entry. A selection usually follows the listing's order, so
    // the entry after the last match is tried first; otherwise an index of
    // the listing answers. It holds views of the entries' own names (shorter
    // to hash than their paths; the path is compared on a hit), built
    // backwards so that the first entry of a name and kind is the one kept.
    using Key = std::pair<QStringView, int>;
    // Built on the first miss and at most once per call. A selection that matches the listing from
    // its start without gaps never pays for it.
    std::optional<QHash<Key, qsizetype>> index;
    const auto lookUp = [&](const Entry &selected) -> qsizetype {
        if (!index) {
            index.emplace();
            index->reserve(entries.size());
            // insert overwrites an earlier value of the same key, so counting down leaves the
            // lowest position.
            for (qsizetype i = entries.size() - 1; i >= 0; --i)
                index->insert(Key(QStringView(entries[i]->name), entries[i]->entryType), i);
        }
        auto it = index->constFind(Key(QStringView(selected.name), selected.entryType));
        return it == index->cend() || entries[it.value()]->path != selected.path ? -1 : it.value();
    };
    QList<std::shared_ptr<Entry>> kept;
    kept.reserve(items_.size());
    qsizetype next = 0;
    // With the listing a, b, c, d and the selection b, d: position 0 misses, the index gives 1,
    // position 2 misses, the index gives 3. After that, next is 4, the listing's size, and the
    // bounds check sends further entries to the index.
    for (const auto &selected : std::as_const(items_)) {
        qsizetype at = next < entries.size() && same(*entries[next], *selected) ? next : lookUp(*selected);
        if (at < 0) continue;
        kept.append(entries[at]);
        next = at + 1;
    }
    items_ = std::move(kept);
    // Emitted even if every entry was found, because the selection now holds the new listing's
    // objects in place of the old ones.
    emit changed();
}

void prepareListing(FileDirectory &listing, bool isWindows, SortBy sort, bool ascending, SelectedItems &selection) {
    // The order matters: format completes the paths that reconcile compares.
    listing.format(isWindows, sort, ascending);
    selection.reconcile(listing.entries);
}

// ---- FileController ----

FileController::FileController(VelmoraImpl &core, JobID &jobID, FileFetcher &fileFetcher,
                               std::function<DirectoryData()> getOtherSideDirectoryData,
                               std::function<QUuid()> getSessionID, bool isLocal, JobController &jobController,
                               QPointer<FFI> parent, std::shared_ptr<UiClock> clock)
    : core_(core), jobID_(jobID), fileFetcher_(fileFetcher),
      getOtherSideDirectoryData_(std::move(getOtherSideDirectoryData)), getSessionID_(std::move(getSessionID)),
      isLocal_(isLocal), jobController_(jobController), parent_(std::move(parent)), clock_(std::move(clock)) {}

FileController::~FileController() = default;

SelectedItems &FileController::selectedItems() {
    // Made on first use with the pane's side, which sendFiles later checks against its own.
    if (!selectedItems_) selectedItems_ = std::make_unique<SelectedItems>(isLocal_);
    return *selectedItems_;
}

WindowNotices *FileController::notices() const { return parent_ ? parent_->notices() : nullptr; }

// Without the bundle the untranslated key itself is the text.
QString FileController::translated(const QString &key) const {
    if (parent_) return parent_->uiServices().tr(key);
    return key;
}

bool FileController::peerIsWindows() const {
    return parent_ && parent_->ffiModel().pi.platform == QLatin1String("Windows");
}

QString FileController::peerVersion() const { return parent_ ? parent_->ffiModel().pi.version : QString(); }

// ---- opening folders ----

QCoro::Task<bool> FileController::openDirectoryPath(QString path, bool isBack) {
    QPointer<FileController> guard(this);
    // Records the folder being left before the new one is fetched, so a failed open leaves its
    // entry too. Callers that retrace or reload pass isBack to leave the history alone.
    if (!isBack) pushHistory();
    const bool showHidden = options_.showHidden;
    const bool isWindows = options_.isWindows;
    // A lone "/" is left as it is; openDirectory uses it for the level above the drives.
    if (isWindows && path.size() > 1 && path.startsWith(u'/')) {
        // "/C:/Users" names the drive's folder; the peer wants "C:/Users\".
        path.remove(0, 1);
        if (!path.endsWith(u'\\')) path += u'\\';
    }
    // Each open takes a number. If A takes 1 and B takes 2 before A's listing arrives, A finds the
    // count at 2 and drops its result, whichever answer comes first.
    const int thisOpen = ++openCount_;
    try {
        auto fetch = fileFetcher_.fetchDirectory(path, isLocal_, showHidden);
        FileDirectory listing = co_await fetch;
        if (!guard || openCount_ != thisOpen) co_return true;
        prepareListing(listing, isWindows, sortBy(), sortAscending_, selectedItems());
        directory_ = std::move(listing);
        emit directoryChanged();
        co_return true;
    } catch (const std::exception &e) {
        // A failure that a newer open has overtaken also counts as true, so onReady does not go on
        // to its next candidate and push the newer folder aside.
        if (!guard || openCount_ != thisOpen) co_return true;
        qDebug().noquote() << QStringLiteral("Failed to openDirectory ") + path + QStringLiteral(": ") + errorText(e);
        co_return false;
    }
}

QCoro::Task<bool> FileController::openDirectory(QString path) {
    if (path == QLatin1String(".")) return refresh();
    if (path == QLatin1String("..")) {
        QString parent = PathUtil::dirname(directory_.path, options_.isWindows);
        // An unchanged parent means there is nothing further up within this drive.
        if (parent == directory_.path && options_.isWindows) parent = QStringLiteral("/");
        return openDirectoryPath(parent, false);
    }
    return openDirectoryPath(std::move(path), false);
}

// Goes through the same counter as other opens, so it also supersedes one that is still waiting
// for its listing.
QCoro::Task<bool> FileController::refresh() { return openDirectoryPath(directory_.path, true); }

void FileController::goToParentDirectory() {
    runDetached(openDirectory(QStringLiteral("..")), QStringLiteral("goToParentDirectory: "));
}

void FileController::goToHomeDirectory() {
    // Clearing also matters for initDirAndHome, which accepts a home folder only while none is
    // set.
    if (!isLocal_) {
        // The peer answers the empty path with its home folder, which
        // becomes the new home (initDirAndHome).
        options_.home.clear();
    }
    runDetached(openDirectory(options_.home), QStringLiteral("goToHomeDirectory: "));
}

void FileController::goBack() {
    QStringList left = history();
    // In folder B with the history A, B, the last entry is skipped as the current folder and A is
    // opened, leaving the history empty. An empty path, recorded when a folder was opened before
    // any listing was shown, ends the search without opening anything.
    while (!left.isEmpty()) {
        const QString path = left.takeLast();
        if (path.isEmpty()) break;
        if (path == directory_.path) continue;
        // Stored before the open starts; a failed open does not put the entries back.
        history.set(left);
        runDetached(openDirectoryPath(path, true), QStringLiteral("goBack: "));
        return;
    }
    history.set(left);
}

void FileController::pushHistory() {
    const QStringList &h = history();
    // Keeps the same folder from standing twice in a row, so one step back leads somewhere else.
    if (!h.isEmpty() && h.last() == directory_.path) return;
    QStringList next = h;
    next.append(directory_.path);
    history.set(std::move(next));
}

void FileController::toggleShowHidden() {
    options_.showHidden = !options_.showHidden;
    emit optionsChanged();
    // The choice is an argument of the fetch, so the folder has to be listed again for it to show.
    runDetached(refresh(), QStringLiteral("toggleShowHidden: "));
}

void FileController::changeSortStyle(SortBy sort, bool ascending) {
    sortBy.set(sort);
    sortAscending_ = ascending;
    // Sorts the shown listing in place without a fetch; later listings take the two values stored
    // above.
    directory_.changeSortStyle(sort, ascending);
    emit directoryChanged();
}

// ---- getting ready and closing ----

QStringList FileController::startCandidates(const QString &stored) const {
    // Order is preference: the folder already shown, then the last session's, then home. With
    // nothing shown, "/work" stored and "/home/u" as home, the result is "/work", "/home/u"; if
    // the stored folder is the home, it appears once.
    QStringList out;
    const auto addOnce = [&](const QString &p) {
        if (!out.contains(p)) out.append(p);
    };
    if (!directory_.path.isEmpty()) addOnce(directory_.path);
    if (!stored.isEmpty()) addOnce(stored);
    // Even when empty: the remote pane then asks the peer for its home.
    addOnce(options_.home);
    return out;
}

QCoro::Task<void> FileController::onReady() {
    QPointer<FileController> guard(this);
    readied_ = true;
    const QUuid sid = sessionId();
    if (isLocal_) {
        auto home = core_.mainGetHomeDir();
        const QString dir = co_await home;
        if (!guard) co_return;
        options_.home = dir;
    }
    auto hidden = core_.sessionGetPeerOption(sid, isLocal_ ? QStringLiteral("local_show_hidden")
                                                           : QStringLiteral("remote_show_hidden"));
    const QString hiddenText = co_await hidden;
    if (!guard) co_return;
    // Any text means shown; close writes "Y" or an empty value.
    options_.showHidden = !hiddenText.isEmpty();
    // Set before the first open, which copies it. This computer's pane always uses the non-Windows
    // rules.
    options_.isWindows = !isLocal_ && peerIsWindows();
    emit optionsChanged();

    co_await delayOn(*clock_, 100);
    if (!guard) co_return;
    auto storedRead =
        core_.sessionGetPeerOption(sid, isLocal_ ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"));
    const QString stored = co_await storedRead;
    if (!guard) co_return;

    bool opened = false;
    // One candidate at a time, each awaited before the next. An open started elsewhere meanwhile
    // makes this one return true and so ends the loop.
    for (const QString &candidate : startCandidates(stored)) {
        auto open = openDirectoryPath(candidate, true);
        opened = co_await open;
        if (!guard) co_return;
        if (opened) break;
    }
    // Only a pane that opened nothing tries again a second later; one that
    // opened its folder is done and holds nobody's exit up.
    if (opened) co_return;
    co_await delayOn(*clock_, 1000);
    if (!guard) co_return;
    // The list is built anew because the home or the shown folder may have been set during the
    // wait.
    for (const QString &candidate : startCandidates(stored)) {
        auto open = openDirectoryPath(candidate, true);
        const bool again = co_await open;
        if (!guard || again) co_return;
    }
}

QCoro::Task<void> FileController::close() {
    QPointer<FileController> guard(this);
    // A pane that never got ready shows nothing worth keeping; storing its
    // empty folder would wipe the one the last session left.
    if (readied_) {
        const QUuid sid = sessionId();
        const QString side = isLocal_ ? QStringLiteral("local") : QStringLiteral("remote");
        // The values are copied before the first wait, so both options describe the pane as it was
        // when closing began.
        const std::pair<QString, QString> options[] = {
            {side + QStringLiteral("_dir"), directory_.path},
            {side + QStringLiteral("_show_hidden"), options_.showHidden ? QStringLiteral("Y") : QString()},
        };
        for (const auto &[name, value] : options) {
            auto store = core_.sessionPeerOption(sid, name, value);
            co_await store;
            if (!guard) co_return;
        }
    }
    // Comes after the stores, and also runs for a pane that was never ready.
    directory_.clear();
    options_.clear();
}

// ---- listings from the peer ----

void FileController::initDirAndHome(const EventMap &evt) {
    try {
        // A parse error is thrown before the home, the shown listing or a job row is changed, and
        // ends in the log.
        const QString value = eventText(evt, "value").value_or(QString());
        FileDirectory listing = FileDirectory::fromJson(parseJsonInput<nlohmann::json>(value.toStdString()));
        const bool likelyHome = fileFetcher_.isLikelyRemoteHomeResponse(listing.path);
        listing.format(options_.isWindows, sortBy(), sortAscending_);
        // A listing whose id belongs to a job row describes that transfer and is not shown.
        // Entries of 10, 20 and 30 bytes give a total size of 60 and a file count of 3.
        if (listing.id > 0 && jobController_.jobTable.find(listing.id)) {
            JobProgress *row = jobController_.jobTable.find(listing.id);
            qint64 total = 0;
            for (const auto &e : std::as_const(listing.entries)) total += e->size;
            row->totalSize = total;
            row->fileCount = int(listing.entries.size());
            qDebug().noquote() << QStringLiteral("update receive details: ") + listing.path;
            jobController_.jobTable.notify();
        } else if (options_.home.isEmpty() && likelyHome) {
            options_.home = listing.path;
            qDebug().noquote() << QStringLiteral("init remote home: ") + listing.path;
            // Shown from here only if no open was ever started; otherwise openDirectoryPath puts
            // its own listing up. The selection is reconciled first because the move empties
            // listing.
            if (openCount_ == 0) {
                selectedItems().reconcile(listing.entries);
                directory_ = std::move(listing);
                emit directoryChanged();
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("initDirAndHome err=") + errorText(e);
    }
}

// ---- sending ----

QCoro::Task<void> FileController::sendFiles(SelectedItems &items, DirectoryData otherSide) {
    if (items.isLocal() != isLocal_) co_return;
    QPointer<FileController> guard(this);
    // True means the items come from the peer to this computer.
    const bool isRemote = !isLocal_;
    const QString target = otherSide.directory.path;
    const bool targetWindows = otherSide.options.isWindows;
    const bool showHidden = otherSide.options.showHidden;
    const QString currentFolder = directory_.path;
    const bool currentWindows = options_.isWindows;
    // A copy, since the selection can change while this coroutine waits.
    const QList<std::shared_ptr<Entry>> selected = items.items();
    const QUuid sid = sessionId();

    QList<int> ids;
    // Rows for all items come first, so the conflict batch gets its full list of ids before any
    // transfer starts. ids[i] belongs to selected[i] throughout.
    for (const auto &entry : selected) ids.append(jobController_.addTransferJob(*entry, isRemote));
    jobController_.registerTransferConflictBatch(ids);

    QList<std::shared_ptr<Entry>> folders;
    for (qsizetype i = 0; i < selected.size(); ++i) {
        const Entry &entry = *selected[i];
        if (isRemote && !isPlainPeerName(entry.name)) {
            // Joined to a local folder, such a name would write elsewhere
            // (or over the folder itself).
            if (JobProgress *row = jobController_.jobTable.find(ids[i])) {
                row->state = JobState::error;
                // A NUL is spelled out as \0 so that it is visible in the message.
                row->err = QStringLiteral("The peer gave a name that is not a plain file name: \"%1\"")
                               .arg(QString(entry.name).replace(QChar(u'\0'), QStringLiteral("\\0")));
                row->fileNumReported = true;
                jobController_.jobTable.notify();
            }
            // No transfer starts for this id, so it leaves the batch registered above. The other
            // items go on.
            jobController_.unregisterTransferConflictJob(ids[i]);
            qDebug().noquote() << QStringLiteral("Refused to receive an item with the name \"%1\"").arg(entry.name);
            continue;
        }
        const QString to = PathUtil::join(target, entry.name, targetWindows);
        // Not awaited: the next item is handed over without waiting for this call to finish.
        runDetached(core_.sessionSendFiles(sid, ids[i], entry.path, to, 0, showHidden, isRemote, entry.isDirectory()),
                    QStringLiteral("sessionSendFiles: "));
        qDebug().noquote() << QStringLiteral("path: ") + entry.path + QStringLiteral(", toPath: ") + target +
                                  QStringLiteral(", to: ") + to;
        if (entry.isDirectory()) folders.append(selected[i]);
    }

    // Peers before 1.3.3 cannot list the empty folders of a folder they send.
    if (!isLocal_ && versionCmp(core_, peerVersion(), QStringLiteral("1.3.3")) < 0) co_return;
    for (const auto &folder : folders) {
        auto read = fileFetcher_.readEmptyDirs(folder->path, isLocal_, showHidden);
        const QList<FileDirectory> empties = co_await read;
        if (!guard) co_return;
        for (const FileDirectory &dir : empties) {
            QString mapped;
            try {
                // The source side's path rules apply here. With the pane in /home/u, the empty
                // folder /home/u/proj/empty gives "proj/empty". A result of ".", the pane's folder
                // itself, needs no creating; mapped stays empty for it as for the refused paths.
                const QString rel = PathUtil::relative(dir.path, currentFolder, currentWindows);
                if (rel != QLatin1String(".") && staysBelowFolder(rel, currentWindows))
                    mapped = PathUtil::getOtherSidePath(currentFolder, dir.path, currentWindows, target, targetWindows);
            } catch (const std::exception &) {
                // Another root: not below the folder sent.
            }
            if (mapped.isEmpty()) {
                qDebug().noquote() << QStringLiteral("Skipped an empty folder outside the folder sent: ") + dir.path;
                continue;
            }
            // The folder belongs on the other side, so a local pane creates it on the peer;
            // createDir passes the opposite value because it works in its own pane.
            runDetached(createDirWithRemote(mapped, isLocal_), QStringLiteral("createDir: "));
        }
    }
}

QCoro::Task<std::optional<QString>> FileController::createDir(QString path) {
    QPointer<FileController> guard(this);
    const int id = jobID_.next(core_);
    // Asked for before the core gets the request, so that the outcome for this id is already
    // awaited when it comes.
    auto answer = jobController_.changeAnswer(id);
    auto create = core_.sessionCreateDir(sessionId(), id, path, !isLocal_);
    co_await create;
    const std::optional<QString> error = co_await answer;
    // A pane that has gone also gives no error, so an empty result alone does not prove that the
    // folder was made.
    if (!guard || !error) co_return std::nullopt;
    co_return translated(*error);
}

// Starts the request and ends without waiting for the core's outcome, unlike createDir.
QCoro::Task<void> FileController::createDirWithRemote(QString path, bool isRemote) {
    const int id = jobID_.next(core_);
    runDetached(core_.sessionCreateDir(sessionId(), id, path, isRemote), QStringLiteral("sessionCreateDir: "));
    co_return;
}

} // namespace velmora
