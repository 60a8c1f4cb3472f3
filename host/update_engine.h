// The host's update machinery: it reads the signed release feed, lets its
// delegate decide what may happen, shows its window (checking, up to date,
// offer, download with cancel, error, ready to install), downloads and
// verifies the archive and unpacks it beside the running revision. The switch
// to the new revision happens after the event loop ends (finishInstallation).
#pragma once

#include "managed_install.h"
#include "update_feed.h"
#include "update_policy.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velmora::host {

// The questions the machinery asks before each step. Refusals are thrown as
// UpdateError.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // kind 0 is a check the user started.
    virtual void mayPerformUpdateCheck(int kind) = 0;
    virtual QSet<QString> allowedChannels() = 0;
    virtual std::optional<QString> feedUrl() = 0;
    virtual void shouldProceed(const TarrowUpdateItem &item) = 0;
    virtual bool shouldDownloadReleaseNotes(const TarrowUpdateItem &item) = 0;
    virtual void willInstall(const TarrowUpdateItem &item) = 0;
    virtual void didAbort(const QString &error) = 0;
};

// What the machinery works with, fixed when it is made.
struct UpdaterEnvironment {
    std::array<unsigned char, 32> publicKey{};
    FeedTrust trust;
    ManagedInstall installation;
    QString currentBuild;
    // The executable that unpacks in its hidden mode; empty: this one.
    QString unpacker;
    // Asks the application to quit (the quit guard decides).
    std::function<void()> requestQuit;
};

class UpdaterController : public QObject {
    Q_OBJECT
public:
    enum class Stage { idle, checking, upToDate, offer, downloading, unpacking, ready, failed };

    static constexpr qint64 kFeedLimit = 1 << 20;

    UpdaterController(UpdaterDelegate &delegate, UpdaterEnvironment environment);
    ~UpdaterController() override;

    // Settings of the updater, set before it starts.
    bool automaticallyChecksForUpdates = false;
    bool automaticallyDownloadsUpdates = false;
    bool sendsSystemProfile = false;
    QString userAgent;

    // Fails with UpdateError when the machinery cannot work here.
    void start();
    // A user-started check: the window opens (or comes to the front).
    void checkForUpdates();
    // From the first step of a check until its window is closed.
    bool sessionInProgress() const { return stage_ != Stage::idle; }

    Stage stage() const { return stage_; }
    QDialog *window() const;
    const std::optional<TarrowUpdateItem> &offered() const { return offered_; }
    // The revision folder name of an item: "<short version>-r<version>".
    static QString revisionOf(const TarrowUpdateItem &item);

    // After the event loop ended with an installation pending: points
    // `current` at the new revision and starts it. On failure `current` is
    // put back and the answer is the user's message.
    std::optional<QString> finishInstallation();

    // The items of a verified feed payload (signing status 1 on each).
    static QList<TarrowUpdateItem> itemsOf(const QByteArray &payload);

signals:
    void stageChanged(Stage stage);

private:
    QCoro::Task<void> run();
    QCoro::Task<void> download();
    void install();
    void cancel();
    void close();
    void fail(const QString &message);
    void show(Stage stage, const QString &title, const QString &text);

    UpdaterDelegate &delegate_;
    UpdaterEnvironment env_;
    bool started_ = false;
    bool quitting_ = false;
    Stage stage_ = Stage::idle;
    // Bumped by cancel and close: a running step that sees another value
    // drops its result.
    int generation_ = 0;
    std::optional<TarrowUpdateItem> offered_;
    std::unique_ptr<FeedSession> session_;
    QPointer<QDialog> window_;
    QLabel *title_ = nullptr;
    QLabel *text_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *primary_ = nullptr;
    QPushButton *secondary_ = nullptr;
};

} // namespace velmora::host
