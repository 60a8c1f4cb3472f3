/*
 * Builds the home page of the main window in one of three shapes, chosen from what the core
 * reports. An outgoing-only core gets the portal alone, and the constructor returns early; an
 * incoming-only core gets a single 280-pixel column; otherwise a 200-pixel column sits beside the
 * connection page. The ID and password boards are refilled when the server model changes, while
 * the help card is rebuilt when the update address or the service-stopped flag changes. In the
 * incoming-only shape, changes to the column lead to a delayed measurement that refits the window.
 * The page shares its flag and field controller through the app's registry and withdraws them when
 * it is destroyed.
 */
#include "desktop/home/desktop_home_page.h"
#include "common/widgets/live_text.h"

#include "common/option_helpers.h"

#include "common/build_facts.h"
#include "common/formatter/id_formatter.h"
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/animated_rotation_button.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/fixed_width_button.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "common/widgets/toast.h"
#include "desktop/home/desktop_tab_page.h"
#include "desktop/home/main_window_handler.h"
#include "desktop/orvo/orvo_home.h"
#include "desktop/widgets/update_progress.h"
#include "desktop/window_helpers.h"
#include "desktop/window_steps.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora {
namespace {

const QByteArray kMoreSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="currentColor"><circle cx="12" cy="5" r="2"/><circle cx="12" cy="12" r="2"/><circle cx="12" cy="19" r="2"/></g></svg>)";
const QByteArray kEditSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M3 17.25V21h3.75L17.8 9.94l-3.75-3.75L3 17.25zm17.7-10.2a1 1 0 0 0 0-1.41l-2.34-2.34a1 1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z"/></svg>)";

const QByteArray kGearSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19.14 12.94a7.07 7.07 0 0 0 0-1.88l2.03-1.58a.5.5 0 0 0 .12-.64l-1.92-3.32a.5.5 0 0 0-.6-.22l-2.39.96a7.03 7.03 0 0 0-1.63-.94l-.36-2.54a.5.5 0 0 0-.5-.42h-3.84a.5.5 0 0 0-.5.42l-.36 2.54c-.59.24-1.13.56-1.63.94l-2.39-.96a.5.5 0 0 0-.6.22L2.71 8.84a.5.5 0 0 0 .12.64l2.03 1.58a7.07 7.07 0 0 0 0 1.88l-2.03 1.58a.5.5 0 0 0-.12.64l1.92 3.32c.13.22.39.3.6.22l2.39-.96c.5.38 1.04.7 1.63.94l.36 2.54c.05.24.25.42.5.42h3.84c.25 0 .45-.18.5-.42l.36-2.54c.59-.24 1.13-.56 1.63-.94l2.39.96c.22.08.47 0 .6-.22l1.92-3.32a.5.5 0 0 0-.12-.64l-2.03-1.58zM12 15.5A3.5 3.5 0 1 1 12 8.5a3.5 3.5 0 0 1 0 7z"/></svg>)";

// Makes a flat icon button with a rounded hover tint. The callback keeps its own copy of the SVG
// data because it can run again long after this function has returned.
QToolButton *iconButton(const QByteArray &svg, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(16, 16));
    // The icon is a ready-drawn picture with a fixed grey, so it is drawn again when the palette
    // turns dark or light: the lighter grey for dark, the darker one for light.
    followPaletteDarkness(
        b, [b, svg](bool dark) { b->setIcon(svgIcon(svg, dark ? QColor(0xFFB0B0B0) : QColor(0xFF707070))); });
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 12px; padding: 3px; }"
                                    "QToolButton:hover { background: rgba(0,113,255,40); }"));
    return b;
}

// A read-only board text: selectable, drawn on the pane's own background.
QLabel *boardField(int pixelSize, QWidget *parent) {
    auto *f = new QLabel(parent);
    f->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps the label from reading a value that looks like markup as rich text.
    f->setTextFormat(Qt::PlainText);
    QFont font = f->font();
    font.setPixelSize(pixelSize);
    f->setFont(font);
    f->setMinimumWidth(0);
    // With the Ignored policy the text's own width does not count in the layout, so a long ID or
    // password cannot force the fixed-width pane wider; the label takes whatever room is left.
    f->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return f;
}

} // namespace

// ---------------------------------------------------------------- page

DesktopHomePage::DesktopHomePage(AppInstance &app, QWidget *parent)
    : QWidget(parent), app_(app), services_(uiServicesOf(app)) {
    setObjectName(QStringLiteral("DesktopHomePage"));
    // The flag goes into the registry before any child widget is made. The page keeps its own
    // reference too, which lets the destructor tell this flag from one put there by another page.
    stopped_ = std::make_shared<ServiceStoppedFlag>(false);
    app.registry().put<ServiceStoppedFlag>(stopped_, ServiceStoppedFlag::tag());
    // Window routing and link handling need both multi-window mode and a bound core; with either
    // one absent, neither is set up.
    const bool routed = app.multiWindow && app.platformFFI().isBound();
    if (routed) {
        AppInstance *a = &app;
        // The listener captures the app, not the page, so running it never touches the page's
        // members.
        app.multiWindowManager().registerActiveWindowListener(
            [a]() -> QCoro::Task<void> { co_await a->windowServices().onActiveWindowChanged(); });
        MainWindowMessageHandler::install(app);
        links_ = listenUniLinks(app);
    }
    // The boards show the window's incoming side, polled by the global bundle.
    if (app.platformFFI().isBound()) server_ = &app.globalFFI().serverModel();

    // The whole page is held back from local input while a peer's mouse is
    // in use on this machine, and dimmed meanwhile.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("homeContent"));
    // Null when no core is bound. The lambda below dereferences it, so it may only be called when
    // a core exists.
    VelmoraImpl *core = app.platformFFI().isBound() ? &app.platformFFI().ffiBind() : nullptr;
    // The block asks only while it has a core, and the question ends with this page.
    block_ = buildRemoteBlock(
        blocked_, content, true, [core, this] { return canBeBlocked(*core, this); }, core, services_.clock, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(block_);
    // The blocked state may have changed while the application was in the background, so it is
    // asked for again on each return to the active state.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) block_->recheck();
    });

    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // This test comes before the left pane is built. In this shape cardArea_ and column_ are never
    // assigned, and the card and window-size methods return at once because they check those
    // pointers.
    if (app.platformFFI().isBound() && app.platformFFI().ffiBind().isOutgoingOnly()) {
        // This edition's home is the member portal, whose manual mode holds
        // the connection entry; it has no boards and no help card. The entry
        // is made when manual mode first shows it, not before the portal's
        // first picture; an id a link sets before then waits in its field's
        // controller.
        idController_ = std::make_shared<IDTextEditingController>();
        // Registered before the portal is made, so the controller can already be found while the
        // connection page does not exist yet.
        app.registry().put<IDTextEditingController>(idController_);
        portal_ = new OrvoHome(
            app,
            [this]() -> QWidget * {
                // Made on the first call and handed out again on later ones, so switching modes
                // keeps the same field and its text. It starts without a parent.
                if (!connectionPage_) connectionPage_ = new ConnectionPage(app_, nullptr, idController_);
                return connectionPage_;
            },
            content);
        row->addWidget(portal_, 1);
        // Leaving here also skips the subscriptions below, so nothing in this shape calls
        // rebuildBoards, which would write to labels that were never built.
        return;
    }
    row->addWidget(buildLeftPane());
    // Without a bound core this is false, so the page takes the two-part shape with the connection
    // page.
    const bool incomingOnly = app.platformFFI().isBound() && app.platformFFI().ffiBind().isIncomingOnly();
    if (!incomingOnly) {
        auto *divider = new QFrame(content);
        divider->setFixedWidth(1);
        divider->setStyleSheet(QStringLiteral("background: rgba(128,128,128,60);"));
        row->addWidget(divider);
        connectionPage_ = new ConnectionPage(app, content);
        // A plain child widget does not paint its background role by itself; auto-fill is what
        // makes the Base colour on the next line visible.
        connectionPage_->setAutoFillBackground(true);
        connectionPage_->setBackgroundRole(QPalette::Base);
        row->addWidget(connectionPage_, 1);
    }
    if (server_) connect(server_, &ServerModel::changed, this, &DesktopHomePage::rebuildBoards);
    app.stateGlobal().updateUrl.subscribe(this, [this](const QString &) { rebuildHelpCard(); });
    stopped_->subscribe(this, [this](bool) { rebuildHelpCard(); });
    // Both are filled once by hand, because a signal connection only delivers later changes. The
    // left pane must exist by now, since these methods write into its widgets.
    rebuildBoards();
    rebuildHelpCard();
}

DesktopHomePage::~DesktopHomePage() {
    if (links_) QObject::disconnect(links_);
    // Removed only if the registry still holds this page's own object. If a second page has
    // registered its controller before this one is destroyed, the pointers differ and the newer
    // entry stays. The flag below follows the same rule.
    if (idController_ && app_.registry().find<IDTextEditingController>() == idController_.get())
        app_.registry().remove<IDTextEditingController>();
    if (app_.registry().find<ServiceStoppedFlag>(ServiceStoppedFlag::tag()) == stopped_.get())
        app_.registry().remove<ServiceStoppedFlag>(ServiceStoppedFlag::tag());
}

// Creates the labels, buttons and card area that rebuildBoards and rebuildHelpCard fill later, so
// it has to run before them. It returns the scroll area itself, or in the incoming-only shape a
// holder with the scroll area and a gear button over it.
QWidget *DesktopHomePage::buildLeftPane() {
    const bool incomingOnly = app_.platformFFI().isBound() && app_.platformFFI().ffiBind().isIncomingOnly();
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("HomeLeftPane"));
    // The 280 here must agree with the holder's width below and with the width updateWindowSize
    // measures at; otherwise wrapped text would be measured at a width it is not shown at.
    scroll->setFixedWidth(incomingOnly ? 280 : 200);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *pane = new QWidget(scroll);
    auto *col = new QVBoxLayout(pane);
    col->setContentsMargins(16, 16, 12, 12);
    col->setSpacing(6);

    // Above the tip: the preset-password warning, the powered-by line of
    // custom-client builds, the logo.
    if (app_.platformFFI().isBound()) {
        VelmoraImpl &core = app_.platformFFI().ffiBind();
        col->addWidget(buildPresetPasswordWarning(services_, core, pane));
        if (isCustomClient(app_)) col->addWidget(loadPowered(services_, core, pane));
    }
    col->addWidget(new Logo(pane));

    auto *heading = new QLabel(pane);
    liveText(services_, heading, QStringLiteral("Your Desktop"));
    QFont hf = heading->font();
    hf.setPixelSize(19);
    hf.setWeight(QFont::DemiBold);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *tip = new QLabel(pane);
    liveText(services_, tip, QStringLiteral("desk_tip"));
    tip->setWordWrap(true);
    QFont tipFont = tip->font();
    tipFont.setPixelSize(12);
    tip->setFont(tipFont);
    tip->setStyleSheet(QStringLiteral("color: #8A8A8A;"));
    col->addWidget(tip);
    col->addSpacing(10);

    // ID board.
    auto *idBoard = new QWidget(pane);
    auto *idCol = new QVBoxLayout(idBoard);
    idCol->setContentsMargins(8, 6, 4, 6);
    idCol->setSpacing(2);
    auto *idRow = new QHBoxLayout;
    auto *idLabel = new QLabel(idBoard);
    liveText(services_, idLabel, QStringLiteral("ID"));
    idLabel->setStyleSheet(QStringLiteral("color: #8A8A8A;"));
    idRow->addWidget(idLabel);
    idRow->addStretch(1);
    moreButton_ = iconButton(kMoreSvg, idBoard);
    liveToolTip(services_, moreButton_, QStringLiteral("Settings"));
    moreButton_->setObjectName(QStringLiteral("HomeMoreButton"));
    AppInstance *a = &app_;
    // Both this handler and the refresh one below capture the app pointer, so they depend on the
    // app instance and not on members of the page.
    connect(moreButton_, &QToolButton::clicked, this,
            [a] { DesktopTabPage::onAddSetting(*a, DesktopSettingPage::tabKeys(*a).front()); });
    idRow->addWidget(moreButton_);
    idCol->addLayout(idRow);
    idText_ = boardField(22, idBoard);
    idText_->setObjectName(QStringLiteral("HomeIdText"));
    // QLabel has no double-click signal, so copying is done in eventFilter, which this line and
    // its twin on the password label feed.
    idText_->installEventFilter(this);
    idCol->addWidget(idText_);
    idBoard->setObjectName(QStringLiteral("HomeIdBoard"));
    // The accent bar left of the ID board (no style sheet: the boards' texts
    // follow the window's palette).
    auto *idRowOuter = new QHBoxLayout;
    idRowOuter->setSpacing(0);
    auto *accent = new QWidget(pane);
    accent->setFixedWidth(3);
    accent->setAutoFillBackground(true);
    QPalette ap = accent->palette();
    ap.setColor(QPalette::Window, QColor(0xFF0071FF));
    accent->setPalette(ap);
    idRowOuter->addWidget(accent);
    idRowOuter->addWidget(idBoard, 1);
    col->addLayout(idRowOuter);

    // Password board.
    auto *pwBoard = new QWidget(pane);
    pwBoard->setObjectName(QStringLiteral("HomePasswordBoard"));
    auto *pwCol = new QVBoxLayout(pwBoard);
    // The left margin of 11 lines this board's texts up with the ID board's: there the accent bar
    // takes 3 pixels and the board's own margin 8, with no spacing between them.
    pwCol->setContentsMargins(11, 6, 4, 6);
    pwCol->setSpacing(2);
    auto *pwLabel = new QLabel(pwBoard);
    liveText(services_, pwLabel, QStringLiteral("One-time Password"));
    pwLabel->setStyleSheet(QStringLiteral("color: #8A8A8A;"));
    pwCol->addWidget(pwLabel);
    auto *pwRow = new QHBoxLayout;
    passwordText_ = boardField(22, pwBoard);
    passwordText_->setObjectName(QStringLiteral("HomePasswordText"));
    passwordText_->installEventFilter(this);
    pwRow->addWidget(passwordText_, 1);
    // The click only starts the core's request. The new password is not written here: the label's
    // text is set in rebuildBoards alone, when the server model reports a change.
    refreshButton_ = new AnimatedRotationButton(
        [a] {
            runDetached(a->platformFFI().ffiBind().mainUpdateTemporaryPassword(),
                        QStringLiteral("Failed to refresh the password: "));
        },
        {}, QIcon(), QString(), pwBoard);
    liveToolTip(services_, refreshButton_, QStringLiteral("Refresh Password"));
    refreshButton_->setIconSize(QSize(16, 16));
    pwRow->addWidget(refreshButton_);
    editButton_ = iconButton(kEditSvg, pwBoard);
    liveToolTip(services_, editButton_, QStringLiteral("Change Password"));
    editButton_->setObjectName(QStringLiteral("HomeEditPasswordButton"));
    connect(editButton_, &QToolButton::clicked, this,
            [a] { DesktopSettingPage::switch2page(*a, SettingsTabKey::safety); });
    // Hidden only when a bound core says settings are disabled; without a core the button stays
    // visible.
    editButton_->setVisible(!(app_.platformFFI().isBound() && app_.platformFFI().ffiBind().isDisableSettings()));
    pwRow->addWidget(editButton_);
    pwCol->addLayout(pwRow);
    col->addWidget(pwBoard);
    col->addSpacing(8);

    cardArea_ = new QWidget(pane);
    cardArea_->setObjectName(QStringLiteral("HomeHelpCardArea"));
    // The card holds no state of the user's: it is built again in the new words.
    onRebuild(cardArea_, [this] { rebuildHelpCard(); });
    // The layout has to exist before the first rebuildHelpCard, which empties it and then adds the
    // chosen card to it.
    new QVBoxLayout(cardArea_);
    cardArea_->layout()->setContentsMargins(0, 0, 0, 0);
    col->addWidget(cardArea_);
    // This shape has no connection page, so the service's status line is placed in the column
    // instead.
    if (incomingOnly) {
        auto *divider = new QFrame(pane);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
        col->addWidget(divider);
        // A changed status may change the column's height.
        col->addWidget(new OnlineStatusLine(
            app_, [this] { scheduleWindowSizeUpdate(); }, pane));
    }
    // The stretch takes up the spare height, keeping the content at the top when the pane is
    // taller than it needs to be.
    col->addStretch(1);
    // Set in this shape alone. Everywhere else column_ stays null, which turns
    // scheduleWindowSizeUpdate and updateWindowSize into no-ops.
    if (incomingOnly) column_ = pane;
    scroll->setWidget(pane);
    if (!incomingOnly) return scroll;

    // The incoming-only window has no tab bar to reach Settings from: a gear
    // at the pane's bottom left opens the first settings tab the build shows.
    auto *holder = new QWidget(this);
    holder->setFixedWidth(280);
    auto *stack = new QGridLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    // The scroll area and the gear share grid cell 0,0, so they overlap. Adding the scroll area
    // moves it into the holder first, and the gear is created afterwards, which stacks it on top
    // where it can be clicked.
    stack->addWidget(scroll, 0, 0);
    gearButton_ = iconButton(kGearSvg, holder);
    gearButton_->setObjectName(QStringLiteral("HomeGearButton"));
    gearButton_->setIconSize(QSize(20, 20));
    liveToolTip(services_, gearButton_, QStringLiteral("Settings"));
    AppInstance *app = &app_;
    connect(gearButton_, &QToolButton::clicked, this, [app] {
        const std::vector<SettingsTabKey> &keys = DesktopSettingPage::tabKeys(*app);
        // With no settings tabs to show, the click does nothing; front() on an empty list would be
        // undefined.
        if (!keys.empty()) DesktopSettingPage::switch2page(*app, keys.front());
    });
    stack->addWidget(gearButton_, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    // Put off to the next turn of the event loop, so the constructor has finished and the first
    // boards and help card are in the column when it is measured.
    QTimer::singleShot(0, this, [this] { updateWindowSize(); });
    return holder;
}

void DesktopHomePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Back on Home: the column may have grown while another tab was shown.
    scheduleWindowSizeUpdate();
}

// Measures the column after a 300 ms wait, which gives new content time to be laid out. Calls are
// not merged: each starts its own wait, and the later ones end early in updateWindowSize if the
// size is already recorded.
void DesktopHomePage::scheduleWindowSizeUpdate() {
    if (!column_) return;
    QPointer<DesktopHomePage> self(this);
    // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
    // would live in the lambda object, which is gone once this function returns, long before the
    // wait is over.
    auto later = [](QPointer<DesktopHomePage> page, std::shared_ptr<UiClock> clock) -> QCoro::Task<void> {
        co_await delayOn(*clock, 300);
        // The page may have been destroyed or another tab opened during the wait. A measurement
        // skipped for a hidden Home is made up for by showEvent, which schedules a new one.
        if (page && isInHomePage(page->app_)) page->updateWindowSize();
    };
    runDetached(later(self, services_.clock), QStringLiteral("window size: "));
}

void DesktopHomePage::updateWindowSize() {
    if (!column_) return;
    // The column's own height at the pane's width: neither the scroll
    // area's nor the window's height counts.
    const int width = 280;
    QLayout *layout = column_->layout();
    // The column holds word-wrapped labels, whose height depends on the width given: a tip that
    // needs two lines at 280 pixels would need more in a narrower column. The plain size hint
    // serves only if no item's height depends on width.
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    if (height <= 0) return;
    const QSize measured(width, height);
    // An unchanged size ends here, so repeated schedules do not resize the window again.
    if (measured == app_.incomingOnlyHomeSize) return;
    // Recorded before the window check, so the measured size is kept even while the app has no
    // window to resize.
    app_.incomingOnlyHomeSize = measured;
    if (!app_.hasWindow()) return;
    // Home keeps the window at a fixed size; the new one is fixed again.
    AppWindow &window = app_.window();
    const bool fixed = !window.isResizable();
    // Resizing is allowed just for this step and then locked again. A window that was already
    // resizable is left that way.
    if (fixed) window.setResizable(true);
    window.resize(getIncomingOnlyHomeSize(app_));
    if (fixed) window.setResizable(false);
}

bool DesktopHomePage::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == idText_ || watched == passwordText_)) {
        // The cast holds because the condition above admits only the two board labels.
        auto *field = static_cast<QLabel *>(watched);
        // While the one-time controls are not shown, the text on the board is not offered for
        // copying. Returning true also swallows the event, so the label does not select a word on
        // the double-click.
        if (watched == passwordText_ && !(server_ && server_->showOneTimeControls())) return true;
        // The text is copied as displayed, so the ID goes to the clipboard in the form formatID
        // gave it.
        QGuiApplication::clipboard()->setText(field->text());
        showToast(window(), services_, services_.tr(QStringLiteral("Copied")));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopHomePage::rebuildBoards() {
    if (!server_) return;
    // Until an ID exists, serverId can hold the translated waiting text. It is compared with the
    // same translation and shown unchanged, since formatID is meant for real IDs.
    const bool generating = server_->serverId == services_.tr(QStringLiteral("Generating ..."));
    idText_->setText(generating ? server_->serverId : formatID(server_->serverId));
    passwordText_->setText(server_->oneTimePasswordText);
    refreshButton_->setVisible(server_->showOneTimeControls());
}

// Picks at most one card; the first condition that holds wins. The order is update, screen
// recording, process trust, input monitoring, daemon, then Quit. An incoming-only build that still
// lacks screen recording therefore shows the permission card, and Quit appears only once nothing
// before it applies. Without a core there is no card.
std::optional<HelpCard> DesktopHomePage::chooseCard() {
    if (!app_.platformFFI().isBound()) return std::nullopt;
    VelmoraImpl &impl = app_.platformFFI().ffiBind();
    const QString helpUrl = services_.tr(QStringLiteral("doc_mac_permission"));
    const QString updateUrl = app_.stateGlobal().updateUrl();
    if (!impl.isCustomClient() && !updateUrl.isEmpty() && !updateCardClosed_ &&
        impl.mainUriPrefixSync().contains(QLatin1String("velmora"))) {
        const bool installed = impl.mainIsInstalled();
        const QString version = impl.mainGetNewVersion();
        HelpCard c;
        c.title = textKey("Status");
        // The app's name is part of the translation key: for a name "Abc" and a version "V" the
        // key is "new-version-of-{Abc}-tip", and its translation is followed by " (V).".
        c.text =
            services_.tr(QStringLiteral("new-version-of-{") + impl.mainGetAppNameSync() + QStringLiteral("}-tip")) +
            QStringLiteral(" (") + version + QStringLiteral(").");
        c.button = installed ? textKey("Update") : textKey("Download");
        QPointer<AppInstance> window(&app_);
        // The action holds copies and a guarded pointer, so it does not depend on the page or on
        // this function's locals. An installed app goes to the updater; otherwise the download
        // page is opened, if the services have an opener.
        c.action = [services = services_, window, updateUrl, installed] {
            if (installed) {
                if (window) handleUpdate(*window, updateUrl);
            } else if (services.openUrl) {
                services.openUrl(QUrl(kDownloadPage));
            }
        };
        if (installed) {
            c.helpLabel = textKey("Changelog");
            c.helpUrl = kReleasePagePrefix + version;
        }
        c.closable = true;
        return c;
    }
    // Builds the three permission cards, which differ only in their text and action. It captures
    // locals by reference, so it must not be used after chooseCard returns.
    auto permission = [&](const QString &text, std::function<void()> action) {
        HelpCard c;
        c.title = textKey("Permissions");
        c.text = text;
        c.button = textKey("Configure");
        c.action = std::move(action);
        c.helpLabel = textKey("Help");
        c.helpUrl = helpUrl;
        return c;
    };
    VelmoraImpl *i = &impl;
    // Each of these checks passes false while choosing a card, which happens on every rebuild; the
    // same call with true is made only from the card's button.
    if (!impl.mainIsCanScreenRecording(false))
        return permission(textKey("config_screen"), [i] { i->mainIsCanScreenRecording(true); });
    if (!impl.mainIsProcessTrusted(false))
        return permission(textKey("config_acc"), [i] { i->mainIsProcessTrusted(true); });
    if (!impl.mainIsCanInputMonitoring(false))
        return permission(textKey("config_input"), [i] { i->mainIsCanInputMonitoring(true); });
    // The daemon is offered only to an installed app whose service has not been stopped. Because
    // the flag counts here, the constructor rebuilds the card whenever it changes.
    if (!stopped_->value() && impl.mainIsInstalled() && !impl.mainIsInstalledDaemon(false)) {
        HelpCard c;
        c.text = textKey("install_daemon_tip");
        c.button = textKey("Install");
        c.action = [i] { i->mainIsInstalledDaemon(true); };
        return c;
    }
    if (impl.isIncomingOnly()) {
        HelpCard c;
        c.quitButton = true;
        c.button = textKey("Quit");
        AppInstance *a = &app_;
        c.action = [a] { a->end(0); };
        return c;
    }
    return std::nullopt;
}

void DesktopHomePage::closeUpdateCard() {
    // From now on chooseCard passes over the update card for this page, even if updateUrl changes
    // later. The rebuild may then show the next card that applies, such as a permission one.
    updateCardClosed_ = true;
    rebuildHelpCard();
}

void DesktopHomePage::rebuildHelpCard() {
    if (!cardArea_) return; // the portal's home has no cards
    auto *layout = cardArea_->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        // takeAt gives up the layout item but does not delete its widget, so both are disposed of.
        // The widget goes by deleteLater because a rebuild can be started from inside the card's
        // own handlers, where deleting at once would pull the sender away.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    shownCard_ = chooseCard();
    // Scheduled before the early returns below, so removing a card refits the window just as
    // adding one does. The delay leaves time for the new card to be built first.
    scheduleWindowSizeUpdate();
    const bool hideCards = app_.platformFFI().isBound() && app_.platformFFI().ffiBind().mainGetBuildinOption(
                                                               QStringLiteral("hide-help-cards")) == QLatin1String("Y");
    // The option hides all cards but two: the Quit button and the daemon tip.
    if (shownCard_ && !shownCard_->quitButton && hideCards && shownCard_->text != QLatin1String("install_daemon_tip"))
        shownCard_.reset();
    if (!shownCard_) return;
    // A copy, so building the widgets does not depend on shownCard_ staying as it is.
    const HelpCard card = *shownCard_;
    if (card.quitButton) {
        auto *quit =
            dialogButton(services_, card.button, card.action, DialogButtonOptions{.isOutline = true}, cardArea_);
        layout->addWidget(quit);
        layout->setAlignment(quit, Qt::AlignRight);
        return;
    }
    auto *box = new QFrame(cardArea_);
    box->setObjectName(QStringLiteral("HelpCard"));
    // The rules name the frame by its object name because QLabel is itself a QFrame: a plain
    // QFrame selector would give every label inside its own gradient and rounded corners.
    box->setStyleSheet(QStringLiteral("QFrame#HelpCard { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                      "stop:0 #1E88E5, stop:1 #5E35B1); border-radius: 12px; }"
                                      "QFrame#HelpCard QLabel { color: white; background: transparent; }"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(14, 12, 14, 14);
    col->setSpacing(8);
    if (card.closable) {
        auto *closeRow = new QHBoxLayout;
        closeRow->addStretch(1);
        auto *close = new QToolButton(box);
        close->setObjectName(QStringLiteral("HelpCardClose"));
        close->setText(QStringLiteral("✕"));
        close->setAutoRaise(true);
        close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"));
        // Closing rebuilds the area and discards this very button, so it waits until the click has
        // been fully handled. With the page as context, the timer does not fire if the page is
        // gone.
        connect(close, &QToolButton::clicked, this,
                [this] { QTimer::singleShot(0, this, [this] { closeUpdateCard(); }); });
        closeRow->addWidget(close);
        col->addLayout(closeRow);
    }
    // The daemon card sets no title, so its text comes first.
    if (!card.title.isEmpty()) {
        auto *title = new QLabel(services_.tr(card.title), box);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
    }
    auto *text = new QLabel(services_.tr(card.text), box);
    text->setWordWrap(true);
    QFont tf = text->font();
    tf.setPixelSize(12);
    text->setFont(tf);
    col->addWidget(text);
    auto *button = new FixedWidthButton(services_, card.button, card.action, box);
    col->addWidget(button, 0, Qt::AlignHCenter);
    if (!card.helpLabel.isEmpty()) {
        auto *help = new QLabel(services_.tr(card.helpLabel), box);
        QFont f = help->font();
        f.setUnderline(true);
        help->setFont(f);
        help->setAlignment(Qt::AlignCenter);
        help->setCursor(Qt::PointingHandCursor);
        const QString url = card.helpUrl;
        const UiServices s = services_;
        // linkActivated is emitted only for a link in the label's text, so the text below is an
        // anchor. Its "#" target is just a placeholder: the handler ignores it and opens the
        // captured address.
        connect(help, &QLabel::linkActivated, this, [s, url](const QString &) { openHttpUrl(s, url); });
        // The translation is escaped so that characters such as & or < appear as written. The
        // colour is set on the anchor itself because links use the palette's link colour and not
        // the white of the card's style sheet.
        help->setText(QStringLiteral("<a href=\"#\" style=\"color:white\">") +
                      services_.tr(card.helpLabel).toHtmlEscaped() + QStringLiteral("</a>"));
        col->addWidget(help);
    }
    layout->addWidget(box);
}

} // namespace velmora
