/*
 * Hosts the portal: a header, an optional message line, a stack of bodies and a version line. The
 * flags choosing_ and manual_, together with the controller's signed-in state, decide which body
 * is in front. Handlers change the flags and call refresh(), which the controller's changed signal
 * also calls; it creates a body when first needed and copies the current state into the widgets.
 * The tour, the entry choice and the QR sign-in run as detached coroutines that check a guarded
 * pointer to the page after waiting.
 */
#include "desktop/orvo/orvo_page.h"

#include "desktop/orvo/orvo_dashboard.h"

#include "common/ui_services.h"
#include "common/widgets/front_page_stack.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "common/widgets/toast.h"
#include "desktop/orvo/orvo_computer_alias.h"
#include "desktop/orvo/orvo_inline_qr_panel.h"
#include "desktop/orvo/orvo_services.h"
#include "desktop/orvo/orvo_welcome.h"
#include "desktop/peers/orvo_manual_layout.h"
#include "desktop/widgets/orvo_support_code.h"
#include "desktop/widgets/orvo_theme.h"
#include "orvo/orvo_service_base.h"
#include "platform/async_util.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <qcoro/qcorotimer.h>

namespace velmora {
namespace {

// The dialog tag of the guided tour in the window's dialog manager.
const QString kGuideTag = QStringLiteral("orvo-guide");

const QByteArray kKeyboardSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 5H4a2 2 0 0 0-2 2v10a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2zm-9 3h2v2h-2V8zm0 3h2v2h-2v-2zM8 8h2v2H8V8zm0 3h2v2H8v-2zm-1 2H5v-2h2v2zm0-3H5V8h2v2zm9 7H8v-2h8v2zm0-4h-2v-2h2v2zm0-3h-2V8h2v2zm3 3h-2v-2h2v2zm0-3h-2V8h2v2z"/></svg>)";
const QByteArray kHelpSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M11 18h2v-2h-2v2zm1-16a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 18a8 8 0 1 1 0-16 8 8 0 0 1 0 16zm0-14a4 4 0 0 0-4 4h2a2 2 0 1 1 4 0c0 2-3 1.75-3 5h2c0-2.25 3-2.5 3-5a4 4 0 0 0-4-4z"/></svg>)";
const QByteArray kSettingsSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19.14 12.94a7.1 7.1 0 0 0 0-1.88l2.03-1.58a.5.5 0 0 0 .12-.61l-1.92-3.32a.5.5 0 0 0-.59-.22l-2.39.96a7 7 0 0 0-1.62-.94l-.36-2.54a.5.5 0 0 0-.5-.42h-3.84a.5.5 0 0 0-.49.42l-.36 2.54a7.4 7.4 0 0 0-1.62.94l-2.39-.96a.5.5 0 0 0-.59.22L2.71 8.87a.5.5 0 0 0 .12.61l2.03 1.58a7.1 7.1 0 0 0 0 1.88l-2.03 1.58a.5.5 0 0 0-.12.61l1.92 3.32c.12.22.37.3.59.22l2.39-.96c.5.38 1.04.7 1.62.94l.36 2.54c.05.24.25.42.49.42h3.84c.25 0 .45-.18.49-.42l.36-2.54a7 7 0 0 0 1.62-.94l2.39.96c.22.08.47 0 .59-.22l1.92-3.32a.5.5 0 0 0-.12-.61l-2.01-1.58zM12 15.6a3.6 3.6 0 1 1 0-7.2 3.6 3.6 0 0 1 0 7.2z"/></svg>)";
const QByteArray kPersonSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 3a3 3 0 1 1 0 6 3 3 0 0 1 0-6zm0 14.2a7.2 7.2 0 0 1-6-3.22c.03-1.99 4-3.08 6-3.08s5.97 1.09 6 3.08a7.2 7.2 0 0 1-6 3.22z"/></svg>)";
const QByteArray kBackSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z"/></svg>)";
const QByteArray kCloseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z"/></svg>)";
const QByteArray kEyeSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 4.5C7 4.5 2.73 7.61 1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73-4.39-6-7.5-11-7.5zM12 17a5 5 0 1 1 0-10 5 5 0 0 1 0 10zm0-8a3 3 0 1 0 0 6 3 3 0 0 0 0-6z"/></svg>)";
const QByteArray kQrSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M3 11h8V3H3v8zm2-6h4v4H5V5zm8-2v8h8V3h-8zm6 6h-4V5h4v4zM3 21h8v-8H3v8zm2-6h4v4H5v-4zm13 4h2v2h-2zm-5-6h2v2h-2zm2 2h2v2h-2zm-2 2h2v2h-2zm2 2h2v2h-2zm2-2h2v2h-2zm0-4h2v2h-2zm2 2h2v2h-2z"/></svg>)";
const QByteArray kErrorSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-2h2v2zm0-4h-2V7h2v6z"/></svg>)";
const QByteArray kInfoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2v6zm0-8h-2V7h2v2z"/></svg>)";

QColor iconColour(const QWidget *w) { return isDarkPalette(w->palette()) ? QColor(0xFFD0D0D0) : QColor(0xFF505050); }

// The tooltip doubles as the accessible name, because a button showing only an icon has no text to
// read out. The callback keeps its own copy of the drawing, so the icon can be coloured again when
// the palette turns.
QToolButton *headerIconButton(const QByteArray &svg, const QString &tooltip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setIconSize(QSize(20, 20));
    followPaletteDarkness(b, [b, svg](bool) { b->setIcon(svgIcon(svg, iconColour(b))); });
    return b;
}

// An alert box: the tint's 8 % background and 35 % border, drawn here (a
// style sheet would keep the look's palette from the texts inside).
class AlertBox : public QFrame {
public:
    AlertBox(bool error, QWidget *parent) : QFrame(parent), error_(error) {}
    // Looked up on each call and never stored, so the frame follows a changed palette at the next
    // repaint.
    QColor tint() const {
        const OrvoTheme theme = orvoTheme(palette());
        return error_ ? theme.error : theme.primary;
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = tint(), border = tint();
        back.setAlphaF(0.08);
        border.setAlphaF(0.35);
        p.setPen(QPen(border, 1));
        p.setBrush(back);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    bool error_;
};

// Plain pointers without ownership: the text and the actions row belong to the box, and the box to
// its parent. The actions row is left empty for the caller's buttons.
struct Alert {
    QFrame *box;
    QLabel *text;
    QHBoxLayout *actions;
};
Alert makeAlert(bool error, QWidget *parent) {
    auto *box = new AlertBox(error, parent);
    box->setObjectName(error ? QStringLiteral("OrvoErrorAlert") : QStringLiteral("OrvoNoticeAlert"));
    box->setAccessibleDescription(QStringLiteral("live"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto *icon = new QLabel(box);
    // The icon keeps its size and the text takes the rest of the row: a short
    // text would otherwise leave the row's width to the icon and wrap word by word.
    icon->setFixedSize(20, 20);
    auto *text = new QLabel(box);
    text->setObjectName(QStringLiteral("OrvoAlertText"));
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *col = new QVBoxLayout;
    col->setSpacing(4);
    col->addWidget(text);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->setContentsMargins(0, 0, 0, 0);
    col->addLayout(actions);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(col, 1);
    // The icon's pixmap and the style sheet hold a fixed colour, unlike the frame, which asks for
    // the tint while painting; both have to be set again when the palette turns.
    followPaletteDarkness(box, [box, icon, text, error](bool) {
        const QColor tint = box->tint();
        icon->setPixmap(svgPixmap(error ? kErrorSvg : kInfoSvg, tint, 20, box->devicePixelRatioF()));
        // The text takes the tint only for errors.
        text->setStyleSheet(error ? QStringLiteral("color: %1;").arg(tint.name()) : QString());
    });
    return {box, text, actions};
}

// Starts hidden, and a hidden widget takes no room in a layout. login() supplies the text and
// shows it when the field above is empty.
QLabel *fieldError(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("OrvoFieldError"));
    l->setStyleSheet(QStringLiteral("color: #BA1A1A;"));
    l->hide();
    return l;
}

} // namespace

QString orvoRememberSubtitle() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("登入憑證儲存在這位 Mac 使用者的鑰匙圈");
#elif defined(Q_OS_WIN)
    return QStringLiteral("僅在此 Windows 使用者下保存登入憑證");
#else
    return QStringLiteral("登入憑證儲存在這位使用者的系統鑰匙圈");
#endif
}

QString orvoCannotRememberSubtitle() {
    return QStringLiteral("找不到系統鑰匙圈（Secret Service），無法記住登入；登入只在這次執行期間有效");
}

// ---------------------------------------------------------------- account menu

OrvoAccountButton::OrvoAccountButton(OrvoController &controller, QWidget *parent)
    : QToolButton(parent), controller_(controller) {
    setObjectName(QStringLiteral("OrvoAccountButton"));
    setToolTip(QStringLiteral("會員帳號"));
    setAccessibleName(QStringLiteral("會員帳號"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setIconSize(QSize(24, 24));
    followPaletteDarkness(
        this, [this](bool dark) { setIcon(svgIcon(kPersonSvg, dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC))); });
    auto *menu = new QMenu(this);
    setMenu(menu);
    // The menu is filled anew each time it opens, so the account and the remember state are
    // current without the button listening to the controller.
    connect(menu, &QMenu::aboutToShow, this, &OrvoAccountButton::refreshMenu);
    refreshMenu();
    setWide(false);
}

// The name is a snapshot taken in this call. A different account still reaches the header, because
// buildHeader() counts the account as part of the header's shape and then makes a new button.
void OrvoAccountButton::setWide(bool wide) {
    wide_ = wide;
    if (wide) {
        // Cut at 180 px with an ellipsis, so a long address cannot push the other header buttons
        // aside. The menu shows the full name.
        const QString name = QFontMetrics(font()).elidedText(controller_.account(), Qt::ElideRight, 180);
        setText(name + QStringLiteral(" ▾"));
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        setText(QString());
        setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
}

void OrvoAccountButton::refreshMenu() {
    QMenu *m = menu();
    // Clearing deletes the actions the menu owns, and the old information widget goes with its
    // action, so refilling does not pile up widgets.
    m->clear();
    auto *info = new QWidget(m);
    info->setFixedWidth(250);
    auto *col = new QVBoxLayout(info);
    col->setContentsMargins(12, 8, 12, 8);
    auto *title = new QLabel(QStringLiteral("目前登入的 ORVO 帳號"), info);
    auto *account = new QLabel(controller_.account(), info);
    account->setObjectName(QStringLiteral("OrvoAccountName"));
    account->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont af = account->font();
    af.setWeight(QFont::DemiBold);
    account->setFont(af);
    auto *kept =
        new QLabel(controller_.remember() ? QStringLiteral("已記住此裝置的登入") : QStringLiteral("本次登入"), info);
    kept->setObjectName(QStringLiteral("OrvoAccountKept"));
    col->addWidget(title);
    col->addWidget(account);
    col->addWidget(kept);
    auto *item = new QWidgetAction(m);
    item->setDefaultWidget(info);
    item->setEnabled(false);
    m->addAction(item);
    m->addSeparator();
    QAction *logout = m->addAction(QStringLiteral("登出帳號"));
    logout->setData(QStringLiteral("logout"));
    // A guarded pointer, because the button does not own the controller; once the controller is
    // gone the entry does nothing.
    QPointer<OrvoController> controller(&controller_);
    connect(logout, &QAction::triggered, this, [controller] {
        if (controller) runDetached(controller->logout(), QStringLiteral("ORVO logout: "));
    });
}

// ---------------------------------------------------------------- page

OrvoPage::OrvoPage(OrvoPageOptions options, QWidget *parent)
    : QWidget(parent), options_(std::move(options)), controller_(*options_.controller),
      controllerAlive_(options_.controller) {
    setObjectName(QStringLiteral("OrvoPage"));
    // Before any child exists, so that every text of the page starts with it.
    setFont(orvoFont(font()));
    // Fills in what the caller left empty. This has to happen before the sign-in form takes a
    // timer from the clock and before syncCapsLock() asks for the lock state.
    if (!options_.clock) options_.clock = makeQtUiClock();
    if (!options_.lockState) options_.lockState = makeSystemKeyboardLockState();
    if (!options_.openUrl) options_.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    // Start: the remember box unticked; the stored entry decides the body.
    remember_ = false;
    const QString entry = options_.entryOption;
    // A signed-in member sees the question only if "choose" is stored. A signed-out user sees it
    // unless "trial" or "member" is stored: "trial" opens the manual page, "member" the sign-in
    // form, and an empty or unknown value asks.
    choosing_ = entry == QLatin1String("choose");
    if (!controller_.signedIn()) {
        choosing_ = !(entry == QLatin1String("trial") || entry == QLatin1String("member"));
        manual_ = entry == QLatin1String("trial");
    }

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("OrvoHeader"));
    col->addWidget(header_);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    col->addWidget(divider);

    messageRow_ = new QWidget(this);
    auto *messageLine = new QHBoxLayout(messageRow_);
    messageLine->setContentsMargins(20, 6, 12, 6);
    headerMessage_ = new QLabel(messageRow_);
    headerMessage_->setWordWrap(true);
    auto *closeMessage = headerIconButton(kCloseSvg, QStringLiteral("關閉提示"), messageRow_);
    connect(closeMessage, &QToolButton::clicked, this, [this] {
        pageMessage_.clear();
        refresh();
    });
    messageLine->addWidget(headerMessage_, 1);
    messageLine->addWidget(closeMessage);
    col->addWidget(messageRow_);

    // Only the question and an empty slot for the dashboard go in now; refresh() adds the sign-in
    // form and the manual page when one of them first comes forward.
    bodies_ = new FrontPageStack(this);
    entryChoice_ =
        new OrvoEntryChoice([this](OrvoEntry e) { runDetached(choose(e), QStringLiteral("ORVO entry: ")); }, bodies_);
    // The dashboard lives only while a member is signed in (see refresh).
    dashboardSlot_ = new QWidget(bodies_);
    dashboardSlot_->setObjectName(QStringLiteral("OrvoDashboardSlot"));
    auto *slotLayout = new QVBoxLayout(dashboardSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : {static_cast<QWidget *>(entryChoice_), dashboardSlot_}) bodies_->addWidget(w);
    col->addWidget(bodies_, 1);

    auto *divider2 = new QFrame(this);
    divider2->setFrameShape(QFrame::HLine);
    divider2->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    col->addWidget(divider2);
    version_ = new QLabel(options_.versionLabel, this);
    version_->setObjectName(QStringLiteral("OrvoVersion"));
    version_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    version_->setContentsMargins(8, 2, 12, 2);
    QFont vf = version_->font();
    vf.setPixelSize(11);
    version_->setFont(vf);
    col->addWidget(version_);

    // Qt calls slots in the order of connection, so the right body is in front before the tour is
    // considered.
    connect(&controller_, &OrvoController::changed, this, &OrvoPage::refresh);
    connect(&controller_, &OrvoController::changed, this, &OrvoPage::offerMemberGuide);
    refresh();
    // Covers a page that opens with the member already signed in, without relying on a later
    // signal.
    offerMemberGuide();
}

// The shared flag turns false before anything else. Guarded pointers to the page still hold while
// this body runs, so showGuide(), if it resumes because its dialog is dismissed here, needs the
// flag to see that the page is going.
OrvoPage::~OrvoPage() {
    *pageAlive_ = false;
    // A QR code left on screen is cancelled at the service.
    if (controllerAlive_) controllerAlive_->cancelLineLogin(false);
    // The tour points into this page's targets: it goes with the page.
    if (guideRunning_ && guideDialogs_) guideDialogs_->dismissByTag(kGuideTag);
    // The update tile is the page's until a header row takes it.
    if (options_.updateTile && !options_.updateTile->parent()) delete options_.updateTile;
}

// The order of the tests is the priority: the question covers everything, and manual mode covers
// the dashboard, so a member can connect by hand without signing out.
OrvoPage::Body OrvoPage::body() const {
    if (choosing_) return Body::entryChoice;
    if (manual_) return Body::manual;
    if (controller_.signedIn()) return Body::dashboard;
    return Body::signIn;
}

// The focus is set through the event queue, after the show has been handled, and only if the field
// is still visible by then. Spontaneous shows, such as the window system restoring a minimised
// window, are left out so that they do not move the focus.
void OrvoPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The account field takes the focus when the form first shows.
    if (body() == Body::signIn && !qrMode_ && !event->spontaneous())
        QMetaObject::invokeMethod(
            accountField_,
            [field = QPointer<QLineEdit>(accountField_)] {
                if (field && field->isVisible()) field->setFocus();
            },
            Qt::QueuedConnection);
}

// Runs for every step of a drag; buildHeader() returns early unless its shape has changed. The
// first resize is also what builds the header, since refresh() leaves it out while that event is
// pending.
void OrvoPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    buildHeader();
    applySideInsets();
    matchButtonHeights();
}

void OrvoPage::buildHeader() {
    // Counts the width limits reached, from 0 to 3: 650 px gives 1 + 1 + 0 = 2. At 500 the back
    // button gets its text, at 600 the manual button, at 700 the account button.
    headerWidthClass_ = (width() >= 500) + (width() >= 600) + (width() >= 700);
    // Built again only when what it shows changes, so an open menu of it
    // stays open through the controller's other notices.
    const bool roomyNow = !manual_ && (!controller_.signedIn() || height() > 700);
    // A key made of the values the header is built from. Whatever else the header comes to depend
    // on must be added here, or the old row stays on screen after that value changes.
    const QString shape = QStringLiteral("%1|%2|%3|%4|%5|%6")
                              .arg(headerWidthClass_)
                              .arg(manual_)
                              .arg(choosing_)
                              .arg(controller_.signedIn())
                              .arg(roomyNow)
                              .arg(controller_.account());
    if (shape == headerShape_) return;
    headerShape_ = shape;
    // The old row goes; the header widget keeps its place in the page.
    // Later, not now: a header button may be the one whose press got here.
    for (QObject *child : header_->children()) {
        // The update tile is a single widget handed in by the caller, so it survives the rebuild
        // and is placed in the new row.
        if (!child->isWidgetType() || child == options_.updateTile) continue;
        // Deletion waits for the event loop, so the old buttons are hidden now to keep them from
        // showing over the new ones.
        static_cast<QWidget *>(child)->hide();
        child->deleteLater();
    }
    // A widget can have only one layout, so the old one must go before the new row is made.
    // Deleting a layout does not delete the widgets it arranged.
    delete header_->layout();
    // These three exist only in some shapes of the header and must not keep pointing at widgets
    // about to be deleted. The help and settings buttons are assigned again on every build.
    manualButton_ = nullptr;
    backControl_ = nullptr;
    accountButton_ = nullptr;

    auto *row = new QHBoxLayout(header_);
    const bool signedIn = controller_.signedIn();
    // The taller margins are for a signed-out user outside manual mode, or for a member whose page
    // is more than 700 px high.
    const bool roomy = !manual_ && (!signedIn || height() > 700);
    if (roomy) row->setContentsMargins(20, 12, 12, 8);
    else row->setContentsMargins(14, 2, 10, 2);
    row->setSpacing(6);
    const QString backText = QStringLiteral("返回 ORVO 首頁");
    if (manual_) {
        if (width() >= 500) {
            auto *b = new QPushButton(backText, header_);
            styleOrvoButton(b, OrvoButtonRole::text);
            followPaletteDarkness(
                b, [b](bool dark) { b->setIcon(svgIcon(kBackSvg, dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC))); });
            backControl_ = b;
        } else {
            backControl_ = headerIconButton(kBackSvg, backText, header_);
        }
        backControl_->setObjectName(QStringLiteral("OrvoBack"));
        connect(backControl_, &QAbstractButton::clicked, this, [this] {
            manual_ = false;
            refresh();
        });
        row->addWidget(backControl_);
        row->addStretch(1);
    } else {
        row->addWidget(loadIcon(28, header_));
        auto *brand = new QLabel(header_);
        brand->setObjectName(QStringLiteral("OrvoBrand"));
        QFont bf = brand->font();
        bf.setWeight(QFont::DemiBold);
        brand->setFont(bf);
        brand->setMinimumWidth(40);
        // With the Ignored policy the length of the brand text does not widen the header. The
        // label gets whatever is left, down to 40 px, and the tooltip holds the full text.
        brand->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        const QString brandText = QStringLiteral("Pellam科技 · Brisel");
        brand->setText(brandText);
        brand->setToolTip(brandText);
        row->addWidget(brand, 1);
        if (!choosing_) {
            const QString tip = QStringLiteral("使用 ID／密碼手動連線");
            QToolButton *b = headerIconButton(kKeyboardSvg, tip, header_);
            if (width() >= 600) {
                b->setText(QStringLiteral("手動連線"));
                b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            }
            b->setObjectName(QStringLiteral("OrvoManualButton"));
            connect(b, &QToolButton::clicked, this, [this] {
                // A QR sign-in may be running; it is cancelled before the page leaves the form
                // that shows it.
                controller_.cancelLineLogin();
                manual_ = true;
                qrMode_ = false;
                refresh();
            });
            manualButton_ = b;
            // Attached again on every build, so the tour finds the button now on screen. When a
            // rebuild leaves the button out, the target's guarded pointer becomes null once the
            // old one is deleted.
            targets_[QStringLiteral("manual")].attach(b);
            row->addWidget(b);
        }
    }
    if (signedIn) {
        accountButton_ = new OrvoAccountButton(controller_, header_);
        accountButton_->setWide(width() >= 700);
        targets_[QStringLiteral("account")].attach(accountButton_);
        row->addWidget(accountButton_);
    }
    // Adding the tile to the row makes the header its parent and so its owner; the page's
    // destructor deletes it only if that never happened.
    if (options_.updateTile) row->addWidget(options_.updateTile);

    helpButton_ = headerIconButton(kHelpSvg, QStringLiteral("協助"), header_);
    helpButton_->setObjectName(QStringLiteral("OrvoHelpButton"));
    helpButton_->setPopupMode(QToolButton::InstantPopup);
    auto *help = new QMenu(helpButton_);
    for (const auto &[label, value] : {std::pair{QStringLiteral("選擇連線方式"), QStringLiteral("entry")},
                                       std::pair{QStringLiteral("聯絡客服"), QStringLiteral("support")},
                                       std::pair{QStringLiteral("使用教學"), QStringLiteral("guide")}}) {
        QAction *a = help->addAction(label);
        a->setData(value);
        // The value is copied under a new name because C++17 does not let a lambda capture a
        // structured binding directly.
        connect(a, &QAction::triggered, this, [this, v = value] { helpSelected(v); });
    }
    helpButton_->setMenu(help);
    targets_[QStringLiteral("help")].attach(helpButton_);
    row->addWidget(helpButton_);

    settingsButton_ = headerIconButton(kSettingsSvg, QStringLiteral("設定"), header_);
    settingsButton_->setObjectName(QStringLiteral("OrvoSettingsButton"));
    targets_[QStringLiteral("settings")].attach(settingsButton_);
    connect(settingsButton_, &QToolButton::clicked, this, [this] {
        // Ends a running QR sign-in before the settings open, so no code is left waiting behind
        // them.
        backToPassword();
        if (options_.onSettings) options_.onSettings();
    });
    row->addWidget(settingsButton_);
}

// Support leaves the current body as it is. The other two end a QR sign-in and leave QR mode
// first, because they replace what the page shows.
void OrvoPage::helpSelected(const QString &value) {
    if (value == QLatin1String("support")) {
        contactSupport();
    } else if (value == QLatin1String("entry")) {
        controller_.cancelLineLogin();
        // The focused widget is about to go behind another body, so it gives up the keyboard
        // first.
        if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
        // manual_ keeps its value: body() tests choosing_ first, so the question shows either way,
        // and choose() sets manual_ anew.
        choosing_ = true;
        qrMode_ = false;
        refresh();
    } else if (value == QLatin1String("guide")) {
        controller_.cancelLineLogin();
        // The question must not cover the elements the tour points at; showGuide() clears manual_
        // for the same reason.
        choosing_ = false;
        qrMode_ = false;
        refresh();
        runDetached(showGuide(), QStringLiteral("ORVO tour: "));
    }
}

OrvoWelcome *OrvoPage::guide() const { return guideRunning_ ? guide_.data() : nullptr; }

// Called on every controller change, after a choice and after a tour, so all conditions are tested
// each time. guideOffered_ limits the automatic offer to one for each page, while the help menu
// can start the tour at will.
void OrvoPage::offerMemberGuide() {
    if (choosing_ || manual_) return;
    if (!options_.guidePending || !controller_.signedIn() || guideOffered_ || guideRunning_) return;
    // After the frame in which the dashboard first shows.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the member may have signed out in between, and because several
        // changes can queue several of these calls; the first to start the tour sets guideOffered_
        // and the rest do nothing.
        if (controller_.signedIn() && !guideOffered_) runDetached(showGuide(), QStringLiteral("ORVO tour: "));
    });
}

// Brings the normal body forward, shows the tour as a dialog and waits until it closes. A second
// call during a tour returns at once. Only a member's tour is recorded as done, so one taken while
// signed out does not use up the member's.
QCoro::Task<void> OrvoPage::showGuide() {
    if (guideRunning_) co_return;
    QPointer<OrvoPage> self(this);
    const bool member = controller_.signedIn();
    if (member) guideOffered_ = true;
    // The tour is about to cover the page, so typed keys should no longer reach a field beneath
    // it.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    guideRunning_ = true;
    manual_ = false;
    refresh();
    // Kept here: the page may go while the tour is open.
    const auto guideDone = options_.onGuideDone;
    const std::shared_ptr<bool> alive = pageAlive_;
    // Kept in a member so that the destructor can dismiss the tour through the same manager.
    guideDialogs_ = options_.dialogs;
    // Gives the event loop a turn after refresh(), before the tour is created over the new body.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (self && guideDialogs_) {
        OverlayDialogManager::ShowOptions o;
        o.tag = kGuideTag;
        o.coverOverlay = true;
        // A plain pointer into this page. It holds for as long as the tour is open because the
        // destructor dismisses the tour before the targets are destroyed.
        OrvoGuideTargets *targets = &targets_;
        auto closed = guideDialogs_->show<bool>(
            [self, targets, member](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *context) {
                auto *tour = new OrvoWelcome(
                    *targets, member, [close] { close(true); }, context);
                if (self) self->guide_ = tour;
                return tour;
            },
            o);
        co_await closed;
        if (self) guide_ = nullptr;
    } else if (self) {
        qWarning("ORVO tour: no dialog layer to show it in");
    }
    // However it was closed, the member tour counts as done; a page that
    // went away meanwhile (the window closing) has nothing more to store.
    if (!self || !*alive) co_return;
    // The signed-in state was read at the start, so a sign-out during the tour does not change
    // what is stored. A failure to store is only logged.
    if (member && guideDone) {
        try {
            auto storing = guideDone();
            co_await storing;
        } catch (const std::exception &e) {
            qWarning().noquote() << "ORVO tour: " + QString::fromUtf8(e.what());
        }
    }
    if (!self) co_return;
    // Cleared before the next call, which would otherwise return early. Someone who signed in
    // during a signed-out tour is offered the member tour now.
    guideRunning_ = false;
    offerMemberGuide();
}

// Serves the QR panel's back button and the settings button alike, so it can run with any body in
// front; it leaves choosing_ and manual_ as they are.
void OrvoPage::backToPassword() {
    controller_.cancelLineLogin();
    qrMode_ = false;
    refresh();
}

// The page switches first and stores afterwards, so slow storage does not hold up the user. If
// storing fails, the new body stays and a toast says that the choice was not saved.
QCoro::Task<void> OrvoPage::choose(OrvoEntry entry) {
    QPointer<OrvoPage> self(this);
    choosing_ = false;
    manual_ = entry == OrvoEntry::trial;
    refresh();
    bool stored = true;
    try {
        if (options_.onChoose) {
            auto saving = options_.onChoose(entry);
            co_await saving;
        }
    } catch (...) {
        stored = false;
    }
    // The page may have gone while the choice was being saved; the toast and the calls below need
    // it alive.
    if (!self) co_return;
    if (!stored) {
        ToastOptions o;
        o.durationMs = 4000;
        showToast(this, UiServices{}, QStringLiteral("已切換連線方式，但未能儲存本次選擇。"), o);
    }
    // While the question was open, offerMemberGuide() returned early, so a member who is already
    // signed in gets the offer here.
    offerMemberGuide();
}

// Opens only complete http or https addresses with a host. A bare path such as /order has no host
// and is refused, as is any other scheme. A false result covers a refused address, an opener that
// reports failure and one that throws, so callers have a single case to report.
bool OrvoPage::openExternal(const QString &address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    try {
        return options_.openUrl && options_.openUrl(url);
    } catch (...) {
        return false;
    }
}

// Nothing is waited for, so the message is set by the time the call returns. refresh() then shows
// it in the message row under the header for a member, or below the form for someone signed out;
// the wording differs in the same way.
QCoro::Task<void> OrvoPage::openAccountPage(QString path, QString title) {
    const bool opened = openExternal(controller_.api().baseUrl() + path);
    pageMessageIsError_ = !opened;
    if (!opened)
        pageMessage_ = QStringLiteral("無法開啟「") + title + QStringLiteral("」網頁，請確認預設瀏覽器後重試。");
    else if (controller_.signedIn())
        pageMessage_ =
            QStringLiteral("已另外開啟「") + title + QStringLiteral("」瀏覽器分頁。請在網頁登入後完成操作。");
    else
        pageMessage_ =
            QStringLiteral("已另外開啟「") + title + QStringLiteral("」瀏覽器分頁。請在新頁面完成後，回到這裡登入。");
    refresh();
    co_return;
}

void OrvoPage::contactSupport() {
    // Falls back to the portal's own address when no separate maker site was given.
    const QString site = options_.makerSite.isEmpty() ? controller_.api().baseUrl() : options_.makerSite;
    const bool opened = openExternal(site + QStringLiteral("/contact-us/"));
    pageMessageIsError_ = !opened;
    pageMessage_ = opened ? QStringLiteral("已另外開啟客服聯絡頁。")
                          : QStringLiteral("無法開啟客服聯絡頁，請確認預設瀏覽器後重試。");
    refresh();
}

// ---------------------------------------------------------------- sign-in view

// Made only now: laying out the hidden connection page would hold up the
// page's first picture.
void OrvoPage::ensureManualScope() {
    // The factory is called at most once, and the page it makes is kept for later visits. Without
    // a factory the manual layout gets a null page.
    if (manualScope_) return;
    manualScope_ = new OrvoManualScope(options_.connectionPage ? options_.connectionPage() : nullptr, bodies_);
    bodies_->addWidget(manualScope_);
}

// The form is built when it first comes forward (or is used), so that a page
// opening on another body shows without waiting for it.
void OrvoPage::ensureSignInView() {
    if (signInView_) return;
    // A non-null signInView_ means that every widget of the form exists. refreshSignIn() and
    // matchButtonHeights() rely on this, and refresh() calls both after this step.
    signInView_ = buildSignInView();
    bodies_->addWidget(signInView_);
}

// Only creates, arranges and connects the widgets. Texts that change, visibility and enabled
// states are left to refreshSignIn(), so the form is incomplete until that has run once.
QWidget *OrvoPage::buildSignInView() {
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("OrvoSignIn"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *area = new QWidget(scroll);
    scroll->setWidget(area);
    auto *centre = new QHBoxLayout(area);
    centre->setContentsMargins(40, 24, 40, 24);
    signInColumn_ = new QWidget(area);
    signInColumn_->setMaximumWidth(400);
    signInColumn_->installEventFilter(this); // the buttons' height follows its width
    centre->addStretch(1);
    // The column gets nearly all the width up to its 400 px limit; past that, the stretches on
    // both sides share the rest and keep it centred.
    centre->addWidget(signInColumn_, 100);
    centre->addStretch(1);
    auto *col = new QVBoxLayout(signInColumn_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    heading_ = new QLabel(signInColumn_);
    QFont hf = heading_->font();
    hf.setPixelSize(22);
    hf.setWeight(QFont::DemiBold);
    heading_->setFont(hf);
    col->addWidget(heading_);
    col->addSpacing(6);
    subheading_ = new QLabel(signInColumn_);
    subheading_->setWordWrap(true);
    col->addWidget(subheading_);
    col->addSpacing(16);

    const Alert error = makeAlert(true, signInColumn_);
    errorAlert_ = error.box;
    errorText_ = error.text;
    retryRestore_ = new QPushButton(QStringLiteral("重試恢復登入"), errorAlert_);
    retryRestore_->setObjectName(QStringLiteral("OrvoRetryRestore"));
    styleOrvoButton(retryRestore_, OrvoButtonRole::outlined);
    connect(retryRestore_, &QPushButton::clicked, this,
            [this] { runDetached(controller_.refresh(), QStringLiteral("ORVO refresh: ")); });
    error.actions->addWidget(retryRestore_);
    supportCodeSlot_ = new QWidget(errorAlert_);
    auto *slotRow = new QHBoxLayout(supportCodeSlot_);
    slotRow->setContentsMargins(0, 0, 0, 0);
    error.actions->addWidget(supportCodeSlot_);
    error.actions->addStretch(1);
    col->addWidget(errorAlert_);
    // A widget instead of plain spacing, because it can be hidden together with its alert.
    // refreshSignIn() looks it up by object name without a null check, so the name must stay the
    // same in both places.
    auto *errorGap = new QWidget(signInColumn_);
    errorGap->setObjectName(QStringLiteral("OrvoErrorGap"));
    errorGap->setFixedHeight(16);
    col->addWidget(errorGap);
    const Alert notice = makeAlert(false, signInColumn_);
    noticeAlert_ = notice.box;
    noticeText_ = notice.text;
    col->addWidget(noticeAlert_);
    auto *noticeGap = new QWidget(signInColumn_);
    noticeGap->setObjectName(QStringLiteral("OrvoNoticeGap"));
    noticeGap->setFixedHeight(16);
    col->addWidget(noticeGap);

    // The panel never starts a sign-in itself: its restart button comes back to openInlineQr(),
    // the same path as the LINE button, and its back button to backToPassword().
    qrPanel_ = new OrvoInlineQrPanel(
        options_.clock, [this] { runDetached(openInlineQr(), QStringLiteral("ORVO QR: ")); },
        [this] { backToPassword(); }, signInColumn_);
    col->addWidget(qrPanel_);

    form_ = new QWidget(signInColumn_);
    auto *fcol = new QVBoxLayout(form_);
    fcol->setContentsMargins(0, 0, 0, 0);
    fcol->setSpacing(4);
    // The account and password, one place for the tour to point at.
    auto *credentials = new QWidget(form_);
    auto *ccol = new QVBoxLayout(credentials);
    ccol->setContentsMargins(0, 0, 0, 0);
    ccol->setSpacing(4);
    ccol->addWidget(new QLabel(QStringLiteral("手機號碼或 Email"), credentials));
    accountField_ = new QLineEdit(credentials);
    accountField_->setObjectName(QStringLiteral("OrvoAccountField"));
    accountField_->setAccessibleName(QStringLiteral("手機號碼或 Email"));
    accountField_->setMinimumHeight(36);
    ccol->addWidget(accountField_);
    accountError_ = fieldError(credentials);
    ccol->addWidget(accountError_);
    ccol->addSpacing(16);
    ccol->addWidget(new QLabel(QStringLiteral("ORVO 密碼"), credentials));
    passwordField_ = new QLineEdit(credentials);
    passwordField_->setObjectName(QStringLiteral("orvo-login-password"));
    passwordField_->setAccessibleName(QStringLiteral("ORVO 密碼"));
    passwordField_->setEchoMode(QLineEdit::Password);
    passwordField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                        Qt::ImhNoAutoUppercase);
    passwordField_->setMinimumHeight(36);
    eye_ = passwordField_->addAction(QIcon(), QLineEdit::TrailingPosition);
    followPaletteDarkness(passwordField_,
                          [this](bool) { eye_->setIcon(svgIcon(kEyeSvg, iconColour(passwordField_))); });
    eye_->setToolTip(QStringLiteral("顯示密碼"));
    // Only the flag changes here; refreshSignIn() sets the echo mode and the tooltip from it, so
    // later refreshes keep the user's choice.
    connect(eye_, &QAction::triggered, this, [this] {
        showPassword_ = !showPassword_;
        refreshSignIn();
    });
    // eventFilter() watches focus and key events here to keep the Caps Lock hint current.
    passwordField_->installEventFilter(this);
    ccol->addWidget(passwordField_);
    passwordError_ = fieldError(credentials);
    ccol->addWidget(passwordError_);
    capsHint_ = new QLabel(QStringLiteral("大寫鎖定（Caps Lock）已開啟"), credentials);
    capsHint_->setObjectName(QStringLiteral("OrvoCapsLockHint"));
    QFont cf = capsHint_->font();
    cf.setWeight(QFont::DemiBold);
    capsHint_->setFont(cf);
    capsHint_->hide();
    ccol->addWidget(capsHint_);
    fcol->addWidget(credentials);
    targets_[QStringLiteral("login")].attach(credentials);
    fcol->addSpacing(8);
    connect(accountField_, &QLineEdit::returnPressed, passwordField_, [this] { passwordField_->setFocus(); });
    connect(passwordField_, &QLineEdit::returnPressed, this, &OrvoPage::login);
    // textEdited fires for the user's own typing only, so the page's calls to clear() on the
    // password do not touch the messages.
    connect(accountField_, &QLineEdit::textEdited, accountError_, &QLabel::hide);
    connect(passwordField_, &QLineEdit::textEdited, passwordError_, &QLabel::hide);

    rememberBox_ = new QCheckBox(QStringLiteral("記住登入"), form_);
    rememberBox_->setObjectName(QStringLiteral("OrvoRemember"));
    // The member, not the box, is what both the password and the QR sign-in pass to the
    // controller.
    connect(rememberBox_, &QCheckBox::toggled, this, [this](bool on) { remember_ = on; });
    targets_[QStringLiteral("remember")].attach(rememberBox_);
    fcol->addWidget(rememberBox_);
    rememberSubtitle_ = new QLabel(orvoRememberSubtitle(), form_);
    rememberSubtitle_->setContentsMargins(24, 0, 0, 0);
    rememberSubtitle_->setWordWrap(true);
    QFont rf = rememberSubtitle_->font();
    rf.setPixelSize(12);
    rememberSubtitle_->setFont(rf);
    fcol->addWidget(rememberSubtitle_);
    fcol->addSpacing(8);

    signInButton_ = new QPushButton(QStringLiteral("登入"), form_);
    signInButton_->setObjectName(QStringLiteral("OrvoSignInButton"));
    styleOrvoButton(signInButton_, OrvoButtonRole::raised);
    connect(signInButton_, &QPushButton::clicked, this, &OrvoPage::login);
    // The small spinner beside "登入中…": an arc that turns a step a tick.
    spinnerTimer_ = options_.clock->createTimer(false);
    spinnerTimer_->onTimeout = [this] {
        // Twelve ticks of 30 degrees make a full turn; at 80 ms a tick that is 960 ms.
        spinnerAngle_ = (spinnerAngle_ + 30) % 360;
        // Sized in device pixels and then given the ratio, so drawing stays in 16 by 16 units: at
        // a ratio of 2 the pixmap has 32 by 32 real pixels and the arc stays sharp.
        QPixmap arc(16 * devicePixelRatioF(), 16 * devicePixelRatioF());
        arc.setDevicePixelRatio(devicePixelRatioF());
        arc.fill(Qt::transparent);
        QPainter p(&arc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(Qt::white), 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree and anticlockwise, so the negative start
        // turns the arc clockwise. It covers 270 degrees, and the gap makes the turning visible.
        p.drawArc(QRectF(2, 2, 12, 12), -spinnerAngle_ * 16, 270 * 16);
        signInButton_->setIcon(QIcon(arc));
    };
    fcol->addWidget(signInButton_);
    fcol->addSpacing(8);
    lineButton_ = new QPushButton(QStringLiteral("用 LINE 掃碼登入"), form_);
    lineButton_->setObjectName(QStringLiteral("OrvoLineButton"));
    followPaletteDarkness(lineButton_, [this](bool dark) {
        lineButton_->setIcon(svgIcon(kQrSvg, dark ? QColor(0xFFAEF2C8) : QColor(0xFF115C35)));
        // The third value fills all three colour channels, giving a light grey on dark and a dark
        // grey on light. The alphas 31 and 97 of 255 are about 12 % and 38 %.
        lineButton_->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; "
                           "padding: 8px 16px; }"
                           "QPushButton:disabled { background: rgba(%3,%3,%3,31); color: rgba(%3,%3,%3,97); }")
                .arg(dark ? QStringLiteral("#204835") : QStringLiteral("#E0F5E8"),
                     dark ? QStringLiteral("#AEF2C8") : QStringLiteral("#115C35"),
                     dark ? QStringLiteral("230") : QStringLiteral("28")));
    });
    connect(lineButton_, &QPushButton::clicked, this,
            [this] { runDetached(openInlineQr(), QStringLiteral("ORVO QR: ")); });
    fcol->addWidget(lineButton_);
    fcol->addSpacing(12);

    auto *linkRow = new QWidget(form_);
    auto *links = new QHBoxLayout(linkRow);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(20);
    registerLink_ = new QPushButton(QStringLiteral("註冊帳號"), form_);
    forgotLink_ = new QPushButton(QStringLiteral("忘記密碼"), form_);
    for (QPushButton *b : {registerLink_, forgotLink_}) {
        styleOrvoButton(b, OrvoButtonRole::text);
        b->setCursor(Qt::PointingHandCursor);
    }
    connect(registerLink_, &QPushButton::clicked, this, [this] {
        runDetached(openAccountPage(QStringLiteral("/register/"), QStringLiteral("註冊帳號")),
                    QStringLiteral("ORVO page: "));
    });
    connect(forgotLink_, &QPushButton::clicked, this, [this] {
        runDetached(openAccountPage(QStringLiteral("/login/?action=forgot-password"), QStringLiteral("忘記密碼")),
                    QStringLiteral("ORVO page: "));
    });
    links->addStretch(1);
    links->addWidget(registerLink_);
    links->addWidget(forgotLink_);
    links->addStretch(1);
    fcol->addWidget(linkRow);
    targets_[QStringLiteral("accountLinks")].attach(linkRow);
    formMessage_ = new QLabel(form_);
    formMessage_->setObjectName(QStringLiteral("OrvoFormMessage"));
    formMessage_->setWordWrap(true);
    formMessage_->setAlignment(Qt::AlignCenter);
    formMessage_->setAccessibleDescription(QStringLiteral("live"));
    fcol->addSpacing(8);
    fcol->addWidget(formMessage_);
    fcol->addSpacing(12);
    col->addWidget(form_);
    col->addStretch(1);
    return scroll;
}

// Gives the two sign-in buttons one font and one height, taken from the wrapped LINE label. It
// also runs when the column is resized; since the result depends on the column's width and not its
// height, a resize caused by the new button height leads to the same values and goes no further.
void OrvoPage::matchButtonHeights() {
    if (!signInButton_ || !signInColumn_) return;
    // Measured when the form is in front: a page behind has no width of its
    // own yet, and its text need not be laid out before the first picture.
    if (bodies_->currentWidget() != signInView_) return;
    // The LINE label in the large label style, wrapped to the width its
    // button leaves for it; both buttons take that height.
    QFont large = lineButton_->font();
    large.setPixelSize(15);
    large.setWeight(QFont::Medium);
    const int available = signInColumn_->width();
    if (available <= 1) return; // not laid out yet
    // At the full 400 px this leaves 340 for the text. The 32 equals the 16 px padding on both
    // sides in the LINE button's style sheet, so the two should change together.
    const int maxWidth = std::max(1, available - 32 - 20 - 8);
    const QRect box =
        QFontMetrics(large).boundingRect(QRect(0, 0, maxWidth, 10000), Qt::TextWordWrap, lineButton_->text());
    const int height = std::max(44, box.height() + 16);
    for (QPushButton *b : {signInButton_, lineButton_}) {
        b->setFont(large);
        b->setMinimumHeight(height);
    }
}

// Copies the controller's state and the page's flags into the form. It runs on every controller
// change as well as for the eye button and the Caps Lock hint, so each step must bear repeating;
// steps that would disturb a running timer or an unchanged button first check whether there is
// anything to do.
void OrvoPage::refreshSignIn() {
    if (!signInView_) return; // brought up to date when it is built
    const bool loading = controller_.loading();
    heading_->setText(qrMode_ ? QStringLiteral("用 LINE 掃碼登入") : QStringLiteral("登入 ORVO 雲電腦"));
    subheading_->setText(qrMode_ ? QStringLiteral("QR 碼只供這台電腦使用，請不要分享截圖。")
                                 : QStringLiteral("使用帳密或 LINE 掃碼登入，選擇電腦即可連線。"));
    errorAlert_->setVisible(!controller_.error().isEmpty());
    errorText_->setText(controller_.error());
    // Retrying makes sense only while a session cookie is held; after an ordinary refused sign-in
    // without one, the alert shows its text alone.
    retryRestore_->setVisible(!controller_.api().cookie().isEmpty());
    retryRestore_->setEnabled(!loading);
    const QString code = controller_.supportCode().value_or(QString());
    // The button is replaced only when the code changes, so repeated notices from the controller
    // leave the one on screen in place.
    if (code != shownSupportCode_) {
        shownSupportCode_ = code;
        for (auto *old : supportCodeSlot_->findChildren<SupportCodeButton *>()) delete old;
        if (!code.isEmpty()) supportCodeSlot_->layout()->addWidget(new SupportCodeButton(code, supportCodeSlot_));
    }
    supportCodeSlot_->setVisible(!code.isEmpty());
    noticeAlert_->setVisible(!controller_.notice().isEmpty());
    // Each alert leaves 16 below it, and only while it shows.
    signInColumn_->findChild<QWidget *>(QStringLiteral("OrvoErrorGap"))->setVisible(!controller_.error().isEmpty());
    signInColumn_->findChild<QWidget *>(QStringLiteral("OrvoNoticeGap"))->setVisible(!controller_.notice().isEmpty());
    noticeText_->setText(controller_.notice());

    qrPanel_->setVisible(qrMode_);
    form_->setVisible(!qrMode_);
    if (qrMode_) {
        OrvoInlineQrPanel::Inputs in;
        // Without a running QR sign-in the ticket stays empty, and the panel shows its busy bar or
        // just its buttons, depending on loading.
        if (const OrvoInlineQr *q = controller_.inlineQr()) in.ticket = q->ticket();
        in.busy = loading;
        in.canRetryExchange = controller_.pendingQrProof().has_value();
        qrPanel_->update(std::move(in));
    }
    // Disabling the form takes the keyboard from it; when the answer comes,
    // the keyboard goes back to where the user was typing, or to the password
    // after a refusal, so a second try needs no click.
    if (loading && !formWasLoading_) focusBeforeLoading_ = window() ? window()->focusWidget() : nullptr;
    for (QWidget *w : {static_cast<QWidget *>(accountField_), static_cast<QWidget *>(passwordField_),
                       static_cast<QWidget *>(rememberBox_), static_cast<QWidget *>(signInButton_),
                       static_cast<QWidget *>(lineButton_)})
        w->setEnabled(!loading);
    // Without a Secret Service a remembered sign-in could not be kept: the
    // box is not offered, and its caption says why (the sign-in itself still
    // works, for this run).
    const bool canRemember = !options_.canRemember || options_.canRemember();
    // Unticking emits toggled, which also sets remember_ to false, so the next sign-in does not
    // ask for something that cannot be kept.
    if (!canRemember && rememberBox_->isChecked()) rememberBox_->setChecked(false);
    rememberBox_->setEnabled(!loading && canRemember);
    rememberSubtitle_->setText(canRemember ? orvoRememberSubtitle() : orvoCannotRememberSubtitle());
    rememberBox_->setToolTip(canRemember ? QString() : orvoCannotRememberSubtitle());
    // Acts only on the step from loading to idle, and not while the page is hidden or in QR mode.
    // It must come after the fields have been enabled again above, because a disabled widget
    // cannot take the focus.
    if (!loading && formWasLoading_ && !qrMode_ && isVisible()) {
        QWidget *back = focusBeforeLoading_.data();
        // An error outranks the remembered widget, even if the user had pressed the sign-in
        // button.
        if (!controller_.error().isEmpty() && passwordField_->isVisible()) back = passwordField_;
        if (back && back->isVisible() && back->isEnabled()) {
            back->setFocus(Qt::OtherFocusReason);
            if (back == passwordField_) passwordField_->selectAll();
        }
    }
    // Updated only after both comparisons with the former value, the one that saves the focus and
    // the one that restores it.
    formWasLoading_ = loading;
    // A QR sign-in also counts as loading, but it has its own busy bar, so this button does not
    // spin for it.
    const bool signingIn = loading && !controller_.inlineQr();
    signInButton_->setText(signingIn ? QStringLiteral("登入中…") : QStringLiteral("登入"));
    // Started only if idle: starting again on every controller notice would keep putting off the
    // next tick.
    if (signingIn && !spinnerTimer_->isActive()) spinnerTimer_->start(80);
    if (!signingIn && spinnerTimer_->isActive()) {
        spinnerTimer_->stop();
        signInButton_->setIcon(QIcon());
    }
    passwordField_->setEchoMode(showPassword_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setToolTip(showPassword_ ? QStringLiteral("隱藏密碼") : QStringLiteral("顯示密碼"));
    capsHint_->setVisible(capsLock_);
    capsHint_->setStyleSheet(QStringLiteral("color: %1;").arg(orvoTone(this, orvo_tone::amber).name()));
    formMessage_->setVisible(!pageMessage_.isEmpty());
    formMessage_->setText(pageMessage_);
    formMessage_->setStyleSheet(
        pageMessageIsError_ ? QStringLiteral("color: %1;").arg(orvoTheme(palette()).error.name()) : QString());
    applySideInsets();
}

void OrvoPage::applySideInsets() {
    // Roomy sides when the view has the width for them.
    const int side = width() >= 500 ? 40 : 18;
    // Before the form is built signInView_ is null, the cast yields null and nothing happens, so
    // resizeEvent() may call this at any time.
    if (auto *area = qobject_cast<QScrollArea *>(signInView_))
        if (QWidget *inner = area->widget(); inner && inner->layout())
            inner->layout()->setContentsMargins(side, 24, side, 24);
}

// Brings the whole page in line with the flags and the controller. The body needed is built first,
// then the dashboard is made or dropped, then the stack switches, and only then come the texts,
// the focus and the button heights, which depend on the form being in front. Handlers that change
// a flag must call this afterwards, since nothing else watches the flags.
void OrvoPage::refresh() {
    // The header follows the page's width. Until its first resize the page
    // has only a new widget's stand-in size, and that resize comes before the
    // page first shows: built now, the header would be built again then.
    if (!testAttribute(Qt::WA_PendingResizeEvent)) buildHeader();
    const Body b = body();
    if (b == Body::signIn) ensureSignInView();
    if (b == Body::manual) ensureManualScope();
    QWidget *shown = b == Body::entryChoice ? static_cast<QWidget *>(entryChoice_)
                     : b == Body::manual    ? static_cast<QWidget *>(manualScope_)
                     : b == Body::dashboard ? dashboardSlot_
                                            : signInView_;
    // The dashboard is created on entering its body and dropped on leaving it, whether by signing
    // out, going to manual mode or reopening the question, so its state does not carry over from
    // one visit to the next.
    if (b == Body::dashboard && !dashboard_) {
        // What the sign-in view's links said (a web page that could not be
        // opened, "come back here to sign in") is done with once signed in.
        pageMessage_.clear();
        OrvoDashboardOptions o;
        o.controller = &controller_;
        o.targets = &targets_;
        // The callbacks given to the dashboard hold guarded pointers, because it is deleted later
        // than the moment it is dropped and its dialogs belong to the window's manager, not to the
        // page.
        o.tourRunning = [self = QPointer<OrvoPage>(this)] { return self && self->guideRunning_; };
        o.clock = options_.clock;
        o.homeSelected = options_.homeSelected;
        o.dialogAbove = options_.dialogAbove;
        QPointer<OrvoPage> self(this);
        o.openAccountPage = [self](const QString &path, const QString &title) {
            if (self) runDetached(self->openAccountPage(path, title), QStringLiteral("ORVO account page: "));
        };
        // Without a dialog manager the three callbacks below stay unset.
        if (OverlayDialogManager *dialogs = options_.dialogs) {
            QPointer<OverlayDialogManager> manager(dialogs);
            QPointer<OrvoController> controller(&controller_);
            o.onRename = [manager, controller](const nlohmann::ordered_json &row) {
                if (manager && controller) OrvoComputerAliasDialog::show(*manager, *controller, row);
            };
            o.onRepair = [manager, controller](const nlohmann::ordered_json &row) {
                if (manager && controller) OrvoRepairDialog::show(*manager, *controller, row);
            };
            o.onMemberSite = [self, manager] {
                if (!self || !manager) return;
                OrvoMemberPortal::show(*manager, orvoPhoneEntry(self->controller_.api().baseUrl()), [self] {
                    if (self)
                        runDetached(self->openAccountPage(QStringLiteral("/order"), QStringLiteral("會員網站")),
                                    QStringLiteral("ORVO account page: "));
                });
            };
        }
        dashboard_ = new OrvoDashboard(std::move(o), dashboardSlot_);
        dashboardSlot_->layout()->addWidget(dashboard_);
    } else if (b != Body::dashboard && dashboard_) {
        // Signed out: the dashboard and its poll end.
        dashboard_->hide();
        // Deferred because this call may come from a signal raised inside the dashboard. The
        // pointer is cleared at once, so that going back to the dashboard builds a new one instead
        // of reviving this one.
        dashboard_->deleteLater();
        dashboard_ = nullptr;
    }
    // Compared before the switch below; afterwards the two would always be equal, and the account
    // field would not get the focus on entering the form.
    const bool entering = bodies_->currentWidget() != shown;
    bodies_->setCurrentWidget(shown);
    const bool signedIn = controller_.signedIn();
    // For members only: the sign-in form has a message label of its own, and the text would
    // otherwise appear twice.
    messageRow_->setVisible(signedIn && !pageMessage_.isEmpty());
    headerMessage_->setText(pageMessage_);
    headerMessage_->setStyleSheet(
        pageMessageIsError_ ? QStringLiteral("color: %1;").arg(orvoTheme(palette()).error.name()) : QString());
    refreshSignIn();
    // Comes after refreshSignIn(), which may have just enabled the field. While the page is not
    // yet visible, showEvent() takes care of the focus instead.
    if (entering && b == Body::signIn && !qrMode_ && isVisible()) accountField_->setFocus();
    matchButtonHeights();
}

// Checks both fields before returning, so both messages can show at once. The loading test keeps
// Enter from sending a second request. Spaces alone count as a missing account, but the account is
// passed on as typed, and a password of spaces is accepted.
void OrvoPage::login() {
    ensureSignInView();
    const bool accountMissing = accountField_->text().trimmed().isEmpty();
    const bool passwordMissing = passwordField_->text().isEmpty();
    accountError_->setText(QStringLiteral("請輸入手機號碼或 Email"));
    accountError_->setVisible(accountMissing);
    passwordError_->setText(QStringLiteral("請輸入 ORVO 密碼"));
    passwordError_->setVisible(passwordMissing);
    if (accountMissing || passwordMissing || controller_.loading()) return;
    // Copied first, so the field can be emptied at once and the password does not stay on screen
    // during the request; after a refusal it has to be typed again.
    const QString password = passwordField_->text();
    passwordField_->clear();
    runDetached(controller_.login(accountField_->text(), password, remember_), QStringLiteral("ORVO login: "));
}

// Serves the LINE button and the panel's restart button. The page enters QR mode and refreshes
// before the request, so the panel is in front while the first code is fetched; later changes
// reach it through the controller's signal and refresh().
QCoro::Task<void> OrvoPage::openInlineQr() {
    QPointer<OrvoPage> self(this);
    QPointer<OrvoController> controller(&controller_);
    ensureSignInView();
    // A password typed before switching to the QR code is not kept in the hidden form.
    passwordField_->clear();
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    qrMode_ = true;
    pageMessage_.clear();
    refresh();
    auto signingIn = controller_.loginWithInlineQr(remember_);
    co_await signingIn;
    // Both may have gone during the wait. If the sign-in did not succeed, QR mode stays on, so the
    // user still has the panel with its restart and back buttons.
    if (self && controller && controller->signedIn()) {
        qrMode_ = false;
        refresh();
    }
}

// The hint shows only while the password field has the focus and Caps Lock is on. The form is
// refreshed only when that answer changes, so ordinary typing costs one state query for each key
// event.
void OrvoPage::syncCapsLock() {
    if (!passwordField_) return;
    const bool on = passwordField_->hasFocus() && options_.lockState && options_.lockState->current().capsLock;
    if (on == capsLock_) return;
    capsLock_ = on;
    refreshSignIn();
}

// Only observes: the result comes from the base class, so the watched widgets still receive their
// events. Both comparisons fail as long as the form has not been built.
bool OrvoPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == signInColumn_ && event->type() == QEvent::Resize) matchButtonHeights();
    if (watched == passwordField_) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // Focus changes land before the field's own state has turned.
            QMetaObject::invokeMethod(this, &OrvoPage::syncCapsLock, Qt::QueuedConnection);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Runs for every key and not just Caps Lock, so a lock state changed while another
            // window was active is noticed at the next key.
            syncCapsLock();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
