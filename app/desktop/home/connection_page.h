// The connection entry of the main window: the remote-ID box with its
// "Connect" button and connection-kind menu, the peer browser below it, and
// the one-line report of this computer's service.
#pragma once

#include "common/ui_services.h"
#include "desktop/peers/autocomplete_peer_tile.h"
#include "models/peers_store.h"
#include "models/state_model.h" // SvcStatus
#include "platform/rx.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velmora {

class AllPeersLoader;
class AppInstance;

class IDTextEditingController;
class IDTextInputFormatter;
struct ServiceStoppedFlag;

// The status of one poll of the core's connection status; none when the
// answer is not a map with an integer status_num.
struct ConnectStatus {
    SvcStatus status = SvcStatus::notReady;
    std::optional<int> videoConnCount;
};
std::optional<ConnectStatus> parseConnectStatus(const QString &json);

// The service's state, polled every second (first at once). It publishes
// the status and the video-connection count of the window.
class OnlineStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit OnlineStatusLine(AppInstance &app, std::function<void()> onSvcStatusChanged = {},
                              QWidget *parent = nullptr);

    // Published in the window's global state.
    Rx<SvcStatus> &svcStatus();
    Rx<int> &videoConnCount();
    // What is shown, for the screen's readers.
    QString statusText() const { return text_->text(); }
    QColor dotColor() const { return dotColor_; }
    bool startLinkShown() const { return !startLink_->isHidden(); }
    bool publicServerHintShown() const { return !hint_->isHidden(); }
    QLabel *statusLabel() const { return text_; }
    QLabel *startLink() const { return startLink_; }

    QCoro::Task<void> updateStatus();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    AppInstance &app_;
    UiServices services_;
    std::function<void()> onSvcStatusChanged_;
    ServiceStoppedFlag *stopped_;
    Rx<bool> usingPublicServer_{true};
    bool incomingOnly_ = false;
    QTimer timer_;
    QLabel *text_;
    QLabel *startLink_;
    QLabel *hint_;
    QColor dotColor_;
};

// Suggestion-list height limit for n suggestions.
int suggestionListHeight(int n);

class ConnectionPage : public QWidget {
    Q_OBJECT
public:
    // idController: the field's controller when the window handed it out
    // before the page was made (an id set on it meanwhile fills the field).
    explicit ConnectionPage(AppInstance &app, QWidget *parent = nullptr,
                            std::shared_ptr<IDTextEditingController> idController = nullptr);
    ~ConnectionPage() override;

    QLineEdit *idField() const { return idField_; }
    QPushButton *connectButton() const { return connectButton_; }
    QToolButton *kindButton() const { return kindButton_; }
    OnlineStatusLine *statusLine() const { return statusLine_; }
    bool menuOpen() const { return menuOpen_(); }

    // Connects to the id in the field with the chosen kind.
    void onConnect(bool isFileTransfer = false, bool isViewCamera = false, bool isTerminal = false,
                   bool isTcpTunneling = false);
    // Opens the connection-kind menu at a global position.
    // The connection kinds, in a menu at position (under the "⋯" button).
    QCoro::Task<void> openKindMenu(QRect position);

    // True once the page lays itself out for the portal's manual area.
    bool manualLayout() const { return manualLayout_; }

    // The peers the ID field's text offers now (a single empty placeholder
    // while nothing is loaded), and the list that shows them.
    const PeerList &suggestions() const { return suggestions_; }
    AutocompleteList *suggestionList() const { return suggestionList_; }
    AllPeersLoader *peersLoader() const { return loader_.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *buildRemoteIdBox();
    // Inside the portal's manual area: the compact form and body.
    void useManualLayout();
    QCoro::Task<void> fillLastRemoteId();
    // Works the offers out again from the field's text and shows them.
    void updateSuggestions();
    void hideSuggestions();
    void chooseSuggestion(const PeerRef &peer);

    AppInstance &app_;
    UiServices services_;
    QLineEdit *idField_;
    std::shared_ptr<IDTextEditingController> idController_;
    IDTextInputFormatter *formatter_;
    QPushButton *connectButton_;
    QToolButton *kindButton_;
    QWidget *peers_ = nullptr; // the peer tabs, or an empty stand-in without a core
    OnlineStatusLine *statusLine_ = nullptr;
    bool manualLayout_ = false;
    Rx<bool> menuOpen_{false};
    Rx<bool> idFocused_{false};
    std::unique_ptr<AllPeersLoader> loader_;
    PeerList suggestions_;
    QPointer<AutocompleteList> suggestionList_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
