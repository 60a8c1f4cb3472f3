/*
 * Drives an update from the check to an unpacked revision, as a state machine over stage_ whose
 * window buttons choose the next step. run() reads the verified feed and keeps the chosen item in
 * offered_; download() hashes the archive while staging it, has a child process unpack it and
 * renames the result into place. install() only asks the application to quit, and
 * finishInstallation() switches the link afterwards. The coroutines note generation_ when they
 * start and compare it after a suspension, so a step whose session was closed meanwhile leaves the
 * window and the delegate alone.
 */
#include "update_engine.h"

#include "release_archive.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcoroprocess.h>

#include <sodium.h>

namespace velmora::host {

namespace {

const QString kFeedFailed = QStringLiteral("無法取得更新資訊。請稍後再試。");
const QString kDownloadFailed = QStringLiteral("下載更新失敗。請稍後再試。");
const QString kDigestMismatch = QStringLiteral("下載的檔案與更新資訊不符，已刪除。");
const QString kBadArchive = QStringLiteral("更新檔案的內容不正確，已刪除。");
const QString kCannotStage = QStringLiteral("無法在安裝位置寫入更新檔案。");

// Ends a running task's result when the user cancelled or closed meanwhile.
struct Cancelled {};

} // namespace

// The delegate is held by reference and has to outlive the controller.
UpdaterController::UpdaterController(UpdaterDelegate &delegate, UpdaterEnvironment environment)
    : delegate_(delegate), env_(std::move(environment)) {}

// The count is bumped first, so that a step resumed while the session aborts its replies finds
// itself outdated. The dialog has no parent and is deleted here; the QPointer makes that harmless
// when it was not built or is already gone.
UpdaterController::~UpdaterController() {
    ++generation_;
    session_.reset();
    delete window_.data();
}

// started_ is set only after both tests pass, so a start that threw can be tried again, while a
// repeated call after success does nothing.
void UpdaterController::start() {
    if (started_) return;
    if (sodium_init() < 0) throw UpdateError(kFeedFailed);
    if (!QFileInfo(env_.installation.root).isWritable()) throw UpdateError(kCannotStage);
    started_ = true;
}

QDialog *UpdaterController::window() const { return window_.data(); }

// Short version "1.4.0" with version "52" gives "1.4.0-r52". The same text names the folder on
// disk and is compared with the unpacked release's dictionary, so its form cannot change on one
// side alone.
QString UpdaterController::revisionOf(const TarrowUpdateItem &item) {
    return item.shortVersion + QStringLiteral("-r") + item.version;
}

// Does not reject malformed input: a payload that is no JSON object gives an empty list, and
// missing members become empty text, false or 0. The caller has to verify the signature first,
// since each item is marked as validated without a test here.
QList<TarrowUpdateItem> UpdaterController::itemsOf(const QByteArray &payload) {
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    QList<TarrowUpdateItem> out;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("items")).toArray()) {
        const QJsonObject o = v.toObject();
        TarrowUpdateItem item;
        item.shortVersion = o.value(QStringLiteral("shortVersion")).toString();
        item.version = o.value(QStringLiteral("version")).toString();
        item.signingValidationStatus = 1;
        if (o.value(QStringLiteral("channel")).isString()) item.channel = o.value(QStringLiteral("channel")).toString();
        item.installationType = o.value(QStringLiteral("installationType")).toString();
        item.isDelta = o.value(QStringLiteral("delta")).toBool();
        const double length = o.value(QStringLiteral("length")).toDouble();
        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53, about
        // 9.007e15; the bound stays just below that. Negative, missing or larger lengths become 0.
        item.contentLength = length > 0 && length < 9.0e15 ? uint64_t(length) : 0;
        if (o.value(QStringLiteral("url")).isString())
            item.fileUrl = QUrl(o.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        item.sha256 = o.value(QStringLiteral("sha256")).toString();
        out << item;
    }
    return out;
}

void UpdaterController::checkForUpdates() {
    // Any other stage means that a session is under way and its window exists, so that window is
    // only brought forward. The up-to-date and failed pages are end points from which a new check
    // may begin.
    if (stage_ != Stage::idle && stage_ != Stage::upToDate && stage_ != Stage::failed) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    ++generation_;
    try {
        delegate_.mayPerformUpdateCheck(0);
    } catch (const UpdateError &e) {
        fail(e.description);
        return;
    }
    // Has to come before run(): a QCoro task runs at once up to its first suspension, so without a
    // feed address run() fails right here, and a checking page shown later would cover the
    // message.
    show(Stage::checking, QStringLiteral("正在檢查更新…"), QStringLiteral("正在向更新來源取得最新版本的資訊。"));
    QCoro::connect(run(), this, [] {});
}

QCoro::Task<void> UpdaterController::run() {
    const int generation = generation_;
    const std::optional<QString> url = delegate_.feedUrl();
    if (!url) {
        fail(kFeedFailed);
        co_return;
    }
    // One session serves later checks and the download as well. The user agent is handed over only
    // when it is made, so a change after the first check has no effect.
    if (!session_) {
        session_ = std::make_unique<FeedSession>(NoRedirect{}, env_.trust);
        session_->setUserAgent(userAgent);
    }
    QByteArray body;
    QByteArray payload;
    try {
        co_await session_->read(QUrl(*url, QUrl::StrictMode), kFeedLimit,
                                [&body](QByteArrayView chunk) { body.append(chunk); });
        // Nothing from the body is used before this returns. A bad signature or envelope throws
        // and ends in the same message as a failed transfer, with the detail going to the log.
        payload = openSignedEnvelope(body, env_.publicKey);
    } catch (const std::exception &e) {
        qWarning().noquote() << "The update feed was refused:" << e.what();
        if (generation == generation_) fail(kFeedFailed);
        co_return;
    }
    if (generation != generation_) co_return;

    // The newest item on an allowed channel (or the default one) that is
    // newer than this build.
    const QSet<QString> channels = delegate_.allowedChannels();
    const std::optional<uint64_t> current = TarrowUpdatePolicy::buildNumber(env_.currentBuild);
    std::optional<TarrowUpdateItem> best;
    // With build 40 running and items 39, 41 and 43, the first is skipped, 41 becomes the best and
    // 43 replaces it. Of two equal numbers the earlier item stays. An item whose version gives no
    // number is skipped, and when the current build gives none, every numbered item counts as
    // newer.
    for (const TarrowUpdateItem &item : itemsOf(payload)) {
        if (item.channel && !channels.contains(*item.channel)) continue;
        const std::optional<uint64_t> n = TarrowUpdatePolicy::buildNumber(item.version);
        if (!n || (current && *n <= *current)) continue;
        if (!best || *n > *TarrowUpdatePolicy::buildNumber(best->version)) best = item;
    }
    if (!best) {
        show(Stage::upToDate, QStringLiteral("已是最新版本"),
             QStringLiteral("目前安裝的 %1 已是最新版本。").arg(env_.installation.revision));
        co_return;
    }
    // The delegate can still veto the chosen item; only after that is it stored and offered.
    try {
        delegate_.shouldProceed(*best);
    } catch (const UpdateError &e) {
        fail(e.description);
        co_return;
    }
    offered_ = best;
    show(Stage::offer, QStringLiteral("有新版本可以安裝"),
         QStringLiteral("新版本 %1 已推出（目前為 %2）。要下載並安裝嗎？")
             .arg(revisionOf(*best), env_.installation.revision));
}

QCoro::Task<void> UpdaterController::download() {
    const int generation = generation_;
    // A copy, because a check started after a cancel can replace offered_ while this coroutine is
    // suspended.
    const TarrowUpdateItem item = *offered_;
    show(Stage::downloading, QStringLiteral("正在下載更新…"), revisionOf(item));
    // A fixed scale of 1000 steps, as the bar takes int and byte counts may not fit: 30 MB of 120
    // MB sets 250.
    progress_->setRange(0, 1000);
    progress_->setValue(0);

    // 0600 by QTemporaryFile, inside the root so the unpacked tree lands on
    // the same file system.
    auto staging = std::make_shared<QTemporaryFile>(QDir(env_.installation.root).filePath(".staging-XXXXXX"));
    if (!staging->open()) {
        fail(kCannotStage);
        co_return;
    }
    crypto_hash_sha256_state digest;
    crypto_hash_sha256_init(&digest);
    qint64 received = 0;
    bool writeFailed = false;
    QPointer<QProgressBar> bar = progress_;
    const double total = double(item.contentLength);
    try {
        // The declared length is the read's limit, so a longer body ends in Failure::contents and
        // is reported as a mismatch. A shorter one is found by the comparison after the read.
        received = co_await session_->read(*item.fileUrl, qint64(item.contentLength), [&](QByteArrayView chunk) {
            // Cancelling does not abort the reply by itself; this throw ends the read at the next
            // chunk, and leaving the read aborts the transfer.
            if (generation != generation_) throw Cancelled{};
            crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char *>(chunk.data()),
                                      size_t(chunk.size()));
            // A short write is only noted, and reported after the read as a problem with the
            // installation folder rather than with the download.
            if (staging->write(chunk.data(), chunk.size()) != chunk.size()) writeFailed = true;
            if (bar) bar->setValue(int(1000.0 * double(staging->pos()) / total));
        });
    } catch (const Cancelled &) {
        co_return;
    } catch (const FeedFailure &e) {
        if (generation == generation_) fail(e.kind == Failure::contents ? kDigestMismatch : kDownloadFailed);
        co_return;
    } catch (const std::exception &e) {
        qWarning().noquote() << "The update download failed:" << e.what();
        if (generation == generation_) fail(kDownloadFailed);
        co_return;
    }
    if (generation != generation_) co_return;
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&digest, out);
    // The child opens the file by its name, so bytes still held in this process's buffer have to
    // reach the file first.
    if (writeFailed || !staging->flush()) {
        fail(kCannotStage);
        co_return;
    }
    // The comparison is exact and lowerHex writes lower case, so a digest given in capitals does
    // not match.
    if (uint64_t(received) != item.contentLength || lowerHex(out, sizeof out) != item.sha256) {
        fail(kDigestMismatch);
        co_return;
    }

    show(Stage::unpacking, QStringLiteral("正在準備安裝…"), revisionOf(item));
    progress_->setRange(0, 0);
    const QString revision = revisionOf(item);
    const QString partial = env_.installation.folderOf(revision + QStringLiteral(".partial"));
    // The unpacking needs an empty folder, and an earlier attempt at this revision may have left
    // one behind.
    QDir(partial).removeRecursively();
    if (!QDir().mkpath(partial)) {
        fail(kCannotStage);
        co_return;
    }
    // The unpacking changes its process's folder: it runs in a child.
    QProcess unpacker;
    unpacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    unpacker.start(env_.unpacker.isEmpty() ? QCoreApplication::applicationFilePath() : env_.unpacker,
                   {QStringLiteral("--unpack-release"), staging->fileName(), partial});
    co_await qCoro(unpacker).waitForFinished(std::chrono::minutes(10));
    const bool unpacked = unpacker.exitStatus() == QProcess::NormalExit && unpacker.exitCode() == 0;
    // Dropping the last reference deletes the staged archive, which is not needed once the child
    // is done.
    staging.reset();
    // A session closed during the unpacking is cleaned up only here, after the wait for the child.
    if (generation != generation_) {
        QDir(partial).removeRecursively();
        co_return;
    }
    if (!unpacked || !isCompleteRelease(partial, revision)) {
        QDir(partial).removeRecursively();
        fail(kBadArchive);
        co_return;
    }
    const QString target = env_.installation.folderOf(revision);
    // An earlier download of the same revision has to go, as the rename does not replace an
    // existing folder. The folder that "current" names is left alone, since it may be the one
    // running. Renaming last means that the final name appears only for a tree that passed the
    // completeness test.
    if (revision != env_.installation.currentRevision()) QDir(target).removeRecursively();
    if (!QDir().rename(partial, target)) {
        QDir(partial).removeRecursively();
        fail(kCannotStage);
        co_return;
    }
    show(Stage::ready, QStringLiteral("更新已可安裝"),
         QStringLiteral("%1 已下載並驗證。按「安裝並重新啟動」後，Velmora 會結束並以新版本重新開啟。").arg(revision));
}

void UpdaterController::install() {
    if (stage_ != Stage::ready || !offered_) return;
    delegate_.willInstall(*offered_);
    // Quitting closes every window, this one too: that close is not the
    // user abandoning the update.
    quitting_ = true;
    if (env_.requestQuit) env_.requestQuit();
    // Cleared on the next turn of the event loop: if the application declines to quit, closing the
    // window counts as abandoning the update again.
    QTimer::singleShot(0, this, [this] { quitting_ = false; });
}

void UpdaterController::cancel() {
    ++generation_;
    close();
}

// The old stage is read before it is reset, because the delegate hears of an abort only when a
// download, an unpacking or a ready update is given up. A failure was already reported by fail().
// The window is hidden, not deleted, and show() uses it again.
void UpdaterController::close() {
    ++generation_;
    const bool abandoned = stage_ == Stage::ready || stage_ == Stage::downloading || stage_ == Stage::unpacking;
    stage_ = Stage::idle;
    if (window_) window_->hide();
    if (abandoned) delegate_.didAbort(QStringLiteral("cancelled"));
    emit stageChanged(stage_);
}

void UpdaterController::fail(const QString &message) {
    qWarning().noquote() << "Update refused:" << message;
    show(Stage::failed, QStringLiteral("無法更新"), message);
    delegate_.didAbort(message);
}

// Builds the window on first use and afterwards only changes its contents. Apart from close(),
// this is where stage_ changes, so the page and the stage stay together. The signal goes out last,
// when listeners already find the new stage and a visible window.
void UpdaterController::show(Stage stage, const QString &title, const QString &text) {
    if (!window_) {
        auto *dialog = new QDialog;
        dialog->setObjectName(QStringLiteral("UpdateWindow"));
        dialog->setWindowTitle(QStringLiteral("Velmora 更新"));
        dialog->setMinimumWidth(420);
        auto *column = new QVBoxLayout(dialog);
        title_ = new QLabel(dialog);
        title_->setObjectName(QStringLiteral("UpdateTitle"));
        QFont bold = title_->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.2);
        title_->setFont(bold);
        text_ = new QLabel(dialog);
        text_->setObjectName(QStringLiteral("UpdateText"));
        text_->setWordWrap(true);
        progress_ = new QProgressBar(dialog);
        progress_->setTextVisible(false);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        secondary_ = new QPushButton(dialog);
        secondary_->setObjectName(QStringLiteral("UpdateSecondary"));
        primary_ = new QPushButton(dialog);
        primary_->setObjectName(QStringLiteral("UpdatePrimary"));
        primary_->setDefault(true);
        buttons->addWidget(secondary_);
        buttons->addWidget(primary_);
        column->addWidget(title_);
        column->addWidget(text_);
        column->addWidget(progress_);
        column->addLayout(buttons);
        // Connected once for the window's whole life, so the click is interpreted by the stage at
        // that moment. The default covers the pages that end a session, where the button just
        // closes.
        connect(primary_, &QPushButton::clicked, this, [this] {
            switch (stage_) {
            case Stage::offer:
                QCoro::connect(download(), this, [] {});
                break;
            case Stage::ready:
                install();
                break;
            case Stage::checking:
            case Stage::downloading:
            case Stage::unpacking:
                break;
            default:
                close();
            }
        });
        connect(secondary_, &QPushButton::clicked, this, [this] { cancel(); });
        // Closing the window ends the session like its buttons.
        connect(dialog, &QDialog::rejected, this, [this] {
            if (!quitting_) cancel();
        });
        window_ = dialog;
    }
    stage_ = stage;
    title_->setText(title);
    text_->setText(text);
    const bool busy = stage == Stage::checking || stage == Stage::downloading || stage == Stage::unpacking;
    progress_->setVisible(busy);
    if (stage == Stage::checking) progress_->setRange(0, 0);
    switch (stage) {
    case Stage::offer:
        primary_->setText(QStringLiteral("下載並安裝"));
        secondary_->setText(QStringLiteral("稍後"));
        break;
    case Stage::ready:
        primary_->setText(QStringLiteral("安裝並重新啟動"));
        secondary_->setText(QStringLiteral("稍後"));
        break;
    case Stage::checking:
    case Stage::downloading:
    case Stage::unpacking:
        primary_->setText(QString());
        secondary_->setText(QStringLiteral("取消"));
        break;
    default:
        primary_->setText(QStringLiteral("好"));
        secondary_->setText(QString());
    }
    // An empty label means that the stage has no such button, so the switch above decides
    // visibility through the texts.
    primary_->setVisible(!primary_->text().isEmpty());
    secondary_->setVisible(!secondary_->text().isEmpty());
    // The unpacking cannot be stopped half way.
    secondary_->setEnabled(stage != Stage::unpacking);
    window_->show();
    (primary_->isVisible() ? primary_ : secondary_)->setFocus();
    window_->raise();
    window_->activateWindow();
    emit stageChanged(stage);
}

// Call this only with an installation pending: offered_ is set as soon as an item is offered,
// before anything is downloaded, and so does not prove that the revision's folder exists.
std::optional<QString> UpdaterController::finishInstallation() {
    const QString failed = QStringLiteral("無法啟動新版本，已還原為目前的版本。");
    if (!offered_) return failed;
    const QString revision = revisionOf(*offered_);
    // Read before the switch, since the link is the only record used here of where to go back to.
    const QString previous = env_.installation.currentRevision();
    if (!env_.installation.switchCurrent(revision)) return failed;
    const QString launcher = QDir(env_.installation.currentLink()).filePath(QStringLiteral("velmora"));
    // Started through the link, so the new process runs from whatever "current" now names. Old
    // folders are removed only after the start succeeded, because the way back needs them.
    if (!QProcess::startDetached(launcher, {}, QDir::homePath())) {
        if (!previous.isEmpty()) env_.installation.switchCurrent(previous);
        return failed;
    }
    // The previous revision stays, so a bad release can be gone back from.
    env_.installation.removeAllBut({revision, env_.installation.revision});
    return std::nullopt;
}

} // namespace velmora::host
