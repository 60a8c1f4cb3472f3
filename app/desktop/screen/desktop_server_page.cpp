/*
 * Draws the window in which the user of this machine answers and manages incoming connections,
 * with one tab and one card per client. The server model's change signal drives it: the page
 * matches its tabs to the client list, and a card rebuilds its tiles and buttons when what they
 * show has changed. Taps on a card pass a click-time check before they act, and they carry a
 * client id instead of a pointer, since the client may leave meanwhile. Chat or a transfer log
 * opens on the left by widening the window. Closing the window ends the connections first, then
 * the host.
 */
#include "desktop/screen/desktop_server_page.h"

#include "common/option_helpers.h"
#include "common/small_functions.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/live_text.h"
#include "common/widgets/message_box.h"
#include "common/widgets/small_views.h"
#include "common/window_names.h"
#include "desktop/file_transfer/file_transfer_log_page.h"
#include "desktop/instance_services.h"
#include "desktop/tabs/close_confirm.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/platform_channel.h"
#include "platform/window_facility.h"

#include <QActionGroup>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace velmora {

namespace {

// This QColor constructor ignores the alpha byte, so these colours are opaque; buildBoard sets the
// alpha of a dimmed tile itself.
const QColor kAccent{0xFF0071FF};
const QColor kLightBlue{0xFF7FB8FF};
const QColor kGreen{0xFF2E9E4F};
const QColor kRed{0xFFE53935};
const QColor kPurple{0xFF8E44AD};
const QColor kTileOff{0xFF555555};

// The pointer leads into the server model's client list and holds only until that list changes, so
// code that waits keeps the id and looks the client up again. An id that is not listed gives null.
const Client *clientOf(AppInstance &app, qint64 id) {
    ServerModel &server = app.globalFFI().serverModel();
    const int index = server.indexOf(id);
    return index < 0 ? nullptr : &server.clients[size_t(index)];
}

// The same lookup with write access, for the permission tiles, which change a flag before the core
// has answered.
Client *mutableClientOf(AppInstance &app, qint64 id) {
    ServerModel &server = app.globalFFI().serverModel();
    const int index = server.indexOf(id);
    return index < 0 ? nullptr : &server.clients[size_t(index)];
}

VelmoraImpl &core(AppInstance &app) { return app.platformFFI().ffiBind(); }

// Three things must hold together: the core can elevate, the model's showElevation flag is up, and
// the session is a remote one. elevate() lowers that flag, which takes the offer off a card at its
// next refresh.
bool elevationOffered(AppInstance &app, const Client &client) {
    return core(app).cmCanElevate() && app.globalFFI().serverModel().showElevation &&
           client.type() == ClientType::remote;
}

// A rounded button of the card; its tap or its tap-down goes through the
// click guard of the client's connection.
QPushButton *cardButton(AppInstance &app, const std::shared_ptr<UiClock> &clock, qint64 id, const QString &key,
                        const QColor &fill, QStyle::StandardPixmap icon, bool hasIcon, std::function<void()> onTap,
                        std::function<void(QPoint)> onTapDown = {}, const QString &tooltipKey = {}) {
    const UiServices ui = uiServicesOf(app);
    auto *b = new QPushButton;
    b->setObjectName(QStringLiteral("cmButton"));
    b->setProperty("textKey", key);
    b->setFixedHeight(28);
    b->setCursor(Qt::PointingHandCursor);
    liveText(ui, b, key);
    if (!tooltipKey.isEmpty()) liveToolTip(ui, b, tooltipKey);
    if (hasIcon) b->setIcon(QApplication::style()->standardIcon(icon));
    // An invalid colour, as the Cancel button passes with QColor(), asks for the outlined style. A
    // valid one fills the button and is drawn darker while pressed: darker(120) divides its
    // brightness by 1.2.
    const bool outline = !fill.isValid();
    b->setStyleSheet(
        outline ? QStringLiteral("QPushButton{background:transparent;border:1px solid grey;border-radius:10px;}")
                : QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:10px;}"
                                 "QPushButton:pressed{background:%2;}")
                      .arg(fill.name(), fill.darker(120).name()));
    AppInstance *a = &app;
    // A tap handler runs on release and a tap-down handler on press. A button is given one of
    // them; the other is an empty function, which leaves its signal unconnected.
    if (onTap)
        QObject::connect(b, &QPushButton::clicked, b, [a, clock, id, onTap] {
            runDetached(checkClickTime(*a, clock, id, onTap), QStringLiteral("cm click: "));
        });
    if (onTapDown)
        QObject::connect(b, &QPushButton::pressed, b, [a, clock, id, onTapDown, b] {
            // The pointer's position is taken now, because a checked action runs at least 120 ms
            // later and the pointer may have moved by then. The menu must open where the press
            // was.
            const QPoint at = QCursor::pos();
            Q_UNUSED(b);
            runDetached(checkClickTime(*a, clock, id, [onTapDown, at] { onTapDown(at); }),
                        QStringLiteral("cm click: "));
        });
    // Without focus the button cannot be worked from the keyboard, which leaves the pointer. The
    // policy is fixed when the button is built, while the click check reads the option anew at
    // each click.
    if (!allowRemoteCMModification(app)) b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The avatar's stand-in: the name's first character on the name's colour.
QWidget *fallbackSquare(const QString &name) {
    auto *square = new QLabel;
    square->setObjectName(QStringLiteral("cmAvatarFallback"));
    square->setFixedSize(70, 70);
    square->setAlignment(Qt::AlignCenter);
    // An empty name shows a question mark, and "anna" shows A. The plain text format keeps a
    // character such as < from being taken for markup.
    square->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    square->setTextFormat(Qt::PlainText);
    square->setStyleSheet(
        QStringLiteral("background:%1;color:white;border-radius:15px;font-size:55px;font-weight:bold;")
            .arg(str2color(name).name()));
    return square;
}

// The accept, elevate and minimise steps of the buttons.
void accept(AppInstance &app, qint64 id) {
    // The client may have left the list between the click and this call; then nothing is sent.
    if (const Client *c = clientOf(app, id)) app.globalFFI().serverModel().sendLoginResponse(*c, true);
}
void elevate(AppInstance &app, qint64 id) {
    // The flag goes down before the call starts, so the offer is withdrawn without waiting for the
    // core's answer.
    app.globalFFI().serverModel().setShowElevation(false);
    runDetached(core(app).cmElevatePortable(int32_t(id)), QStringLiteral("cmElevatePortable: "));
}
void minimise(AppInstance &app) { app.window().minimize(); }

// The input devices of voice calls as a menu at the tap, or the notice that
// there is none.
QCoro::Task<void> showAudioInputMenu(AppInstance &app, QPoint at) {
    // The device query suspends this coroutine, and the instance may be gone when it resumes, so
    // the guard is tested before app is touched again.
    QPointer<AppInstance> guard(&app);
    const UiServices ui = uiServicesOf(app);
    VelmoraImpl &c = core(app);
    const AudioDevicesInfo info = co_await AudioInput::getDevicesInfo(c, ui, true, true);
    if (!guard) co_return;
    if (info.devices.isEmpty()) {
        FFI &global = app.globalFFI();
        msgBox(global.sessionId().toString(QUuid::WithoutBraces), QStringLiteral("custom-nocancel-info"),
               QStringLiteral("Prompt"), QStringLiteral("no_audio_input_device_tip"), QString(),
               globalDialogManager(app));
        co_return;
    }
    // popup() returns at once, so the menu outlives this function. It frees itself and its actions
    // when it closes, and the window content owns it until then.
    auto *menu = new QMenu(app.window().content());
    menu->setObjectName(QStringLiteral("cmAudioInputMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    const QFontMetrics fm(menu->font());
    for (const QString &device : info.devices) {
        // Only the visible text is cut to 220 pixels. The full device name goes into the lambda
        // and the action's data, since two long names may look alike once shortened.
        QAction *item = menu->addAction(fm.elidedText(device, Qt::ElideRight, 220));
        item->setCheckable(true);
        item->setChecked(device == info.current);
        item->setData(device);
        group->addAction(item);
        AppInstance *a = &app;
        QObject::connect(item, &QAction::triggered, menu, [a, device, ui] {
            runDetached(AudioInput::setDevice(core(*a), ui, device, true, true),
                        QStringLiteral("Failed to choose the audio input: "));
        });
    }
    menu->popup(at);
}

QLabel *whiteText(const QString &objectName, int px, bool bold, double alpha = 1.0) {
    auto *l = new QLabel;
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    // An alpha of 0.7, as the kind label has, yields rgba(255,255,255,0.7). The background is
    // transparent so that the card's gradient shows through.
    l->setStyleSheet(QStringLiteral("color:rgba(255,255,255,%1);font-size:%2px;%3background:transparent;")
                         .arg(alpha)
                         .arg(px)
                         .arg(bold ? QStringLiteral("font-weight:bold;") : QString()));
    return l;
}

// The header's card: a gradient from light blue (top right) to the accent.
class GradientCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from corner to corner of the current rectangle, so it is computed at
        // each paint and follows the size of the card.
        QLinearGradient g(rect().topRight(), rect().bottomLeft());
        g.setColorAt(0, kLightBlue);
        g.setColorAt(1, kAccent);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(path, g);
    }
};

// Only the label is translated and the state is appended as it is, so an audio tile that is on
// reads "Enable audio: ON" in English.
QString tileTip(const UiServices &ui, const QString &label, bool on) {
    return ui.tr(label) + QStringLiteral(": ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

// One entry of the permission board. The member pointer names the client's flag, so a single loop
// can draw, flip and put back any of the permissions; permission is the name sent to the core,
// label the text to translate.
struct Tile {
    const char *label;
    const char *permission;
    QStyle::StandardPixmap icon;
    bool Client::*field;
};

} // namespace

// The option is read from the core at each call and not cached. The page decides on its blocking
// layers once, when its page area is built, so a later change reaches the click check at once but
// not those layers.
bool allowRemoteCMModification(AppInstance &app) {
    return option2bool(QStringLiteral("allow-remote-cm-modification"),
                       core(app).mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
}

// Runs the action at once if the option allows it, otherwise only if the click came more than 120
// ms after the stamp the core reports. With a stamp of 1000, a click at 1100 is dropped (100) and
// one at 1130 goes through (130). A dropped click is silent.
QCoro::Task<void> checkClickTime(AppInstance &app, std::shared_ptr<UiClock> clock, qint64 connId,
                                 std::function<void()> action) {
    if (allowRemoteCMModification(app)) {
        action();
        co_return;
    }
    QPointer<AppInstance> guard(&app);
    VelmoraImpl &c = core(app);
    // Taken before the first wait, so that neither the calls to the core nor the pause count as
    // time passed since the stamp.
    const qint64 t = clock->epochMs();
    co_await c.cmCheckClickTime(int32_t(connId));
    if (!guard) co_return;
    // The stamp is read only after this pause, so one that is set in the meantime still counts. A
    // stamp later than the click gives a negative difference and drops the click.
    co_await delayOn(*clock, 120);
    if (!guard) co_return;
    const double stamp = co_await c.cmGetClickTime();
    if (!guard) co_return;
    if (double(t) - stamp > 120) action();
}

// Splits the page width between card and side page. A width up to 50 short of 300 or 700 is taken
// off the card: 680 gives a border of 20, a card of 280 and a side page of 400. At 300 or less the
// side page gets 0.
CmPageWidths cmPageWidths(int w) {
    int border = w > 300 ? 700 - w : 300 - w;
    // A larger shortfall counts as none, so 500 gives a card of 300 and a side page of 200. Beyond
    // 700 the border is negative and reset too, and the side page takes the surplus: 760 gives 300
    // and 460.
    if (border < 0 || border > 50) border = 0;
    const int card = 300 - border;
    return {card, w > 300 ? w - card : 0};
}

// ---------------------------------------------------------------- header

CmHeader::CmHeader(AppInstance &app, qint64 id, std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent), app_(app), id_(id), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("CmHeader"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GradientCard(this);
    outer->addWidget(card);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    // A box of fixed size holds the avatar's place, so refresh() can swap the picture without
    // moving the texts beside it.
    avatarBox_ = new QWidget(card);
    avatarBox_->setFixedSize(70, 70);
    new QVBoxLayout(avatarBox_);
    avatarBox_->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(avatarBox_, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = whiteText(QStringLiteral("cmName"), 20, true);
    peerId_ = whiteText(QStringLiteral("cmPeerId"), 14, false);
    kind_ = whiteText(QStringLiteral("cmKind"), 12, false, 0.7);
    kind_->setWordWrap(true);
    status_ = whiteText(QStringLiteral("cmStatus"), 12, false);
    clockText_ = whiteText(QStringLiteral("cmClock"), 12, false);
    for (QLabel *l : {name_, peerId_, kind_, status_, clockText_}) texts->addWidget(l);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    auto *side = new QToolButton(card);
    side->setObjectName(QStringLiteral("cmSidePageButton"));
    side->setAutoRaise(true);
    side->setIconSize(QSize(20, 20));
    side->setStyleSheet(QStringLiteral("QToolButton{background:transparent;border:none;}"));
    sideButton_ = side;
    row->addWidget(side, 0, Qt::AlignTop);
    AppInstance *a = &app_;
    // The id is copied before the check starts and the client is looked up after it, so one that
    // left during the wait is passed over. Peer id and connection id together pick the chat
    // thread.
    connect(side, &QToolButton::clicked, this, [a, this] {
        const qint64 id = id_;
        runDetached(checkClickTime(*a, clock_, id,
                                   [a, id] {
                                       const Client *c = clientOf(*a, id);
                                       if (!c) return;
                                       ChatModel &chat = a->globalFFI().chatModel();
                                       if (c->type() == ClientType::file) chat.toggleCMFilePage();
                                       else chat.toggleCMChatPage({c->peerId, c->id});
                                   }),
                    QStringLiteral("cm click: "));
    });
    timer_ = clock_->createTimer(false);
    // The handler captures this header, which is why the destructor stops the timer.
    timer_->onTimeout = [this] { tick(); };
    timer_->start(1000);
    // The first refresh writes to the labels, the avatar box and the side button, so it has to
    // come after all of them are made.
    if (const Client *c = clientOf(app_, id_)) refresh(*c);
}

CmHeader::~CmHeader() {
    if (timer_) timer_->stop();
}

// Counts ticks instead of comparing times: a second is added only while the client is authorised
// and connected. The count therefore starts at acceptance, stands still after a disconnect and
// keeps its last value on the card.
void CmHeader::tick() {
    const Client *c = clientOf(app_, id_);
    if (c && c->authorized && !c->disconnected) {
        elapsedSeconds.set(elapsedSeconds() + 1);
        clockText_->setText(formatDurationToTime(std::chrono::seconds(elapsedSeconds())));
    }
}

void CmHeader::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it comes back from hiding; the flag lets only the first
    // one announce the client.
    if (announced_) return;
    announced_ = true;
    // After the first frame: the new client's thread, title and log.
    QPointer<CmHeader> self(this);
    // The handler is read when the callback runs and not here, because syncTabs() sets it only
    // after the card, and this header with it, has been constructed.
    QTimer::singleShot(0, this, [self] {
        if (self && self->onFirstFrame) self->onFirstFrame(QString::number(self->id_));
    });
}

// Brings the texts, the avatar and the side button in line with the client record. It runs at each
// refresh of the card, so the avatar, which needs new widgets, is kept as long as it is unchanged.
void CmHeader::refresh(const Client &client) {
    const UiServices ui = uiServicesOf(app_);
    // A null avatarShown_ marks a header that has built no avatar yet, so the first refresh builds
    // one even for a client without a picture.
    if (avatarShown_.isNull() || avatarShown_ != client.avatar) {
        avatarShown_ = client.avatar.isNull() ? QStringLiteral("") : client.avatar;
        QLayoutItem *old;
        // takeAt() hands back the layout item and leaves its widget alone, so both have to be
        // freed here.
        while ((old = avatarBox_->layout()->takeAt(0))) {
            if (old->widget()) old->widget()->deleteLater();
            delete old;
        }
        AvatarOptions o;
        o.borderRadius = 15;
        o.fallback = fallbackSquare(client.name);
        o.peerChosen = true;
        avatarBox_->layout()->addWidget(buildAvatarView(client.avatar, 70, o));
    }
    name_->setText(client.name);
    peerId_->setText(QStringLiteral("(") + client.peerId + QStringLiteral(")"));
    QStringList kinds;
    switch (client.type()) {
    case ClientType::terminal:
        kinds << ui.tr(QStringLiteral("Terminal"));
        break;
    case ClientType::file:
        kinds << ui.tr(QStringLiteral("Transfer file"));
        break;
    case ClientType::camera:
        kinds << ui.tr(QStringLiteral("View camera"));
        break;
    default:
        break;
    }
    // The tunnel text depends on its content and not on the client type, and takes a line of its
    // own below a type line. A remote session without a tunnel has no line, so the label is
    // hidden.
    if (!client.portForward.isEmpty()) kinds << QStringLiteral("Port Forward: ") + client.portForward;
    kind_->setText(kinds.join(QLatin1Char('\n')));
    kind_->setVisible(!kinds.isEmpty());
    if (client.authorized)
        status_->setText(ui.tr(client.disconnected ? QStringLiteral("Disconnected") : QStringLiteral("Connected")));
    else status_->setText(ui.tr(QStringLiteral("Request access to your device")) + QStringLiteral("..."));
    clockText_->setVisible(client.authorized);
    clockText_->setText(formatDurationToTime(std::chrono::seconds(elapsedSeconds())));
    const ClientType type = client.type();
    // Terminals and tunnels get no side page button, and no client has one before it is accepted.
    const bool sideShown =
        client.authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera);
    // sideButton_ is set once, to the QToolButton made in the constructor, which is what makes the
    // static cast valid.
    auto *side = static_cast<QToolButton *>(sideButton_);
    side->setVisible(sideShown);
    side->setIcon(QApplication::style()->standardIcon(type == ClientType::file ? QStyle::SP_DirIcon
                                                                               : QStyle::SP_MessageBoxInformation));
}

// ---------------------------------------------------------------- card

ConnectionCard::ConnectionCard(AppInstance &app, qint64 id, std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent), app_(app), id_(id), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("ConnectionCard"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(8, 8, 8, 8);
    header_ = new CmHeader(app, id, clock_, this);
    layout_->addWidget(header_);
    // The stretch splits the column: refresh() inserts the board at index 1, between header and
    // stretch, and appends the panel behind the stretch, so the buttons sit at the bottom.
    layout_->addStretch(1);
    refresh();
}

// Runs often, so the tiles and buttons are not replaced each time: a button swapped between press
// and release would lose its click. Two strings record what was last built, and a difference in
// one of them leads to a rebuild of that part.
void ConnectionCard::refresh() {
    const Client *client = clientOf(app_, id_);
    if (!client) return;
    header_->refresh(*client);
    const ClientType type = client->type();
    // Files, tunnels, terminals and ended connections have no permissions to show. Their string is
    // empty, so it differs from that of a board built earlier, and the old board is dropped.
    const bool noBoard = type == ClientType::file || type == ClientType::portForward || type == ClientType::terminal ||
                         client->disconnected;
    // What the board and the buttons show; they are built again only when it changes.
    const QString boardShape =
        noBoard ? QString()
                : QStringLiteral("%1|%2%3%4%5%6%7%8|%9")
                      .arg(int(type))
                      .arg(client->keyboard)
                      .arg(client->clipboard)
                      .arg(client->audio)
                      .arg(client->file)
                      .arg(client->restart)
                      .arg(client->recording)
                      .arg(client->privacyMode)
                      .arg(core(app_).mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")));
    // A flag shown by a tile has to be part of the string above; a tile added without it would
    // keep its old colour after a change.
    if (boardShape != boardShape_ || (!board_ && !noBoard)) {
        boardShape_ = boardShape;
        // A tile's click may have led here, with the button still inside its own signal if no
        // check delayed the action. Deleting at once would destroy it while it runs, so the
        // deletion waits for the event loop.
        if (board_) board_->deleteLater();
        board_ = noBoard ? nullptr : buildBoard(*client);
        if (board_) layout_->insertWidget(1, board_);
    }
    // An accepted client with nothing else going on gives "100000" before the first bar. A voice
    // call makes it "101000", and the panel is built anew with the call buttons. These parts are
    // what buildPanel() branches on, so a new branch there needs its part here.
    const QString panelShape =
        QStringLiteral("%1%2%3%4%5%6|%7|%8")
            .arg(client->authorized)
            .arg(client->disconnected)
            .arg(client->inVoiceCall)
            .arg(client->incomingVoiceCall)
            .arg(client->fromSwitch)
            .arg(elevationOffered(app_, *client))
            .arg(app_.globalFFI().serverModel().approveMode)
            .arg(core(app_).mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window")));
    if (panelShape != panelShape_ || !panel_) {
        panelShape_ = panelShape;
        if (panel_) panel_->deleteLater();
        panel_ = buildPanel(*client);
        layout_->addWidget(panel_);
    }
}

QWidget *ConnectionCard::buildBoard(const Client &client) {
    const UiServices ui = uiServicesOf(app_);
    auto *board = new QWidget;
    board->setObjectName(QStringLiteral("PrivilegeBoard"));
    board->setFixedHeight(160);
    auto *layout = new QVBoxLayout(board);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *title = new QLabel(board);
    title->setStyleSheet(QStringLiteral("font-size:16px;font-weight:bold;"));
    liveText(ui, title, QStringLiteral("Permissions"));
    layout->addWidget(title);
    auto *grid = new QGridLayout;
    grid->setSpacing(6);
    layout->addLayout(grid);
    layout->addStretch(1);
    // A camera session gets two tiles, the other sessions six, and a seventh only if the core's
    // list of privacy modes is not the empty list "[]".
    std::vector<Tile> tiles;
    if (client.type() == ClientType::camera) {
        tiles = {{"Enable audio", "audio", QStyle::SP_MediaVolume, &Client::audio},
                 {"Enable recording session", "recording", QStyle::SP_MediaPlay, &Client::recording}};
    } else {
        tiles = {{"Enable keyboard/mouse", "keyboard", QStyle::SP_ComputerIcon, &Client::keyboard},
                 {"Enable clipboard", "clipboard", QStyle::SP_FileDialogDetailedView, &Client::clipboard},
                 {"Enable audio", "audio", QStyle::SP_MediaVolume, &Client::audio},
                 {"Enable file copy and paste", "file", QStyle::SP_ArrowUp, &Client::file},
                 {"Enable remote restart", "restart", QStyle::SP_BrowserReload, &Client::restart},
                 {"Enable recording session", "recording", QStyle::SP_MediaPlay, &Client::recording}};
        if (core(app_).mainSupportedPrivacyModeImpls() != QLatin1String("[]"))
            tiles.push_back({"Enable privacy mode", "privacy_mode", QStyle::SP_DialogNoButton, &Client::privacyMode});
    }
    // Only the exact value "N" locks the board; any other value, an empty one included, leaves it
    // changeable.
    const bool changeable =
        core(app_).mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")) != QLatin1String("N");
    int i = 0;
    for (const Tile &tile : tiles) {
        const bool on = client.*tile.field;
        auto *b = new QToolButton(board);
        b->setObjectName(QStringLiteral("cmTile_") + QString::fromLatin1(tile.permission));
        b->setProperty("on", on);
        b->setFixedSize(48, 48);
        b->setIconSize(QSize(24, 24));
        b->setIcon(QApplication::style()->standardIcon(tile.icon));
        b->setToolTip(tileTip(ui, QString::fromLatin1(tile.label), on));
        // A granted permission that cannot be changed keeps its colour at 60 percent. HexArgb
        // below carries that alpha into the style sheet; the default form of name() would drop it.
        QColor fill = on ? kAccent : kTileOff;
        if (on && !changeable) fill.setAlphaF(0.6);
        b->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:6px;}")
                             .arg(fill.name(QColor::HexArgb)));
        b->setEnabled(changeable);
        if (!allowRemoteCMModification(app_)) b->setFocusPolicy(Qt::NoFocus);
        if (changeable) {
            // The tile belongs to a vector that ends with this function, so the lambda takes
            // copies of its name and member pointer. The card is held weakly because it may go
            // while the click check waits.
            AppInstance *a = &app_;
            const qint64 id = id_;
            const QString name = QString::fromLatin1(tile.permission);
            bool Client::*field = tile.field;
            QPointer<ConnectionCard> self(this);
            connect(b, &QToolButton::clicked, b, [a, id, name, field, self, clock = clock_] {
                runDetached(checkClickTime(*a, clock, id,
                                           [a, id, name, field, self] {
                                               // The lookup and the new value both come after the
                                               // wait, so the flip starts from the flag as it
                                               // stands now and not as it was drawn.
                                               Client *c = mutableClientOf(*a, id);
                                               if (!c) return;
                                               const bool value = !(c->*field);
                                               // Shown at once; a refusal of the core puts it back.
                                               c->*field = value;
                                               // The changed flag alters the board's string, so
                                               // this refresh replaces the very tile that was
                                               // clicked.
                                               if (self) self->refresh();
                                               // The coroutine lambda captures nothing and takes
                                               // what it needs as parameters, which are copied into
                                               // its frame. Captures would live in the lambda
                                               // object, which is gone by the time the coroutine
                                               // resumes.
                                               auto send = [](AppInstance *a, qint64 id, QString name, bool value,
                                                              bool Client::*field,
                                                              QPointer<ConnectionCard> self) -> QCoro::Task<void> {
                                                   QPointer<AppInstance> guard(a);
                                                   try {
                                                       co_await core(*a).cmSwitchPermission(int32_t(id), name, value);
                                                   } catch (const std::exception &e) {
                                                       qDebug().noquote()
                                                           << QStringLiteral("Failed to switch the permission: ") +
                                                                  QString::fromUtf8(e.what());
                                                       if (!guard) co_return;
                                                       // The flag is put back only if it still holds the
                                                       // value sent here. If audio was switched off, the
                                                       // core refused, and another change has turned it on
                                                       // meanwhile, the newer state stays.
                                                       if (Client *c = mutableClientOf(*a, id); c && c->*field == value)
                                                           c->*field = !value;
                                                       if (self) self->refresh();
                                                   }
                                               };
                                               runDetached(send(a, id, name, value, field, self),
                                                           QStringLiteral("cmSwitchPermission: "));
                                           }),
                            QStringLiteral("cm click: "));
            });
        }
        // Four tiles make a row: the sixth has i = 5 and lands in row 1, column 1.
        grid->addWidget(b, i / 4, i % 4);
        ++i;
    }
    return board;
}

// Picks one of three sets of buttons: for answering a request, for clearing an ended connection,
// or for a live one. Authorisation is tested first, so the disconnected state matters only for an
// accepted client.
QWidget *ConnectionCard::buildPanel(const Client &client) {
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("CmControlPanel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    AppInstance *a = &app_;
    const qint64 id = id_;
    const auto &clock = clock_;
    VelmoraImpl &c = core(app_);
    auto add = [&](QPushButton *b) { column->addWidget(b); };
    const bool offered = elevationOffered(app_, client);
    if (!client.authorized) {
        // In password mode no Accept is offered, and Cancel is the one button left for the
        // request.
        const bool acceptShown = app_.globalFFI().serverModel().approveMode != QLatin1String("password");
        if (offered && acceptShown &&
            c.mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window")) != QLatin1String("Y"))
            add(cardButton(
                app_, clock, id, QStringLiteral("Accept and Elevate"), kGreen, QStyle::SP_VistaShield, true,
                [a, id] {
                    accept(*a, id);
                    elevate(*a, id);
                    minimise(*a);
                },
                {}, QStringLiteral("accept_and_elevate_btn_tooltip")));
        if (acceptShown)
            add(cardButton(app_, clock, id, QStringLiteral("Accept"), kAccent, QStyle::SP_DialogApplyButton, false,
                           [a, id] {
                               accept(*a, id);
                               minimise(*a);
                           }));
        add(cardButton(app_, clock, id, QStringLiteral("Cancel"), QColor(), QStyle::SP_DialogCancelButton, false,
                       [a, id] { runDetached(core(*a).cmCloseConnection(int32_t(id)), QStringLiteral("cmClose: ")); }));
        return panel;
    }
    if (client.disconnected) {
        add(cardButton(app_, clock, id, QStringLiteral("Close"), kAccent, QStyle::SP_DialogCloseButton, false, [a, id] {
            // The window may close only when the core reports no client left, so the count is
            // asked for after the removal has finished. A count of 1 leaves the window open.
            auto close = [](AppInstance *a, qint64 id) -> QCoro::Task<void> {
                QPointer<AppInstance> guard(a);
                co_await core(*a).cmRemoveDisconnectedConnection(int32_t(id));
                if (!guard) co_return;
                const size_t left = co_await core(*a).cmGetClientsLength();
                if (!guard || left != 0) co_return;
                // Nothing left to confirm: the window closes for good.
                a->windowFacility().setPreventClose(false);
                a->windowFacility().requestClose();
            };
            runDetached(close(a, id), QStringLiteral("cmRemoveDisconnectedConnection: "));
        }));
        return panel;
    }
    // From here on the parts add up: a live connection can show call buttons, Switch Sides and
    // Elevate together, with Disconnect below them.
    if (client.inVoiceCall) {
        add(cardButton(app_, clock, id, QStringLiteral("Audio input"), kAccent, QStyle::SP_MediaVolume, true, {},
                       [a](QPoint at) { runDetached(showAudioInputMenu(*a, at), QStringLiteral("audio input: ")); }));
        add(cardButton(app_, clock, id, QStringLiteral("Stop voice call"), kRed, QStyle::SP_MediaStop, true, [a, id] {
            runDetached(core(*a).cmCloseVoiceCall(int32_t(id)), QStringLiteral("cmCloseVoiceCall: "));
        }));
    }
    if (client.incomingVoiceCall) {
        auto *row = new QHBoxLayout;
        row->addWidget(
            cardButton(app_, clock, id, QStringLiteral("Accept"), kAccent, QStyle::SP_MediaPlay, true, [a, id] {
                runDetached(core(*a).cmHandleIncomingVoiceCall(int32_t(id), true),
                            QStringLiteral("cmHandleIncomingVoiceCall: "));
            }));
        row->addWidget(
            cardButton(app_, clock, id, QStringLiteral("Dismiss"), kRed, QStyle::SP_MediaStop, true, [a, id] {
                runDetached(core(*a).cmHandleIncomingVoiceCall(int32_t(id), false),
                            QStringLiteral("cmHandleIncomingVoiceCall: "));
            }));
        column->addLayout(row);
    }
    if (client.fromSwitch)
        add(cardButton(app_, clock, id, QStringLiteral("Switch Sides"), kPurple, QStyle::SP_ArrowBack, true,
                       [a, id] { runDetached(core(*a).cmSwitchBack(int32_t(id)), QStringLiteral("cmSwitchBack: ")); }));
    // The same offer as in the request panel, but the hide option does not apply here; it governs
    // only the combined accept button.
    if (offered)
        add(cardButton(app_, clock, id, QStringLiteral("Elevate"), kAccent, QStyle::SP_VistaShield, true, [a, id] {
            elevate(*a, id);
            minimise(*a);
        }));
    add(cardButton(app_, clock, id, QStringLiteral("Disconnect"), kRed, QStyle::SP_DialogDiscardButton, true, [a, id] {
        runDetached(core(*a).cmCloseConnection(int32_t(id)), QStringLiteral("cmCloseConnection: "));
    }));
    return panel;
}

// ---------------------------------------------------------------- page

DesktopServerPage::DesktopServerPage(AppInstance &app) : app_(app), clock_(uiServicesOf(app).clock) {
    setObjectName(QStringLiteral("DesktopServerPage"));
    setAutoFillBackground(true);
    FFI &global = app.globalFFI();
    ServerModel &server = global.serverModel();
    ChatModel &chat = global.chatModel();
    chat.isConnManager = true;
    const UiServices ui = uiServicesOf(app);
    // impl is null when no core is bound. The page is then built with default services and without
    // the blocking layers.
    VelmoraImpl *impl = app.platformFFI().isBound() ? &app.platformFFI().ffiBind() : nullptr;
    global.ffiModel().updateEventListener(global.sessionId(), QString());

    controller_ =
        std::make_shared<DesktopTabController>(DesktopTabType::cm, impl ? BuildKind::fromCore(*impl) : BuildKind{});
    // Registered so that other code of this instance can find the controller. The destructor takes
    // the entry out only if it is still this one.
    app.registry().put<DesktopTabController>(controller_);
    QPointer<AppInstance> a(&app);
    // The length is read after the removal, so 0 means that the last tab has gone, and the window
    // is asked to close with it.
    controller_->onRemoved = [this, a](int, const QString &) {
        if (a && controller_->length() == 0) a->windowFacility().requestClose();
    };
    controller_->onSelected = [this](const QString &key) { onTabSelected(key); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    views_ = new QStackedWidget(this);
    outer->addWidget(views_);

    // No client: a title bar of its own and "Waiting".
    waiting_ = new QWidget;
    waiting_->setObjectName(QStringLiteral("cmWaiting"));
    auto *waitingLayout = new QVBoxLayout(waiting_);
    waitingLayout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(waiting_);
    bar->setFixedHeight(28);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 0, 4, 0);
    barRow->addWidget(loadIcon(30, bar));
    auto *drag = new QWidget(bar);
    drag->setObjectName(QStringLiteral("cmDragArea"));
    // The drag area has no handler of its own: eventFilter() knows it by its object name and
    // starts the window move, so the name must match there.
    drag->installEventFilter(this);
    barRow->addWidget(drag, 1);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("cmWaitingClose"));
    close->setAutoRaise(true);
    close->setText(QString(QChar(0x2715)));
    close->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;font-size:18px;}"));
    connect(close, &QToolButton::clicked, this, [a] {
        if (a) a->windowFacility().requestClose();
    });
    barRow->addWidget(close);
    waitingLayout->addWidget(bar);
    auto *waitingText = new QLabel(waiting_);
    waitingText->setAlignment(Qt::AlignCenter);
    liveText(ui, waitingText, QStringLiteral("Waiting"));
    waitingLayout->addWidget(waitingText, 1);
    views_->addWidget(waiting_);

    // Clients: the tab host, its page area laid out as card and side page.
    DesktopTabOptions options;
    options.showMaximize = false;
    options.selectedBorderColor = kAccent;
    options.maxLabelWidth = 100;
    options.onWindowCloseButton = [this]() { return handleWindowCloseButton(); };
    AppInstance *appPtr = &app;
    // The key is the client's id as decimal text. A key that is no number, or whose client is no
    // longer listed, gets the label without a badge.
    options.tabBuilder = [appPtr](const QString &key, QWidget *, QWidget *label, TabThemeConf) -> QWidget * {
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addStretch(1);
        label->setToolTip(key);
        row->addWidget(label, 0, Qt::AlignVCenter);
        bool ok = false;
        const qint64 id = key.toLongLong(&ok);
        if (const Client *c = ok ? clientOf(*appPtr, id) : nullptr) {
            // The badge follows the client's count; the count lives with the badge.
            auto count = c->unreadCount;
            auto *badge = unreadMessageCountBuilder(count.get(), 16, 10, content);
            badge->setObjectName(QStringLiteral("cmUnreadBadge"));
            // The connection holds the count for as long as the badge shows it.
            QObject::connect(badge, &QObject::destroyed, [count] {});
            row->addWidget(badge, 0, Qt::AlignVCenter);
        }
        row->addStretch(1);
        return content;
    };
    // Sets pageArea_, cardColumn_, sideStack_ and side_. As long as these are null, layoutPage()
    // and rebuildSidePage() return without doing anything.
    options.pageViewBuilder = [this, impl, a](QWidget *pageStack) -> QWidget * {
        pageArea_ = new QWidget;
        pageArea_->setObjectName(QStringLiteral("cmPageArea"));
        const bool block = impl && !allowRemoteCMModification(app_);
        auto alwaysCheck = []() -> QCoro::Task<bool> { co_return true; };
        if (block) {
            // Card and side page get a layer each, with a flag of its own, so the state of one
            // half does not decide that of the other.
            cardBlock_ = buildRemoteBlock(state_.panelBlocked, pageStack, false, alwaysCheck, impl, clock_, pageArea_);
            cardColumn_ = cardBlock_;
        } else {
            pageStack->setParent(pageArea_);
            cardColumn_ = pageStack;
        }
        sideStack_ = new QStackedWidget;
        sideStack_->setObjectName(QStringLiteral("cmSideStack"));
        // The blank page at index 0 is what rebuildSidePage() shows while no client is selected.
        sideStack_->addWidget(new QWidget);
        if (block) {
            sideBlock_ =
                buildRemoteBlock(state_.sidePageBlocked, sideStack_, true, alwaysCheck, impl, clock_, pageArea_);
            side_ = sideBlock_;
        } else {
            sideStack_->setParent(pageArea_);
            side_ = sideStack_;
        }
        side_->setObjectName(QStringLiteral("cmSidePage"));
        // setParent() hides a widget, so both halves are shown explicitly. layoutPage() hides the
        // side page again when it has no width.
        cardColumn_->show();
        side_->show();
        // The area has no layout manager. layoutPage() places its two halves by hand, and this
        // filter is what calls it at a resize of the area.
        pageArea_->installEventFilter(this);
        return pageArea_;
    };
    tabs_ =
        new DesktopTab(*controller_, app.windowFacility(), app.stateGlobal(), std::move(options),
                       impl ? DesktopTabServices::fromCore(*impl) : DesktopTabServices{}, TabWindowContext{}, views_);
    views_->addWidget(tabs_);
    if (cardBlock_ || sideBlock_) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s != Qt::ApplicationActive) return;
            if (cardBlock_) cardBlock_->recheck();
            if (sideBlock_) sideBlock_->recheck();
        });
    }
    // A press or a move over the tabs keeps the window up: the pending
    // minimise of an accepted client is off.
    qApp->installEventFilter(this);

    connect(&server, &ServerModel::changed, this, [this] { syncTabs(); });
    connect(&server, &ServerModel::tabSelected, this, [this](int index) {
        // selecting_ breaks the circle between model and controller: the jump can lead to
        // onTabSelected(), which must not write the index back while the server itself is making
        // the choice.
        if (selecting_) return;
        selecting_ = true;
        controller_->jumpTo(index, true);
        selecting_ = false;
    });
    connect(&chat, &ChatModel::changed, this, [this] { rebuildSidePage(); });
    // The hook captures this page, so the destructor has to replace it with an empty set.
    chat.setWindowHooks(ChatWindowHooks{[this](bool shown) { resizeWindow(shown); }});

    facility_ = &app.windowFacility();
    window_ = &app.window();
    // From here on a close is held back until prevention is lifted, as the Close button does once
    // the core has no client left.
    facility_->setPreventClose(true);
    // Clients may have been listed before this page existed, so the first match is made by hand,
    // after the widgets it uses are in place.
    syncTabs();
}

DesktopServerPage::~DesktopServerPage() {
    *alive_ = false;
    qApp->removeEventFilter(this);
    if (app_.registry().find<DesktopTabController>() == controller_.get())
        app_.registry().remove<DesktopTabController>();
    app_.globalFFI().chatModel().setWindowHooks({});
    // The tab host refers to *controller_, so it must go first. Left to the base class, it would
    // be deleted with the other children after the controller_ member has been released.
    delete tabs_;
    tabs_ = nullptr;
    // clear() takes out the remaining tabs, and the handler would answer the last one by asking
    // the window to close.
    controller_->onRemoved = nullptr;
    controller_->clear();
}

ConnectionCard *DesktopServerPage::cardOf(qint64 id) const {
    return qobject_cast<ConnectionCard *>(controller_->pageOf(QString::number(id)));
}

// Matches the tabs to the server's list: present ones are refreshed, missing ones added and gone
// ones removed, then the selection and the visible view are set. It runs at each change of the
// model, so it must leave a matching set of tabs as it is.
void DesktopServerPage::syncTabs() {
    ServerModel &server = app_.globalFFI().serverModel();
    // New clients first: a new connection that replaces its peer's ended one
    // must be listed before that one's tab goes, or the window would close
    // as its last tab went.
    for (const ClientTab &t : server.tabs) {
        const qint64 id = t.key.toLongLong();
        if (controller_->indexOf(t.key) >= 0) {
            if (auto *card = cardOf(id)) card->refresh();
            continue;
        }
        TabInfo tab;
        tab.key = t.key;
        tab.label = t.label;
        // The tab itself offers no closing; a connection is ended with the card's buttons, which
        // also tell the core.
        tab.closable = false;
        auto *card = new ConnectionCard(app_, id, clock_);
        // The first showing of a new card is handled like a selection of its tab, so the new
        // client gets its chat thread and window title.
        card->header()->onFirstFrame = [this](const QString &key) { onTabSelected(key); };
        tab.page = card;
        controller_->add(std::move(tab));
    }
    // Then the tabs of clients that went.
    for (int i = controller_->length() - 1; i >= 0; --i) {
        // The loop runs from the back because a removal shifts what follows: taking out tab 1 of 3
        // moves tab 2 into its place but leaves the lower indexes valid. A key that is no number
        // is removed as well.
        const QString key = controller_->state().tabs[size_t(i)].key;
        bool ok = false;
        const qint64 id = key.toLongLong(&ok);
        if (!ok || server.indexOf(id) < 0) controller_->remove(i);
    }
    // The server's choice wins over the controller's if it names an existing tab; an index of -1
    // or one past the end changes nothing.
    if (server.selectedTab >= 0 && server.selectedTab < controller_->length() &&
        controller_->state().selected != server.selectedTab && !selecting_) {
        selecting_ = true;
        controller_->jumpTo(server.selectedTab, true);
        selecting_ = false;
    }
    views_->setCurrentWidget(server.clients.empty() ? waiting_ : static_cast<QWidget *>(tabs_));
    rebuildSidePage();
}

// Reached from the controller's selection and from a card's first showing, so it must bear being
// called twice for the same client. A key without a listed client is ignored.
void DesktopServerPage::onTabSelected(const QString &key) {
    bool ok = false;
    const qint64 id = key.toLongLong(&ok, 10);
    if (!ok) return;
    FFI &global = app_.globalFFI();
    ServerModel &server = global.serverModel();
    const int index = server.indexOf(id);
    if (index < 0) return;
    const Client &client = server.clients[size_t(index)];
    // The index is handed to the server only for a choice made in this window. During a jump
    // ordered by the server selecting_ is set and this step is skipped.
    if (!selecting_ && server.selectedTab != index) {
        selecting_ = true;
        server.selectedTab = index;
        selecting_ = false;
    }
    ChatModel &chat = global.chatModel();
    const MessageKey messageKey{client.peerId, client.id};
    // Files, terminals and tunnels carry no chat: the thread stays where it is.
    if (takesChatThread(client)) chat.changeCurrentKey(messageKey);
    // Clearing waits for the event loop. The lambda takes copies of the shared count and the key,
    // because the client record may have gone by then.
    if (client.unreadCount->value() > 0) {
        QPointer<DesktopServerPage> self(this);
        auto count = client.unreadCount;
        const bool chats = takesChatThread(client);
        QTimer::singleShot(0, this, [self, count, messageKey, chats] {
            if (!self) return;
            count->set(0);
            // The file page has only a toggle, which is why its call below depends on the side
            // page not being shown yet.
            ChatModel &chat = self->app_.globalFFI().chatModel();
            // A file client's side page is its log.
            if (chats) chat.showChatPage(messageKey);
            else if (!chat.isShowCMSidePage) chat.toggleCMFilePage();
        });
    }
    if (app_.platformFFI().isBound())
        app_.window().setWindowTitle(getWindowNameWithId(core(app_), client.peerId, WindowType::Main));
    // The file model learns the current client before the side page is rebuilt, so a log page made
    // there finds it set.
    global.cmFileModel().updateCurrentClientId(id);
    rebuildSidePage();
}

void DesktopServerPage::rebuildSidePage() {
    if (!sideStack_) return;
    ServerModel &server = app_.globalFFI().serverModel();
    const Client *selected = server.selectedTab >= 0 && server.selectedTab < int(server.clients.size())
                                 ? &server.clients[size_t(server.selectedTab)]
                                 : nullptr;
    // Only a file client gets the log. The other types get the chat page, including those without
    // a thread of their own, and an index outside the list counts as no client.
    enum class Kind {
        none,
        log,
        chat
    } want = !selected ? Kind::none : (selected->type() == ClientType::file ? Kind::log : Kind::chat);
    const QString kindName = QString::number(int(want));
    // Two remote clients share one chat page, so a change between them only lays the area out
    // again. Each change of the chat model comes through here, and a rebuild each time would throw
    // away the page in use.
    if (sideContent_ && sideContent_->property("sideKind").toString() == kindName) {
        layoutPage();
        return;
    }
    if (sideContent_) {
        // removeWidget() takes the page out of the stack without deleting it, so the deletion is
        // asked for separately.
        sideStack_->removeWidget(sideContent_);
        sideContent_->deleteLater();
        sideContent_ = nullptr;
    }
    if (want == Kind::log) sideContent_ = new FileTransferLogPage(app_);
    else if (want == Kind::chat) sideContent_ = new ChatPage(app_.globalFFI().chatModel(), ChatPageType::desktopCM);
    if (sideContent_) {
        sideContent_->setProperty("sideKind", kindName);
        sideStack_->addWidget(sideContent_);
        sideStack_->setCurrentWidget(sideContent_);
    } else {
        sideStack_->setCurrentIndex(0);
    }
    layoutPage();
}

void DesktopServerPage::layoutPage() {
    if (!pageArea_ || !cardColumn_ || !side_) return;
    const int w = pageArea_->width();
    const int h = pageArea_->height();
    const CmPageWidths widths = cmPageWidths(w);
    // At a width of 700 the side page covers 0 to 400 and the card 400 to 700. At 300 the side
    // page has no width and is hidden.
    side_->setVisible(widths.side > 0);
    side_->setGeometry(0, 0, widths.side, h);
    cardColumn_->setGeometry(widths.side, 0, widths.card, h);
}

void DesktopServerPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutPage();
}

void DesktopServerPage::resizeWindow(bool sidePageShown) {
    AppWindow &w = app_.window();
    // Read before the resize, because the move below needs the old width. A window 300 wide at x
    // 1000 that opens its side page becomes 700 wide at x 600, and its right edge stays at 1300.
    const QRect frame = w.geometry();
    // 700 and 300 are the full widths that cmPageWidths() reckons with, so the two places must
    // change together. A frame without height falls back to 490.
    const QSize size(sidePageShown ? 700 : 300, frame.height() > 0 ? frame.height() : 490);
    // The window grows and shrinks on its left: its right edge stays put.
    if (!w.isResizable()) w.setFixedSize(size);
    else w.resize(size);
    w.move(frame.x() + frame.width() - size.width(), frame.y());
}

QCoro::Task<std::optional<bool>> DesktopServerPage::handleWindowCloseButton() {
    // One tab or none closes without a question. From two on the user has to confirm, and a
    // refusal returns false.
    if (controller_->length() < 2) co_return true;
    const bool ok = co_await confirmClosingTabs(app_);
    co_return ok;
}

// Serves both as the filter of the whole application and as that of the page area and the drag
// area. The tests therefore run for a great many events and must stay cheap. None of them consumes
// the event, which goes on to the base.
bool DesktopServerPage::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (watched == pageArea_ && type == QEvent::Resize) layoutPage();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove) && tabs_) {
        ServerModel &server = app_.globalFFI().serverModel();
        auto *widget = qobject_cast<QWidget *>(watched);
        // Mouse events arrive at the child under the pointer, so widgets inside the tab host count
        // as the host itself.
        if (server.cmHiddenTimerPending() && widget && (widget == tabs_ || tabs_->isAncestorOf(widget))) {
            server.cancelCmHiddenTimer();
            qDebug() << "CM hidden timer has been canceled";
        }
    }
    if (watched->objectName() == QLatin1String("cmDragArea") && type == QEvent::MouseButtonPress) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton && facility_) facility_->startDragging(e->globalPosition().toPoint());
    }
    // A close that is still held back is not acted on here; only one that arrives with prevention
    // off starts the shutdown.
    if (window_ && watched == window_ && type == QEvent::Close && facility_ && !facility_->isPreventClose())
        closeEverything();
    return QWidget::eventFilter(watched, event);
}

void DesktopServerPage::closeEverything() {
    // The shutdown waits for several calls, and another close event can come in meanwhile; the
    // flag lets it start only once.
    if (closing_) return;
    closing_ = true;
    // As with the permission switch, the instance is a parameter and not a capture, so it stays in
    // the coroutine's frame across the waits.
    auto run = [](AppInstance *a) -> QCoro::Task<void> {
        QPointer<AppInstance> guard(a);
        FFI &global = a->globalFFI();
        // Both at once; the host is asked to quit when both are done.
        QCoro::Task<void> connections = global.serverModel().closeAll();
        // A QCoro task starts running when it is called, so this one is under way before the first
        // is awaited.
        QCoro::Task<void> bundle = global.close();
        co_await std::move(connections);
        co_await std::move(bundle);
        if (!guard) co_return;
        if (QxPlatformChannel *host = a->platformChannel()) co_await host->terminate();
        // The instance may have gone while the host was terminating, so the guard is tested once
        // more. Without a platform channel this step follows directly.
        if (guard) a->end(0);
    };
    runDetached(run(&app_), QStringLiteral("Failed to close the connection manager: "));
}

} // namespace velmora
