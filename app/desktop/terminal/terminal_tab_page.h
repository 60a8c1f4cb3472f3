// The tab host of a terminal window: one tab per remote terminal, all tabs
// of a peer on the peer's one shared session. It answers the window's
// messages, hands out terminal numbers, restores kept terminals, decides on
// close whether a remote terminal ends or stays for the next connection,
// runs the window-wide tab shortcuts and the consent notice for clipboard
// writes that remote programs ask for.
#pragma once

#include "desktop/tabs/tab_controller.h"
#include "desktop/terminal/terminal_clipboard_notice.h"
#include "desktop/terminal/terminal_page.h"

#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace velmora {

class AppInstance;
class DesktopTab;
class VelmoraImpl;

class TerminalTabPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRestoreSpacingMs = 300;
    static constexpr int kBatchCloseLimitMs = 4000;

    // first: the request of the window's start arguments, when they name one.
    TerminalTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent = nullptr);
    ~TerminalTabPage() override;

    DesktopTabController &controller() const { return *controller_; }
    DesktopTab *tabBar() const { return tabBar_; }
    TerminalPage *pageOf(const QString &key) const;
    int nextTerminalId() const { return nextTerminalId_; }
    bool closingAll() const { return closingAll_; }
    TerminalClipboardNoticeCoordinator &clipboardNotice() { return clipboardNotice_; }
    // The shown consent notice, or null.
    QWidget *clipboardNoticeView() const { return noticeView_; }

    // Peer id and terminal id of a tab key (split at the last "_").
    static std::optional<std::pair<QString, int>> parseTabKey(const QString &key);
    // The shown label of a tab: the peer's tab label and the terminal's number.
    QString terminalTabLabel(const QString &key);
    static QString tabKeyOf(const QString &peerId, int terminalId);

    QCoro::Task<QVariant> windowMessage(QString method, QVariant argument, int fromWindowId);
    QCoro::Task<std::optional<bool>> handleWindowCloseButton();
    // The window-wide tab shortcuts; answers whether the key was taken.
    bool handleKeyEvent(const QKeyEvent &event);
    QWidget *tabMenu(const QString &key);

    void addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
    void addNewTerminalForCurrentPeer();
    QCoro::Task<void> restoreSessions(QString argument);
    QCoro::Task<void> closeTab(QString key);
    QCoro::Task<void> closeAllTabs();
    QCoro::Task<void> closeWindowFromConnection();

    // The end-of-connection note shown before a tab closes; answers true
    // when the user cancelled the close.
    std::function<QCoro::Task<bool>(QString key)> tryShowAuditDialogCloseCancelled;

    // The consent notice's actions (its buttons).
    QCoro::Task<void> clipboardPositiveAction();
    QCoro::Task<void> clipboardNegativeAction();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void createTerminalTab(const QString &peerId, int terminalId, const StartArgs &connection);
    int tabCountOfPeer(const QString &peerId) const;
    QCoro::Task<void> closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount, bool persistAll);
    QCoro::Task<bool> auditCancelled(QString key);
    void onTabRemoved(const QString &key);
    void closeWindow();
    VelmoraImpl &impl() const;
    std::shared_ptr<FFI> sessionOfPeer(const QString &peerId) const;
    void closePopups();

    // Consent notice.
    bool canConfigureClipboardPermission() const;
    bool canHandleClipboardWriteRequest() const;
    bool canWriteClipboard(const TerminalClipboardSource &source) const;
    QString clipboardOption() const;
    void handleClipboardWriteBlocked(const TerminalClipboardSource &source, const QString &text);
    void handleClipboardWriteSucceeded(const TerminalClipboardSource &source);
    void showClipboardNotice(const TerminalClipboardNoticeRequest &request);
    void closeClipboardNotice();
    void clipboardNoticeClosed();
    void placeNotice();

    AppInstance &instance_;
    int windowId_ = -1;
    std::shared_ptr<DesktopTabController> controller_;
    DesktopTab *tabBar_ = nullptr;
    int nextTerminalId_ = 1;
    bool closingAll_ = false;
    QSet<QString> closingTabKeys_;
    TerminalClipboardNoticeCoordinator clipboardNotice_;
    std::function<void()> cancelClipboardNotice_;
    QPointer<QWidget> noticeView_;
    bool shownOnce_ = false;
    bool keyFilterInstalled_ = false;
};

} // namespace velmora
