// The connection manager's window: one tab per incoming connection, each a
// card with the connecting user, the connection's permissions and the
// buttons to accept, cancel, disconnect, elevate, switch back and answer
// voice calls; beside it, when the window is wide, the connection's chat or
// its transfer log.
#pragma once

#include "platform/clock.h"
#include "platform/rx.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class AppInstance;
class DesktopTab;
class DesktopTabController;
class FileTransferLogPage;
class RemoteBlock;
class UiTimer;
class WindowFacility;
struct Client;

// The local option "allow-remote-cm-modification", read afresh each time.
bool allowRemoteCMModification(AppInstance &app);

// Runs action only when the click counts: at once while remote changes are
// allowed, else when the core's click stamp for the connection lies more
// than 120 ms before the click (taken before asking).
QCoro::Task<void> checkClickTime(AppInstance &app, std::shared_ptr<UiClock> clock, qint64 connId,
                                 std::function<void()> action);

// The widths of the card column and the side page in a page area w wide.
struct CmPageWidths {
    int card;
    int side; // 0: no side page
};
CmPageWidths cmPageWidths(int w);

class ConnectionManagerState {
public:
    Rx<bool> panelBlocked{false};
    Rx<bool> sidePageBlocked{false};
};

// The header of a client's card: avatar, name, id, kind, status and clock,
// and the side-page button.
class CmHeader : public QWidget {
    Q_OBJECT
public:
    CmHeader(AppInstance &app, qint64 id, std::shared_ptr<UiClock> clock, QWidget *parent = nullptr);
    ~CmHeader() override;
    Rx<int> elapsedSeconds{0};
    void refresh(const Client &client);
    // Called once after the first frame with the client's id as text.
    std::function<void(const QString &key)> onFirstFrame;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tick();
    AppInstance &app_;
    qint64 id_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    bool announced_ = false;
    QLabel *name_;
    QLabel *peerId_;
    QLabel *kind_;
    QLabel *status_;
    QLabel *clockText_;
    QWidget *sideButton_;
    QWidget *avatarBox_;
    QString avatarShown_;
};

// One client's card: header, permission board and the buttons of its state.
class ConnectionCard : public QWidget {
    Q_OBJECT
public:
    ConnectionCard(AppInstance &app, qint64 id, std::shared_ptr<UiClock> clock, QWidget *parent = nullptr);
    qint64 id() const { return id_; }
    CmHeader *header() const { return header_; }
    QWidget *board() const { return board_; }
    QWidget *panel() const { return panel_; }
    // Builds the board and the buttons again when what they show changed.
    void refresh();

private:
    QWidget *buildBoard(const Client &client);
    QWidget *buildPanel(const Client &client);
    AppInstance &app_;
    qint64 id_;
    std::shared_ptr<UiClock> clock_;
    QVBoxLayout *layout_;
    CmHeader *header_;
    QWidget *board_ = nullptr;
    QWidget *panel_ = nullptr;
    QString boardShape_;
    QString panelShape_;
};

class DesktopServerPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopServerPage(AppInstance &app);
    ~DesktopServerPage() override;

    ConnectionManagerState &state() { return state_; }
    DesktopTabController &controller() const { return *controller_; }
    DesktopTab *tabs() const { return tabs_; }
    QWidget *waitingView() const { return waiting_; }
    QWidget *sidePage() const { return side_; }
    QWidget *cardColumn() const { return cardColumn_; }
    ConnectionCard *cardOf(qint64 id) const;
    // The clock of the click guard, the block checks and the headers.
    void setClock(std::shared_ptr<UiClock> clock) { clock_ = std::move(clock); }
    std::shared_ptr<UiClock> clock() const { return clock_; }

    // The tab host's close-window button: answers whether the window closes.
    QCoro::Task<std::optional<bool>> handleWindowCloseButton();
    // The selection of the tab with the key (the connection id as text).
    void onTabSelected(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void syncTabs();
    void layoutPage();
    void rebuildSidePage();
    void resizeWindow(bool sidePageShown);
    void closeEverything();

    AppInstance &app_;
    std::shared_ptr<UiClock> clock_;
    ConnectionManagerState state_;
    std::shared_ptr<DesktopTabController> controller_;
    DesktopTab *tabs_ = nullptr;
    QWidget *waiting_ = nullptr;
    QStackedWidget *views_ = nullptr;
    QWidget *pageArea_ = nullptr;
    QWidget *cardColumn_ = nullptr;
    QWidget *side_ = nullptr;
    QStackedWidget *sideStack_ = nullptr;
    QWidget *sideContent_ = nullptr;
    RemoteBlock *cardBlock_ = nullptr;
    RemoteBlock *sideBlock_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<WindowFacility> facility_;
    bool selecting_ = false;
    bool closing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
