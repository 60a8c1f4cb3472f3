/*
 * Builds the start page of the main window: a field for the remote ID with suggestions, buttons
 * that start a connection, the peer tabs and a status line. The status line polls the core once a
 * second and writes the answers into observable values, whose subscriptions refresh text and dot.
 * Typing in the field filters the peers held by a loader, which is started when the field first
 * gets the focus. Enter, the Connect button and the kind menu meet in onConnect, which hands the
 * request to the window's router. Work that waits for the core runs in coroutines, which check
 * after waiting that their widget still exists.
 */
#include "desktop/home/connection_page.h"

#include "common/connect_entry.h"
#include "common/formatter/id_formatter.h"
#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "desktop/instance_services.h"
#include "desktop/peers/all_peers_loader.h"
#include "desktop/peers/autocomplete_peer_tile.h"
#include "desktop/peers/orvo_manual_layout.h"
#include "desktop/peers/peer_tab_page.h"
#include "desktop/widgets/info_mark.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/window_helpers.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/window_connection_router.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {
namespace {

// The dot's colours: orange while connecting or with the service stopped, green when ready, red
// otherwise.
const QColor kOrange(0xFFF5853B);
const QColor kGreen(0xFF32BEA6);
const QColor kRed(0xFFE04F5F);
const QString kPublicServerGuide = QStringLiteral("https://velmora.example/docs/self-host");

// Gives only the look of a link; the click action is attached separately with onClick.
QLabel *linkLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

// Calls fn when the label is clicked.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject *parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
    // A left release is consumed after the call; other events go on to the label.
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton) {
            fn_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> fn_;
};

// The filter is a child of the widget it watches and is deleted with it.
void onClick(QWidget *w, std::function<void()> fn) { w->installEventFilter(new ClickFilter(w, std::move(fn))); }

} // namespace

// Returns nothing unless the text is a JSON object with a whole-number status_num, so a malformed
// answer isn't taken for a real state.
std::optional<ConnectStatus> parseConnectStatus(const QString &json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject map = doc.object();
    const QJsonValue num = map.value(QStringLiteral("status_num"));
    // JSON numbers arrive as doubles, and toInt() gives 0 for one that isn't whole: 1.5 is
    // compared with 0 and rejected, while 1 equals 1 and passes.
    if (!num.isDouble() || num.toDouble() != double(num.toInt())) return std::nullopt;
    ConnectStatus s;
    switch (num.toInt()) {
    case 0:
        s.status = SvcStatus::connecting;
        break;
    case 1:
        s.status = SvcStatus::ready;
        break;
    // Any other whole number, such as -1, counts as not ready rather than as an error.
    default:
        s.status = SvcStatus::notReady;
        break;
    }
    // The count is optional: if it is missing or not whole, it stays unset and the status is still
    // returned.
    const QJsonValue count = map.value(QStringLiteral("video_conn_count"));
    if (count.isDouble() && count.toDouble() == double(count.toInt())) s.videoConnCount = count.toInt();
    return s;
}

// ---------------------------------------------------------------- status line

OnlineStatusLine::OnlineStatusLine(AppInstance &app, std::function<void()> onSvcStatusChanged, QWidget *parent)
    : QWidget(parent), app_(app), services_(uiServicesOf(app)), onSvcStatusChanged_(std::move(onSvcStatusChanged)) {
    // The flag has to be registered before the line is built, since refresh() reads it without a
    // check.
    stopped_ = app.registry().find<ServiceStoppedFlag>(ServiceStoppedFlag::tag());
    if (!stopped_) throw std::logic_error("the service-stopped flag is not registered");
    setObjectName(QStringLiteral("OnlineStatusLine"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("OnlineStatusText"));
    startLink_ = linkLabel(this);
    startLink_->setObjectName(QStringLiteral("OnlineStartServiceLink"));
    // A copy for the lambdas below, which run again later to renew their texts.
    const UiServices ui = services_;
    hint_ = linkLabel(this);
    hint_->setObjectName(QStringLiteral("OnlinePublicServerHint"));
    // The core is asked only when one is bound; without it the line takes the wide form.
    incomingOnly_ = app.platformFFI().isBound() && app.platformFFI().ffiBind().isIncomingOnly();
    if (incomingOnly_) {
        // The narrow pane of the incoming-only home: the text on the dot's
        // row, the start link under it, no public-server hint.
        liveText(startLink_, [ui] { return ui.tr(QStringLiteral("Start service")); });
        auto *rows = new QVBoxLayout(this);
        // The left margin of 26 keeps the text clear of the dot, which is painted from x = 12 to
        // 20.
        rows->setContentsMargins(26, 6, 0, 6);
        rows->setSpacing(2);
        text_->setFixedWidth(226);
        text_->setWordWrap(true);
        rows->addWidget(text_);
        rows->addWidget(startLink_, 0, Qt::AlignLeft);
        hint_->hide();
    } else {
        setFixedHeight(42);
        // The row has no spacing, so the blank before the link is part of its text, as is the
        // comma before the hint further down.
        liveText(startLink_, [ui] { return QStringLiteral(" ") + ui.tr(QStringLiteral("Start service")); });
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(26, 0, 8, 0);
        row->setSpacing(0);
        row->addWidget(text_);
        row->addWidget(startLink_);
        row->addWidget(hint_);
        row->addStretch(1);
    }
    liveText(hint_, [ui] { return QStringLiteral(", ") + ui.tr(QStringLiteral("setup_server_tip")); });
    onClick(startLink_,
            [this] { runDetached(startService(app_, true), QStringLiteral("Failed to start the service: ")); });
    onClick(hint_, [ui] {
        if (ui.openUrl) ui.openUrl(QUrl(kPublicServerGuide));
    });

    // refresh() combines several sources, so each subscription ignores the value it is given and
    // has the whole state read again.
    stopped_->subscribe(this, [this](bool) { refresh(); });
    onRebuild(this, [this] { refresh(); });
    svcStatus().subscribe(this, [this](SvcStatus) { refresh(); });
    usingPublicServer_.subscribe(this, [this](bool) { refresh(); });
    refresh();

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { runDetached(updateStatus(), QStringLiteral("updateStatus: ")); });
    timer_.start();
    // Without this the first query would wait a full second for the timer. The zero delay puts it
    // after the construction, in the event loop.
    QTimer::singleShot(0, this, [this] { runDetached(updateStatus(), QStringLiteral("updateStatus: ")); });
}

// These two values live in the application's global state, so what updateStatus() stores is seen
// beyond this widget.
Rx<SvcStatus> &OnlineStatusLine::svcStatus() { return app_.stateGlobal().svcStatus; }
Rx<int> &OnlineStatusLine::videoConnCount() { return app_.stateGlobal().activeConnectionCount; }

// The widget can be destroyed during either wait, so the guarded pointer is tested after each one
// before a member is touched.
QCoro::Task<void> OnlineStatusLine::updateStatus() {
    QPointer<OnlineStatusLine> self(this);
    VelmoraImpl &impl = app_.platformFFI().ffiBind();
    const QString answer = co_await impl.mainGetConnectStatus();
    if (!self) co_return;
    const std::optional<ConnectStatus> s = parseConnectStatus(answer);
    if (!s) throw std::runtime_error("the connection status is not a map with an integer status_num");
    // Set before the second query, so the dot and text needn't wait for the answer about the
    // public server.
    svcStatus().set(s->status);
    const bool publicServer = co_await impl.mainIsUsingPublicServer();
    if (!self) co_return;
    usingPublicServer_.set(publicServer);
    // An answer without a count leaves the previous number standing.
    if (s->videoConnCount) videoConnCount().set(*s->videoConnCount);
}

// A stopped service outranks the reported status: even if the last status was ready, the dot is
// orange and the start link shows.
void OnlineStatusLine::refresh() {
    const bool stopped = stopped_->value();
    const SvcStatus status = svcStatus()();
    dotColor_ = (stopped || status == SvcStatus::connecting) ? kOrange : status == SvcStatus::ready ? kGreen : kRed;
    // Called on each refresh, also when the status is the same as before, and for the first time
    // from within the constructor.
    if (onSvcStatusChanged_) onSvcStatusChanged_();
    QString key;
    if (stopped) key = textKey("Service is not running");
    else if (status == SvcStatus::connecting) key = textKey("connecting_status");
    else if (status == SvcStatus::notReady) key = textKey("not_ready_status");
    else key = textKey("Ready");
    text_->setText(services_.tr(key));
    startLink_->setVisible(stopped);
    // The hint continues the "Ready" text, so it needs that state as well as a public server, and
    // it stays away in the incoming-only form.
    hint_->setVisible(!incomingOnly_ && !stopped && status == SvcStatus::ready && usingPublicServer_());
    // The dot is painted by this widget itself, so a new colour shows only after a repaint is
    // requested.
    update();
}

void OnlineStatusLine::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor_);
    // Beside the status text, also when the start link takes a second row.
    p.drawEllipse(QPointF(16, text_->geometry().center().y()), 4, 4);
}

// ---------------------------------------------------------------- connection page

int suggestionListHeight(int n) {
    // Heights in pixels for n suggestions. Two give 50*2 = 100; three and four have their own
    // values slightly below 50 each; from five on the height stays at 200.
    switch (n) {
    case 0:
        return 0;
    case 1:
        return 52;
    case 3:
        return 146;
    case 4:
        return 193;
    default:
        return std::min(50 * n, 200);
    }
}

// A caller can pass in an ID controller to share; without one the page makes its own further down.
ConnectionPage::ConnectionPage(AppInstance &app, QWidget *parent, std::shared_ptr<IDTextEditingController> idController)
    : QWidget(parent), app_(app), services_(uiServicesOf(app)), idController_(std::move(idController)) {
    setObjectName(QStringLiteral("ConnectionPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This call creates idField_ and the two buttons, so it must come before the controller and
    // the event filter are attached.
    column->addWidget(buildRemoteIdBox(), 0, Qt::AlignLeft);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("ConnectionDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    column->addWidget(divider);
    // Without a bound core (a page shown on its own) there are no peer lists.
    peers_ = app.platformFFI().isBound() ? new PeerTabPage(app, this) : new QWidget(this);
    // The peer area has the only stretch in the column and takes the height the other parts leave.
    column->addWidget(peers_, 1);
    // An outgoing-only build gets no status line, so statusLine_ isn't set there. A page without a
    // core does get one.
    if (!app.platformFFI().isBound() || !app.platformFFI().ffiBind().isOutgoingOnly()) {
        auto *divider2 = new QFrame(this);
        divider2->setFrameShape(QFrame::HLine);
        divider2->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
        column->addWidget(divider2);
        statusLine_ = new OnlineStatusLine(app, {}, this);
        column->addWidget(statusLine_);
    }

    if (!idController_) idController_ = std::make_shared<IDTextEditingController>();
    idController_->attach(idField_);
    // Makes the controller findable through the registry for as long as the page lives; the
    // destructor takes it out again.
    app.registry().put<IDTextEditingController>(idController_);
    idField_->installEventFilter(this);
    // Without a core there is no loader, and the functions below test loader_ before they use it.
    if (app.platformFFI().isBound()) {
        loader_ = std::make_unique<AllPeersLoader>(app, app.windowStores().services().clock);
        // The loader hands over its change as a function; the suggestions are worked out after it
        // has run, so a list opened while loading fills in once peers arrive.
        loader_->init([this](std::function<void()> change) {
            change();
            updateSuggestions();
        });
        // textEdited reports the user's typing and not setText, so filling in the last ID doesn't
        // open the suggestions.
        connect(idField_, &QLineEdit::textEdited, this, &ConnectionPage::updateSuggestions);
    }
    // The attached controller may already have put an ID in the field; then the last one isn't
    // fetched.
    if (idField_->text().isEmpty())
        QTimer::singleShot(0, this, [this] { runDetached(fillLastRemoteId(), "lastRemoteId: "); });
}

ConnectionPage::~ConnectionPage() {
    *alive_ = false;
    if (loader_) loader_->clear();
    // The list is a child of the top-level window and not of the page, so it wouldn't be deleted
    // along with the page.
    if (suggestionList_) suggestionList_->deleteLater();
    // A page made later may have registered its own controller; the entry is removed only if it is
    // still this one.
    if (app_.registry().find<IDTextEditingController>() == idController_.get())
        app_.registry().remove<IDTextEditingController>();
}

// Besides returning the box it sets idField_, formatter_, connectButton_ and kindButton_.
// useManualLayout() looks up the box, the title and the help mark by object name, so those names
// must match there.
QWidget *ConnectionPage::buildRemoteIdBox() {
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("RemoteIdBox"));
    box->setFixedWidth(360);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(20, 22, 20, 22);
    col->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(box);
    liveText(services_, title, QStringLiteral("Tarrow Remote Desktop"));
    title->setObjectName(QStringLiteral("ConnectionTitle"));
    QFont tf = title->font();
    tf.setPixelSize(19);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *help = new InfoMark(box);
    help->setObjectName(QStringLiteral("ConnectionHelpMark"));
    liveToolTip(services_, help, QStringLiteral("id_input_tip"));
    help->setCursor(Qt::WhatsThisCursor);
    titleRow->addWidget(title);
    titleRow->addSpacing(6);
    titleRow->addWidget(help);
    titleRow->addStretch(1);
    col->addLayout(titleRow);

    idField_ = new QLineEdit(box);
    idField_->setObjectName(QStringLiteral("RemoteIdField"));
    // The hint gives way to the caret while the field has the focus.
    liveText(
        idField_, [this] { return idFocused_() ? QString() : services_.tr(QStringLiteral("Enter Remote ID")); },
        TextSlot::placeholder);
    QFont f = idField_->font();
    f.setPixelSize(22);
    idField_->setFont(f);
    idField_->setMinimumHeight(44);
    idField_->setTextMargins(6, 0, 6, 0);
    formatter_ = new IDTextInputFormatter(idField_);
    connect(idField_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
    col->addWidget(idField_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    connectButton_ = new QPushButton(box);
    liveText(services_, connectButton_, QStringLiteral("Connect"));
    connectButton_->setObjectName(QStringLiteral("ConnectButton"));
    connectButton_->setFixedHeight(28);
    connectButton_->setMinimumWidth(88);
    connectButton_->setCursor(Qt::PointingHandCursor);
    connectButton_->setStyleSheet(QStringLiteral("QPushButton { background: #0071FF; color: white; border: none; "
                                                 "border-radius: 6px; padding: 0 14px; } "
                                                 "QPushButton:hover { background: #1A80FF; }"));
    // The lambda drops the signal's checked flag and leaves the connection-kind flags of onConnect
    // at their defaults.
    connect(connectButton_, &QPushButton::clicked, this, [this] { onConnect(); });
    kindButton_ = new QToolButton(box);
    kindButton_->setObjectName(QStringLiteral("ConnectionKindButton"));
    kindButton_->setText(QStringLiteral("⋯"));
    kindButton_->setFixedSize(28, 28);
    kindButton_->setCursor(Qt::PointingHandCursor);
    liveToolTip(services_, kindButton_, QStringLiteral("More"));
    // Reacts to the press, not the full click, so the menu opens while the mouse button is still
    // down.
    connect(kindButton_, &QToolButton::pressed, this,
            [this] { runDetached(openKindMenu(belowOf(kindButton_)), QStringLiteral("connection-kind menu: ")); });
    menuOpen_.subscribe(kindButton_,
                        [this](bool open) { kindButton_->setText(open ? QStringLiteral("⋮") : QStringLiteral("⋯")); });
    buttons->addWidget(connectButton_);
    buttons->addSpacing(8);
    buttons->addWidget(kindButton_);
    col->addLayout(buttons);
    return box;
}

// The flag makes the change a one-time step, however often the page gets a new parent.
bool ConnectionPage::event(QEvent *event) {
    // The portal takes the page into its manual area after making it.
    if (event->type() == QEvent::ParentChange && !manualLayout_ && OrvoManualScope::contains(this)) useManualLayout();
    return QWidget::event(event);
}

void ConnectionPage::useManualLayout() {
    manualLayout_ = true;
    // The cast relies on the constructor having given the page a vertical box layout.
    auto *column = static_cast<QVBoxLayout *>(layout());
    QWidget *box = findChild<QWidget *>(QStringLiteral("RemoteIdBox"));
    if (!column || !box) return;
    auto *actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("ConnectionActions"));
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    connectButton_->setFixedHeight(40);
    kindButton_->setFixedSize(40, 40);
    // Adding the buttons to this row also moves them out of the old box, which is deleted at the
    // end.
    row->addWidget(connectButton_);
    row->addWidget(kindButton_);
    auto *form =
        new OrvoManualForm(findChild<QWidget *>(QStringLiteral("ConnectionTitle")),
                           findChild<QWidget *>(QStringLiteral("ConnectionHelpMark")), idField_, actions, 1, this);
    // The box, its divider and the peer tabs make way for the body, which
    // takes the form and the peer tabs; the status line, if any, stays below.
    QWidget *divider = findChild<QFrame *>(QStringLiteral("ConnectionDivider"));
    // Removing a widget from the layout neither hides nor deletes it; the peer tabs go on living
    // in the new body.
    for (QWidget *w : {box, divider, peers_})
        if (w) column->removeWidget(w);
    column->insertWidget(0, new OrvoManualBody(form, peers_, this), 1);
    // deleteLater waits for the event loop, so the box is hidden now. The title, help mark and ID
    // field began as its children and must be under the new form before that deletion runs.
    box->hide();
    box->deleteLater();
    if (divider) divider->deleteLater();
}

// Watches the field's focus without consuming the event, so the field still handles it in its
// usual way.
bool ConnectionPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == idField_) {
        if (event->type() == QEvent::FocusIn) {
            idFocused_.set(true);
            idField_->setPlaceholderText(QString());
            // A mouse press gives the focus first and then places the caret, which would undo a
            // selection made right now. The delay selects the text afterwards, and the timer is
            // dropped if the field is gone.
            QTimer::singleShot(0, idField_, [f = idField_] { f->selectAll(); });
            // Peers are fetched on the first focus; later ones find them loaded or on their way
            // and don't ask again.
            if (loader_ && !loader_->loaded() && !loader_->loading())
                runDetached(loader_->getAllPeers(), QStringLiteral("all peers: "));
        } else if (event->type() == QEvent::FocusOut) {
            idFocused_.set(false);
            hideSuggestions();
            idField_->setPlaceholderText(services_.tr(QStringLiteral("Enter Remote ID")));
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Prefills the field with the ID used last. The weak pointer expires with the page, which shows
// after the wait whether the members can still be used.
QCoro::Task<void> ConnectionPage::fillLastRemoteId() {
    if (!app_.platformFFI().isBound()) co_return;
    std::weak_ptr<bool> alive = alive_;
    const QString last = co_await app_.platformFFI().ffiBind().mainGetLastRemoteId();
    if (alive.expired()) co_return;
    // Typing that started meanwhile wins.
    if (!trimID(idField_->text()).isEmpty()) co_return;
    if (last.isEmpty() || last == trimID(idField_->text())) co_return;
    // The field shows the grouped form, while comparisons go through trimID.
    idField_->setText(formatID(last));
}

// The shared end of Enter, the Connect button and the menu entries. With an empty ID, no core or
// no multi-window support it does nothing and leaves the focus where it is.
void ConnectionPage::onConnect(bool isFileTransfer, bool isViewCamera, bool isTerminal, bool isTcpTunneling) {
    const QString id = idController_->id();
    if (id.isEmpty() || !app_.platformFFI().isBound() || !app_.multiWindow) return;
    // connTypeOfFlags takes tunneling before terminal, the reverse of this function's order. As
    // the flags are plain bools, a swap would compile and open the wrong kind of connection.
    StartArgs request{.id = id,
                      .kind = connTypeOfFlags(isFileTransfer, isViewCamera, isTcpTunneling, false, isTerminal)};
    runDetached(velmora::connect(app_.platformFFI().ffiBind(), app_.connectionRouter(), std::move(request)),
                QStringLiteral("Failed to connect: "));
    // The focus leaves the field once the request is on its way.
    hideSuggestions();
    if (idField_->hasFocus()) idField_->clearFocus();
}

// Rebuilds the list from the current text. It runs on typing and on loader changes, so it must
// also cope with a field that is empty or has lost the focus.
void ConnectionPage::updateSuggestions() {
    if (!loader_) return;
    const QString text = idField_->text();
    if (text.isEmpty() || !idField_->hasFocus()) {
        hideSuggestions();
        return;
    }
    // Peers that are already there are used even while loading goes on; an empty result counts
    // only once loading has finished.
    const bool ready = !loader_->peers().isEmpty() || loader_->loaded();
    suggestions_.clear();
    if (ready) {
        suggestions_ = matchAutocompletePeers(loader_->peers(), text);
        loader_->queryOnlines(suggestions_);
    } else {
        // One blank peer stands in while loading, so that the list passes the empty test below and
        // can show its loading state.
        suggestions_ << std::make_shared<Peer>();
    }
    if (suggestions_.isEmpty()) {
        hideSuggestions();
        return;
    }
    QWidget *win = idField_->window();
    // The list belongs to the window so that it can reach over the widgets below the field. If the
    // page has moved to another window, a new list is made there.
    if (!suggestionList_ || suggestionList_->parentWidget() != win) {
        if (suggestionList_) suggestionList_->deleteLater();
        suggestionList_ = new AutocompleteList(win);
    }
    QPointer<ConnectionPage> self(this);
    suggestionList_->show(app_, suggestions_, !ready, [self](PeerRef peer) {
        if (self) self->chooseSuggestion(peer);
    });
    // While loading the height is fixed at 85; otherwise it follows the number of matches.
    const int height = ready ? suggestionListHeight(int(suggestions_.size())) : 85;
    // The field's lower left corner in window coordinates, which is what a child of the window is
    // placed by.
    const QPoint below = idField_->mapTo(win, QPoint(0, idField_->height()));
    suggestionList_->setGeometry(below.x(), below.y(), std::min(319, idField_->width()), height);
}

void ConnectionPage::hideSuggestions() {
    if (suggestionList_) suggestionList_->hide();
}

// The ID is taken over before the list is hidden. Clearing the focus then brings the normal hint
// handling of eventFilter into play.
void ConnectionPage::chooseSuggestion(const PeerRef &peer) {
    idController_->setId(peer->id);
    hideSuggestions();
    if (idField_->hasFocus()) idField_->clearFocus();
}

// The position is taken by value because the caller passes a temporary, which would be gone once
// the coroutine has been suspended.
QCoro::Task<void> ConnectionPage::openKindMenu(QRect position) {
    menuOpen_.set(true);
    QPointer<ConnectionPage> self(this);
    struct Entry {
        QString label;
        std::function<void()> action;
    };
    // Built at each opening, so the labels are in the current language. The actions set
    // onConnect's flags by position: file transfer, camera, terminal, tunneling.
    const std::vector<Entry> entries = {
        {services_.tr(QStringLiteral("Transfer file")),
         [self] {
             if (self) self->onConnect(true);
         }},
        {services_.tr(QStringLiteral("View camera")),
         [self] {
             if (self) self->onConnect(false, true);
         }},
        {services_.tr(QStringLiteral("Terminal")) + QStringLiteral(" (beta)"),
         [self] {
             if (self) self->onConnect(false, false, true);
         }},
        {services_.tr(QStringLiteral("TCP tunneling")),
         [self] {
             if (self) self->onConnect(false, false, false, true);
         }},
    };
    MenuConfig conf;
    conf.height = 20;
    conf.dividerHeight = 3;
    QList<QWidget *> items;
    for (const Entry &e : entries) {
        auto entry = MenuEntryButton::create(MenuEntryButton::text(e.label), e.action, true);
        items << entry->build(this, conf);
    }
    // The coroutine rests here while the menu is up, and menuOpen_ keeps the button's upright dots
    // for that time. The page may be gone afterwards, hence the check.
    co_await showMenu(this, items, position);
    if (self) self->menuOpen_.set(false);
}

} // namespace velmora
