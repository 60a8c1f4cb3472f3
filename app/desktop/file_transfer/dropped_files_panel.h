// The screen of a file-transfer tab while files dropped or pasted for the
// peer wait: it lists them with their sizes, proposes the peer's desktop
// (or a chosen folder) as the target, sends them as one batch, follows the
// batch, cancels it, keeps paths dropped meanwhile for the next batch and,
// after a clean finish, counts down to closing the tab. Its snapshot and
// commands let the remote window's dock mirror and steer it.
#pragma once

#include "desktop/widgets/transfer_done_countdown.h"
#include "models/dropped_paths.h"
#include "models/transfer_dock_link.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class ExpandingCard;
class FFI;
struct JobProgress;

class DroppedFilesPanel : public QWidget {
    Q_OBJECT
public:
    using ChooseFolder = std::function<QCoro::Task<std::optional<QString>>()>;

    DroppedFilesPanel(FFI &ffi, Rx<QStringList> &paths, ChooseFolder chooseFolder, QWidget *child,
                      std::function<void()> onClose, TransferDockLinkPtr dock,
                      std::shared_ptr<UiClock> clock = makeQtUiClock(), QWidget *parent = nullptr);
    ~DroppedFilesPanel() override;

    // Gives the ordinary body back (the page shows it again).
    QWidget *takeChild();

    nlohmann::ordered_json snapshot() const;
    void command(const QString &command);
    QCoro::Task<void> send();
    QCoro::Task<void> cancel();
    void nextBatch();
    QCoro::Task<void> chooseFolder();
    void useDesktop();

    // ---- derived state ----
    std::optional<QString> desktop() const;
    std::optional<QString> target() const;
    QString location() const;
    QStringList queued() const;
    bool finished() const;
    bool anyFailed() const;
    bool canSend() const;
    const QList<DroppedEntry> &entries() const { return entries_; }
    const QList<int> &jobIds() const { return jobIds_; }
    std::optional<QString> error() const { return error_; }
    bool sending() const { return sending_; }
    bool advanced() const { return advanced_; }
    qint64 totalBytes() const { return totalBytes_; }
    int fileCount() const { return fileCount_; }
    TransferDoneCountdown *countdown() const { return countdown_; }
    // Whether the peer's desktop path is absolute by Windows path rules.
    static bool isAbsoluteByWindowsRules(const QString &path);

signals:
    void refreshed();

private:
    struct BatchJobs {
        std::vector<const JobProgress *> jobs;
    };
    BatchJobs batchJobs() const;
    static bool isActive(const JobProgress &job);
    static bool isFailed(const JobProgress &job);
    static QString failedLine(const JobProgress &job);
    static QString nameOf(const JobProgress &job);
    std::optional<QString> routeLabel() const;
    bool routeLost() const;
    bool peerReady() const;
    bool fileAllowed() const;
    qint64 finishedBytes() const;
    double speed() const;
    QString summary() const;

    QCoro::Task<void> load();
    void refresh();
    void rebuildEntries();
    void buildView();

    FFI *ffi_;
    QPointer<FFI> ffiGuard_;
    Rx<QStringList> &paths_;
    ChooseFolder chooseFolder_;
    QPointer<QWidget> child_;
    std::function<void()> onClose_;
    TransferDockLinkPtr dock_;
    std::shared_ptr<UiClock> clock_;
    std::shared_ptr<QObject> pathsListener_;

    bool sending_ = false;
    std::optional<QString> error_;
    std::optional<QString> chosenFolder_;
    std::optional<QString> batchFolder_;
    bool advanced_ = false;
    bool keepOpen_ = false;
    std::optional<QString> batchLocation_;
    QList<DroppedEntry> entries_;
    QList<int> jobIds_;
    qint64 totalBytes_ = 0;
    int fileCount_ = 0;
    int loadGeneration_ = 0;

    // View.
    QWidget *panelView_ = nullptr;
    QWidget *advancedView_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *summary_ = nullptr;
    ExpandingCard *locationCard_ = nullptr;
    QLabel *locationTitle_ = nullptr;
    QLabel *locationSubtitle_ = nullptr;
    QLabel *locationPath_ = nullptr;
    QPushButton *useDesktop_ = nullptr;
    QPushButton *changeLocation_ = nullptr;
    QWidget *entryList_ = nullptr;
    QVBoxLayout *entryLayout_ = nullptr;
    QProgressBar *busy_ = nullptr;
    QProgressBar *batchBar_ = nullptr;
    QLabel *batchLine_ = nullptr;
    QLabel *statusLine_ = nullptr;
    QLabel *failedLines_ = nullptr;
    QWidget *supportCode_ = nullptr;
    QLabel *notice_ = nullptr;
    QLabel *errorLine_ = nullptr;
    QPushButton *advancedButton_ = nullptr;
    QPushButton *nextBatch_ = nullptr;
    QPushButton *cancelSend_ = nullptr;
    QPushButton *cancelStaging_ = nullptr;
    QPushButton *send_ = nullptr;
    QWidget *countdownSlot_ = nullptr;
    TransferDoneCountdown *countdown_ = nullptr;
    QList<DroppedEntry> shownEntries_;
    // The folder rows opened by the user, by local path: a rebuild keeps them open.
    QSet<QString> expandedFolders_;
};

} // namespace velmora
