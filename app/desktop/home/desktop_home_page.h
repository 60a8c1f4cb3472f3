// The Home tab of the main window: this computer's ID and one-time password,
// tips and at most one help card on the left, the connection entry on the
// right. Its start installs what the whole main window needs: the message
// handler, the shutdown check on active windows, the link listener and the
// service-stopped flag.
#pragma once

#include "common/ui_services.h"
#include "desktop/home/connection_page.h"
#include "desktop/instance_services.h"
#include "models/server_model.h"
#include "platform/rx.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace velmora {

class AppInstance;
class OrvoHome;
class RemoteBlock;

// One help card: title (may be empty), text key, button and its action,
// optional help line; the update card has a close button.
struct HelpCard {
    QString title;
    QString text;
    QString button;
    std::function<void()> action;
    QString helpLabel;
    QString helpUrl;
    bool closable = false;
    bool quitButton = false; // not a card: the outlined "Quit" button
};

class DesktopHomePage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopHomePage(AppInstance &app, QWidget *parent = nullptr);
    ~DesktopHomePage() override;

    QLabel *idText() const { return idText_; }
    QLabel *passwordText() const { return passwordText_; }
    QToolButton *refreshButton() const { return refreshButton_; }
    QToolButton *editButton() const { return editButton_; }
    QToolButton *moreButton() const { return moreButton_; }
    // The incoming-only build's settings gear; null in the others.
    QToolButton *gearButton() const { return gearButton_; }
    ConnectionPage *connectionPage() const { return connectionPage_; }
    // The member portal of an outgoing-only build; null in the others.
    OrvoHome *portal() const { return portal_; }
    // The global bundle's server model; null without a core.
    ServerModel *serverModel() const { return server_; }
    // The card now shown; none when no card is.
    std::optional<HelpCard> shownCard() const { return shownCard_; }
    bool updateCardClosed() const { return updateCardClosed_; }
    void closeUpdateCard();
    // Whether local input is held back now (a peer's mouse is in use).
    Rx<bool> &blocked() { return blocked_; }
    RemoteBlock *remoteBlock() const { return block_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildLeftPane();
    void rebuildBoards();
    void rebuildHelpCard();
    std::optional<HelpCard> chooseCard();
    // Incoming-only builds: the window takes the left column's size.
    void updateWindowSize();
    void scheduleWindowSizeUpdate();

    AppInstance &app_;
    UiServices services_;
    Rx<bool> blocked_{false};
    RemoteBlock *block_ = nullptr;
    std::shared_ptr<ServiceStoppedFlag> stopped_;
    QMetaObject::Connection links_;
    ServerModel *server_ = nullptr;
    QLabel *idText_ = nullptr;
    QLabel *passwordText_ = nullptr;
    QToolButton *refreshButton_ = nullptr;
    QToolButton *editButton_ = nullptr;
    QToolButton *moreButton_ = nullptr;
    QToolButton *gearButton_ = nullptr;
    QWidget *column_ = nullptr; // the incoming-only pane's column, which the window measures
    QWidget *cardArea_ = nullptr;
    // Owned by the portal's manual mode in outgoing-only builds, which may
    // end it first.
    QPointer<ConnectionPage> connectionPage_;
    // The connection entry's field controller, made before the entry itself
    // (outgoing-only builds).
    std::shared_ptr<IDTextEditingController> idController_;
    OrvoHome *portal_ = nullptr;
    std::optional<HelpCard> shownCard_;
    bool updateCardClosed_ = false;
};

} // namespace velmora
