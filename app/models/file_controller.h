// One pane of a file-transfer session, this computer's or the peer's: its
// listing, view options, back history, sort order and selection; opening
// folders through the session's fetcher, sending the selection to the other
// pane's folder, creating, deleting and renaming items, and keeping the
// pane's folder and hidden-items choice for the next session.
#pragma once

#include "models/event_fields.h"
#include "models/file_fetcher.h"
#include "models/file_records.h"
#include "models/job_controller.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class FFI;
class WindowNotices;
class VelmoraImpl;

// The selection of one pane, in the order the entries were added.
class SelectedItems : public QObject {
    Q_OBJECT
public:
    explicit SelectedItems(bool isLocal, QObject *parent = nullptr) : QObject(parent), isLocal_(isLocal) {}

    bool isLocal() const { return isLocal_; }
    const QList<std::shared_ptr<Entry>> &items() const { return items_; }

    // Drives are never added, nor the same entry twice.
    void add(const std::shared_ptr<Entry> &entry);
    void remove(const std::shared_ptr<Entry> &entry);
    void clear();
    // Replaces the selection (drives included).
    void selectAll(QList<std::shared_ptr<Entry>> entries);
    // Something other than a drive is selected.
    bool valid() const;
    // After a new listing: each selected entry becomes the listing's entry of
    // the same path and kind, or leaves the selection.
    void reconcile(const QList<std::shared_ptr<Entry>> &entries);

signals:
    void changed();

private:
    bool isLocal_;
    QList<std::shared_ptr<Entry>> items_;
};

class FileController : public QObject {
    Q_OBJECT
public:
    FileController(VelmoraImpl &core, JobID &jobID, FileFetcher &fileFetcher,
                   std::function<DirectoryData()> getOtherSideDirectoryData, std::function<QUuid()> getSessionID,
                   bool isLocal, JobController &jobController, QPointer<FFI> parent,
                   std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~FileController() override;

    bool isLocal() const { return isLocal_; }
    FileFetcher &fileFetcher() { return fileFetcher_; }
    JobController &jobController() { return jobController_; }

    const DirectoryOptions &options() const { return options_; }
    const FileDirectory &directory() const { return directory_; }
    Rx<QStringList> history;
    Rx<SortBy> sortBy{SortBy::name};
    bool sortAscending() const { return sortAscending_; }
    int openCount() const { return openCount_; }
    SelectedItems &selectedItems();
    // "Do this for all conflicts" of the deletion dialog.
    bool removeCheckboxRemember = false;

    QString homePath() const { return options_.home; }
    void setHomePath(const QString &home) { options_.home = home; }
    // What the session's page tells the user through, or none (no page,
    // or the bundle is gone).
    WindowNotices *notices() const;
    DirectoryData directoryData() { return {options_, directory_}; }
    // The other pane's options and listing (what a send from this pane targets).
    DirectoryData otherSideDirectoryData() const { return getOtherSideDirectoryData_(); }

    // ---- life cycle ----
    // The session reported its peer: options read, the start folder opened.
    QCoro::Task<void> onReady();
    // Keeps the folder and the hidden-items choice for the next session.
    QCoro::Task<void> close();

    // ---- navigation: true when the pane shows a listing or a newer open took over ----
    QCoro::Task<bool> openDirectory(QString path);
    QCoro::Task<bool> refresh();
    void goToParentDirectory();
    void goToHomeDirectory();
    void goBack();
    void pushHistory();
    void toggleShowHidden();
    void changeSortStyle(SortBy sort, bool ascending = true);

    // Every listing from the peer, before the fetcher takes it: a download's
    // totals, or the peer's home folder.
    void initDirAndHome(const EventMap &evt);

    // ---- transfers and folders ----
    QCoro::Task<void> sendFiles(SelectedItems &items, DirectoryData otherSide);
    // A new folder in this pane: the core's error, or none once it is made.
    QCoro::Task<std::optional<QString>> createDir(QString path);
    QCoro::Task<void> createDirWithRemote(QString path, bool isRemote);

    // ---- deleting and renaming ----
    QCoro::Task<void> removeAction(SelectedItems &items);
    QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);
    void sendRemoveFile(const QString &path, int fileNum, int jobId);
    QCoro::Task<void> sendRemoveEmptyDir(QString path, int jobId);
    QCoro::Task<void> renameAction(std::shared_ptr<Entry> entry, bool isLocal);

signals:
    void directoryChanged();
    void optionsChanged();

private:
    QCoro::Task<bool> openDirectoryPath(QString path, bool isBack);
    // The folders to try when the pane gets ready, without duplicates.
    QStringList startCandidates(const QString &stored) const;
    QCoro::Task<void> removeEntry(std::shared_ptr<Entry> entry, bool itemsLocal);
    // Removes items[from..] without asking, as the ticked box asked.
    QCoro::Task<void> removeRest(QStringList paths, int from, int jobId, bool isFolder, QString folderPath);
    // Waits for the outcome of one removal; after the folder's last item the
    // emptied tree goes too. False once the pane is gone.
    QCoro::Task<bool> awaitRemoval(int jobId, int lastIndex, bool isFolder, QString folderPath);
    QString translated(const QString &key) const;
    bool peerIsWindows() const;
    QString peerVersion() const;
    QUuid sessionId() const { return getSessionID_(); }

    VelmoraImpl &core_;
    JobID &jobID_;
    FileFetcher &fileFetcher_;
    std::function<DirectoryData()> getOtherSideDirectoryData_;
    std::function<QUuid()> getSessionID_;
    bool isLocal_;
    JobController &jobController_;
    QPointer<FFI> parent_;
    std::shared_ptr<UiClock> clock_;

    DirectoryOptions options_;
    FileDirectory directory_;
    bool sortAscending_ = true;
    int openCount_ = 0;
    bool readied_ = false; // onReady ran: the pane's state is worth keeping
    std::unique_ptr<SelectedItems> selectedItems_;
};

// Makes a fresh listing ready to show: full paths, the pane's sort, and the
// selection carried over to its entries.
void prepareListing(FileDirectory &listing, bool isWindows, SortBy sort, bool ascending, SelectedItems &selection);

// A name the peer gave that may be joined to a local folder: not empty, not
// "." or "..", no separator and no NUL.
bool isPlainPeerName(const QString &name);

// The removal listing's names are paths below the folder; one that is
// absolute or climbs out with ".." makes the listing unusable.
bool staysBelowFolder(const QString &relativeName, bool isWindows);

} // namespace velmora
