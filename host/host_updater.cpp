/*
 * Decides whether this build may update itself, keeps the one controller that does the updating,
 * and holds back a quit while an installation waits and the core is busy. check() tests the
 * configuration and canUpdate, then reuses or builds the controller, which comes back through the
 * delegate methods for its feed and its permission to go on. installationPending_ links this to
 * quitting: allowTermination() reads it on a quit request, and finishPendingInstallation() acts on
 * it after the event loop. A refused check travels as an UpdateError carrying the user's text.
 */
#include "host_updater.h"

#include "info_dictionary.h"
#include "managed_install.h"
#include "update_feed.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QUrl>

namespace velmora::host {

namespace {

const QString kLocalBuild = QStringLiteral("這是本機測試版。請先安裝Pellam科技簽署的正式版，之後即可在 App 內更新。");
const QString kUnconfigured = QStringLiteral("尚未設定正式 Mac 更新來源。請稍後再試。");
const QString kUnsigned = QStringLiteral("這份 App 尚未完成正式簽署，無法安裝正式更新。");
const QString kUnmanaged = QStringLiteral("此安裝位置無法在 App 內更新，請使用系統的套件管理員更新。");
const QString kBusy = QStringLiteral("請先結束遠端連線與傳檔，再檢查更新。");
const QString kBusyManual = QStringLiteral("請先結束遠端連線與傳檔，再手動檢查更新。");

// A missing member and one of another type both give an empty text, so callers that must tell
// absent from empty ask hasText() as well.
QString textOf(const QVariantMap &info, const char *key) {
    const QVariant v = info.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool hasText(const QVariantMap &info, const char *key) {
    return info.value(QLatin1String(key)).typeId() == QMetaType::QString;
}

} // namespace

// runApp() declares the updater before the QApplication, so this normally runs with no application
// object left; the controller is then abandoned instead of destroyed.
TarrowUpdater::~TarrowUpdater() {
    // After the application object the windows are gone with it.
    if (!QCoreApplication::instance()) (void)controller_.release();
    if (alert_ && QCoreApplication::instance()) delete alert_.data();
}

QVariantMap TarrowUpdater::info() const { return readInfoDictionary(bundleFolder); }

// The first failed test picks the message, so the order matters: a local build gets its own text
// before its settings are looked at, and the identifier and install location come last.
void TarrowUpdater::checkConfiguration() const {
    const QVariantMap dict = info();
    const QString release = QLatin1String(kReleaseBundleIdentifier);
    const bool hasIdentifier = hasText(dict, "CFBundleIdentifier");
    const QString identifier = textOf(dict, "CFBundleIdentifier");
    if (hasIdentifier && identifier == release + QStringLiteral(".local")) throw UpdateError(kLocalBuild);

    const QString originText = textOf(dict, "TarrowUpdateOrigin");
    const QUrl origin(originText, QUrl::StrictMode);
    // The origin must be bare, because the feed address is made by appending to its text. Even a
    // single trailing slash counts as a path and is refused; a port is not.
    if (!hasText(dict, "TarrowUpdateOrigin") || !origin.isValid() || origin.scheme() != QLatin1String("https") ||
        origin.host().isEmpty() || !origin.userName().isEmpty() || !origin.password().isEmpty() ||
        !origin.path().isEmpty() || origin.hasQuery() || origin.hasFragment())
        throw UpdateError(kUnconfigured);
    const QString expectedFeed =
        originText + QStringLiteral("/client-updates/") + TarrowUpdatePolicy::platform(dict) + "/appcast.xml";
    // Compared as exact text, so a feed on another host, for another platform or merely spelled
    // differently is refused.
    if (!hasText(dict, "TarrowFeedURL") || textOf(dict, "TarrowFeedURL") != expectedFeed)
        throw UpdateError(kUnconfigured);
    // The length is tested here because check() copies the decoded bytes into a fixed place
    // without testing again.
    const std::optional<QByteArray> key = decodeStrictBase64(textOf(dict, "TarrowFeedPublicKey").toLatin1());
    if (!hasText(dict, "TarrowFeedPublicKey") || !key || key->size() != 32) throw UpdateError(kUnconfigured);
    if (!hasText(dict, "TarrowUpdateTeam") || textOf(dict, "TarrowUpdateTeam").size() != 10)
        throw UpdateError(kUnconfigured);
    if (!hasIdentifier || identifier != release) throw UpdateError(kUnsigned);
    // Linux has no code signature to ask: the build updates itself only
    // where it installed itself, in a folder of the user's own.
    if (!ManagedInstall::ofExecutableFolder(bundleFolder)) throw UpdateError(kUnmanaged);
}

// Throws before touching the controller when the configuration or the core refuses. An unbound
// canUpdate counts as busy.
void TarrowUpdater::check() {
    checkConfiguration();
    if (!canUpdate || !canUpdate()) throw UpdateError(kBusy);
    // A controller that started once is kept for the updater's lifetime, so later checks skip the
    // set-up below and keep the environment read the first time.
    if (controller_) {
        controller_->checkForUpdates();
        return;
    }
    const QVariantMap dict = info();
    UpdaterEnvironment env;
    // Both dereferences in this block lean on checkConfiguration(), which refuses a key that does
    // not decode and a folder that is no managed installation.
    const QByteArray key = *decodeStrictBase64(textOf(dict, "TarrowFeedPublicKey").toLatin1());
    std::copy(key.begin(), key.end(), env.publicKey.begin());
    env.trust.authorityPem = textOf(dict, "TarrowUpdateCA").toUtf8();
    env.installation = *ManagedInstall::ofExecutableFolder(bundleFolder);
    env.currentBuild = textOf(dict, "CFBundleVersion");
    env.unpacker = unpacker;
    // Looks up requestQuit when called, not now, so a binding made or replaced after this check
    // still takes effect.
    env.requestQuit = [this] {
        if (requestQuit) requestQuit();
    };
    auto controller = std::make_unique<UpdaterController>(*this, std::move(env));
    // Set before start(), so the controller never begins with automatic checks or downloads
    // switched on.
    controller->automaticallyChecksForUpdates = false;
    controller->automaticallyDownloadsUpdates = false;
    controller->sendsSystemProfile = false;
    controller->userAgent = QStringLiteral("BriselTarrow ") + TarrowUpdatePolicy::platform(dict);
    // A machinery that does not start is dropped: the next check builds another.
    controller->start();
    controller_ = std::move(controller);
    controller_->checkForUpdates();
}

// The controller's own request passes the same tests as check(), since sessions may have opened in
// between. A kind other than 0 is refused even when the core is idle.
void TarrowUpdater::mayPerformUpdateCheck(int kind) {
    checkConfiguration();
    if (kind != 0 || !canUpdate || !canUpdate()) throw UpdateError(kBusyManual);
}

std::optional<QString> TarrowUpdater::feedUrl() {
    const QVariantMap dict = info();
    if (!hasText(dict, "TarrowFeedURL")) return std::nullopt;
    return textOf(dict, "TarrowFeedURL");
}

// Origin, build and platform are read anew for each item; nothing here catches what validate()
// throws, so a refusal reaches the controller.
void TarrowUpdater::shouldProceed(const TarrowUpdateItem &item) {
    const QVariantMap dict = info();
    TarrowUpdatePolicy::validate(item, textOf(dict, "TarrowUpdateOrigin"), textOf(dict, "CFBundleVersion"),
                                 TarrowUpdatePolicy::platform(dict));
}

bool TarrowUpdater::allowTermination() {
    // Without a pending installation the core is not even asked.
    if (!installationPending() && !updateSessionInProgress()) {
        // Forgetting the last refusal makes the next one a new attempt, which shows the alert at
        // once.
        lastRefusal_.invalidate();
        return true;
    }
    if (canUpdate && canUpdate()) {
        lastRefusal_.invalidate();
        return true;
    }
    // With a gap of 1000, refusals at 0, 30 and 60 ms are one attempt with one alert; the next
    // request at 1060 ms or later opens a new attempt.
    const bool newAttempt = !lastRefusal_.isValid() || lastRefusal_.elapsed() >= quitAttemptGapMs;
    // Restarted on every refusal, so the gap counts from the latest request and a long run of
    // repeats stays one attempt.
    lastRefusal_.restart();
    if (newAttempt) {
        if (showRefusalAlert) showRefusalAlert();
        else openRefusalAlert();
    }
    return false;
}

// False means either nothing was pending or the switch failed; only a failure clears the flag and
// shows a message.
bool TarrowUpdater::finishPendingInstallation() {
    if (!installationPending_ || !controller_) return false;
    const std::optional<QString> failure = controller_->finishInstallation();
    if (!failure) return true;
    installationPending_ = false;
    if (showInstallFailure) {
        showInstallFailure(*failure);
        return false;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora 更新"), *failure, QMessageBox::NoButton);
    box.addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    box.exec();
    return false;
}

void TarrowUpdater::openRefusalAlert() {
    // A new attempt may come while the earlier alert is still open; that one is brought forward
    // instead of stacking a second.
    if (alert_) {
        alert_->raise();
        alert_->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("更新尚未安裝"), QStringLiteral("更新尚未安裝"),
                                QMessageBox::NoButton);
    box->setInformativeText(QStringLiteral("仍有遠端連線或傳檔視窗。請先結束它們，再按更新視窗的安裝並重新啟動。"));
    box->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // The box deletes itself on closing, which empties this QPointer and lets the next attempt
    // build a fresh one.
    alert_ = box;
    // Not exec(): a nested loop would run the app's repeated quit requests
    // inside the alert.
    box->open();
}

RelativeMouseService::~RelativeMouseService() = default;
// The base service is the answer where no relative mode exists: it never takes the mode, so it
// never owns or ends one.
bool RelativeMouseService::enable(HostMethodChannel &, QWidget *) { return false; }
bool RelativeMouseService::owns(const HostMethodChannel &) const { return false; }
void RelativeMouseService::end() {}
bool RelativeMouseService::isOn() const { return false; }
void RelativeMouseService::associateMouseAndCursor() {}

} // namespace velmora::host
