// The home screen of the main window in outgoing-only builds: a header bar,
// one of four bodies (the entry choice, manual connection, the member's
// dashboard, the sign-in view) and the version line. It holds no member
// data: it listens to the window's OrvoController and follows it.
#pragma once

#include "desktop/orvo/orvo_dashboard.h"
#include "desktop/orvo/orvo_entry_choice.h"
#include "desktop/orvo/orvo_guide_targets.h"
#include "desktop/widgets/orvo_theme.h"
#include "native/keyboard_lock_state.h"
#include "orvo/orvo_controller.h"
#include "platform/clock.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velmora {

class OverlayDialogManager;

class OrvoInlineQrPanel;
class OrvoManualScope;
class OrvoWelcome;

// The account menu: avatar, the account name on wide windows, and sign-out.
class OrvoAccountButton : public QToolButton {
    Q_OBJECT
public:
    explicit OrvoAccountButton(OrvoController &controller, QWidget *parent = nullptr);
    // Whether the name shows beside the avatar (windows at least 700 wide).
    void setWide(bool wide);
    bool nameShown() const { return wide_; }

private:
    void refreshMenu();
    OrvoController &controller_;
    bool wide_ = false;
};

struct OrvoPageOptions {
    OrvoController *controller = nullptr;
    // Makes the connection page shown in manual mode (taken over), asked
    // when manual mode first comes forward.
    std::function<QWidget *()> connectionPage;
    std::function<void()> onSettings;
    QString versionLabel;
    bool guidePending = false;
    QString entryOption; // "trial", "member", "choose" or anything else
    std::function<QCoro::Task<void>(OrvoEntry)> onChoose;
    std::function<QCoro::Task<void>()> onGuideDone;
    // The host-updater tile in its icon form (MacTarrowUpdateTile, compact).
    QWidget *updateTile = nullptr;
    // Opens an address in the external browser; answers whether it did.
    std::function<bool(const QUrl &)> openUrl;
    // The origin of the maker's web site (its contact page lives there).
    QString makerSite;
    std::shared_ptr<KeyboardLockState> lockState;
    std::shared_ptr<UiClock> clock;
    // Whether the main window's Home tab is selected, and whether a dialog
    // stands over the page (the dashboard's shortcuts wait then).
    std::function<bool()> homeSelected;
    std::function<bool()> dialogAbove;
    // Where the dashboard's dialogs (repair, rename, member site) show: the
    // window's dialog manager.
    OverlayDialogManager *dialogs = nullptr;
    // Whether a remembered sign-in can be kept (a Secret Service answers);
    // asked each time the form is brought up to date. Unset: it can.
    std::function<bool()> canRemember;
};

class OrvoPage : public QWidget {
    Q_OBJECT
public:
    explicit OrvoPage(OrvoPageOptions options, QWidget *parent = nullptr);
    ~OrvoPage() override;

    enum class Body { entryChoice, manual, dashboard, signIn };
    Body body() const;
    bool choosing() const { return choosing_; }
    bool manual() const { return manual_; }
    bool qrMode() const { return qrMode_; }
    bool capsLock() const { return capsLock_; }
    const QString &pageMessage() const { return pageMessage_; }
    bool pageMessageIsError() const { return pageMessageIsError_; }

    // The parts tests and the tour reach. The sign-in form's parts exist
    // once the form has first come forward (or a sign-in has been asked).
    OrvoEntryChoice *entryChoice() const { return entryChoice_; }
    QWidget *header() const { return header_; }
    QAbstractButton *manualButton() const { return manualButton_; }
    QAbstractButton *backControl() const { return backControl_; }
    OrvoAccountButton *accountButton() const { return accountButton_; }
    QToolButton *helpButton() const { return helpButton_; }
    QToolButton *settingsButton() const { return settingsButton_; }
    QLineEdit *accountField() const { return accountField_; }
    QLineEdit *passwordField() const { return passwordField_; }
    QAction *eyeAction() const { return eye_; }
    QLabel *accountError() const { return accountError_; }
    QLabel *passwordError() const { return passwordError_; }
    QLabel *capsLockHint() const { return capsHint_; }
    QCheckBox *rememberBox() const { return rememberBox_; }
    QLabel *rememberSubtitle() const { return rememberSubtitle_; }
    QPushButton *signInButton() const { return signInButton_; }
    QPushButton *lineButton() const { return lineButton_; }
    QPushButton *registerLink() const { return registerLink_; }
    QPushButton *forgotLink() const { return forgotLink_; }
    QWidget *errorAlert() const { return errorAlert_; }
    QWidget *noticeAlert() const { return noticeAlert_; }
    QPushButton *retryRestoreButton() const { return retryRestore_; }
    QLabel *formMessage() const { return formMessage_; }
    QLabel *headerMessage() const { return headerMessage_; }
    OrvoInlineQrPanel *qrPanel() const { return qrPanel_; }
    QLabel *versionText() const { return version_; }
    QLabel *heading() const { return heading_; }
    // The signed-in member's dashboard; null otherwise.
    OrvoDashboard *dashboard() const { return dashboard_; }
    OrvoGuideTargets &targets() { return targets_; }
    // The guided tour while it is on screen; null otherwise.
    OrvoWelcome *guide() const;
    bool guideRunning() const { return guideRunning_; }
    bool guideOffered() const { return guideOffered_; }

    // Page operations.
    QCoro::Task<void> choose(OrvoEntry entry);
    void backToPassword();
    QCoro::Task<void> openAccountPage(QString path, QString title);
    void contactSupport();
    void login();
    QCoro::Task<void> openInlineQr();
    // Chooses a help entry: "entry", "support" or "guide".
    void helpSelected(const QString &value);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader();
    void ensureManualScope();
    void ensureSignInView();
    QWidget *buildSignInView();
    void refresh();
    void refreshSignIn();
    void syncCapsLock();
    void matchButtonHeights();
    void applySideInsets();
    // Offers the member tour once after sign-in while it has not been done.
    void offerMemberGuide();
    QCoro::Task<void> showGuide();
    bool openExternal(const QString &address);

    OrvoPageOptions options_;
    OrvoController &controller_;
    QPointer<OrvoController> controllerAlive_;
    QString headerShape_;
    bool choosing_ = false;
    bool manual_ = false;
    bool qrMode_ = false;
    bool formWasLoading_ = false;
    QPointer<QWidget> focusBeforeLoading_;
    bool showPassword_ = false;
    bool capsLock_ = false;
    bool remember_ = false;
    bool guideRunning_ = false;
    bool guideOffered_ = false;
    QString pageMessage_;
    bool pageMessageIsError_ = false;
    int headerWidthClass_ = -1;

    QWidget *header_ = nullptr;
    QAbstractButton *manualButton_ = nullptr;
    QAbstractButton *backControl_ = nullptr;
    OrvoAccountButton *accountButton_ = nullptr;
    QToolButton *helpButton_ = nullptr;
    QToolButton *settingsButton_ = nullptr;
    QWidget *messageRow_ = nullptr;
    QLabel *headerMessage_ = nullptr;
    QStackedWidget *bodies_ = nullptr;
    OrvoEntryChoice *entryChoice_ = nullptr;
    OrvoManualScope *manualScope_ = nullptr;
    QPointer<OrvoDashboard> dashboard_;
    QWidget *dashboardSlot_ = nullptr;
    OrvoGuideTargets targets_;
    QPointer<OverlayDialogManager> guideDialogs_;
    // False from the start of the destructor, where a QPointer to the page
    // still answers: the tour dismissed there stores nothing.
    std::shared_ptr<bool> pageAlive_ = std::make_shared<bool>(true);
    QPointer<OrvoWelcome> guide_;
    QWidget *signInView_ = nullptr;
    QWidget *signInColumn_ = nullptr;
    QLabel *heading_ = nullptr;
    QLabel *subheading_ = nullptr;
    QWidget *errorAlert_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retryRestore_ = nullptr;
    QWidget *supportCodeSlot_ = nullptr;
    QWidget *noticeAlert_ = nullptr;
    QLabel *noticeText_ = nullptr;
    QWidget *form_ = nullptr;
    QLineEdit *accountField_ = nullptr;
    QLineEdit *passwordField_ = nullptr;
    QAction *eye_ = nullptr;
    QLabel *accountError_ = nullptr;
    QLabel *passwordError_ = nullptr;
    QLabel *capsHint_ = nullptr;
    QCheckBox *rememberBox_ = nullptr;
    QLabel *rememberSubtitle_ = nullptr;
    QPushButton *signInButton_ = nullptr;
    QPushButton *lineButton_ = nullptr;
    QPushButton *registerLink_ = nullptr;
    QPushButton *forgotLink_ = nullptr;
    QLabel *formMessage_ = nullptr;
    OrvoInlineQrPanel *qrPanel_ = nullptr;
    QLabel *version_ = nullptr;
    QString shownSupportCode_;
    std::unique_ptr<UiTimer> spinnerTimer_;
    int spinnerAngle_ = 0;
};

// The remember box's subtitle on this system.
QString orvoRememberSubtitle();
// The caption in its place where no Secret Service keeps a sign-in.
QString orvoCannotRememberSubtitle();

} // namespace velmora
