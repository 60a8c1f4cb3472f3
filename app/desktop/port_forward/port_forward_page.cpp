/*
 * Runs one peer's tunnel session and keeps its rule table in step with the core. The constructor
 * starts the session, builds the fixed table rows and subscribes showRules to rules_ before the
 * first read fills it. A click starts a coroutine that asks the core to add or remove a rule; on
 * success refreshTunnelConfig reads the stored record back into rules_, whose subscription redraws
 * the rows, so a click never edits the list itself. A refusal from the core goes to the failure
 * line instead. The RDP variant has no rule rows, just a button that calls sessionNewRdp.
 */
#include "desktop/port_forward/port_forward_page.h"

#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "desktop/instance_services.h"
#include "desktop/session_notices.h"
#include "desktop/tabs/tab_controller.h"
#include "generated_bridge/core_call_error.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

void log(const QString &line) { qDebug().noquote() << line; }

const QByteArray kCloseIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z"/></svg>)");

// The constructor files the session under this tag and the destructor removes it by the same one,
// so both have to build it here. The peer id keeps the sessions of several tabs apart.
QString registryTag(const QString &peerId) { return QStringLiteral("pf_") + peerId; }

// Takes the pointer by value: the coroutine's own copy keeps the session alive until the close has
// ended, although the page that started it is gone by then.
QCoro::Task<void> closeBundle(std::shared_ptr<FFI> bundle) {
    auto close = bundle->close();
    co_await close;
}

// A table cell: large text for the values of a rule.
QLabel *valueLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(20);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *arrowLabel(QWidget *parent) {
    auto *arrow = new QLabel(QStringLiteral("→"), parent);
    arrow->setObjectName(QStringLiteral("portForwardArrow"));
    arrow->setAlignment(Qt::AlignCenter);
    return arrow;
}

// A row of the table: four equal columns (the arrow between the first two).
QWidget *row(QWidget *parent, const std::vector<QWidget *> &cells, QWidget *arrow = nullptr) {
    // Adding the cells and the arrow to the layout makes w their parent, so deleting a row deletes
    // everything in it; showRules relies on that.
    auto *w = new QWidget(parent);
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(8, 6, 8, 6);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i == 1 && arrow) layout->addWidget(arrow, 0);
        // A row without an arrow gets a gap in the same place, which keeps the header's columns
        // near those of the rows that have one.
        if (i == 1 && !arrow) layout->addSpacing(24);
        layout->addWidget(cells[i], 1);
    }
    return w;
}

QLabel *headerLabel(const UiServices &ui, const QString &key, QWidget *parent) {
    auto *label = new QLabel(parent);
    liveText(ui, label, key);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

bool PortForwardPage::isPortText(const QString &text) {
    // One alternative per length, with the five-digit numbers split up at the limit. 65535 matches
    // the last one; 65536 fails them all, as its last digit is above 5, and so does 080, because
    // longer numbers must start with 1 to 9.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
    // Nothing typed is accepted so that a field can be emptied during editing; addRule turns an
    // empty port away later.
    return text.isEmpty() || pattern.match(text).hasMatch();
}

PortForwardPage::PortForwardPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController,
                                 QWidget *parent)
    : QWidget(parent), instance_(instance), args_(std::move(args)), tabController_(tabController) {
    setObjectName(isRDP() ? QStringLiteral("rdpPage") : QStringLiteral("portForwardPage"));
    // Reduces the kind to two cases, rdp or portForward, so that isRDP() decides everything from
    // here on. It has to come before start, which is given args_.
    if (args_.kind != ConnType::rdp) args_.kind = ConnType::portForward;

    // The session: its message boxes (the password prompt among them) show
    // over the whole window.
    ffi_ = std::make_shared<FFI>(instance);
    OverlayDialogManager &dialogs = dialogsOf(*ffi_);
    // Sets an overlay state just where the session has none yet; one already present is kept.
    if (!dialogs.overlayState().state()) dialogs.setOverlayState(std::make_shared<OverlayKeyState>(&instance.window()));
    ffi_->start(args_);
    instance.registry().put<FFI>(ffi_, registryTag(args_.id));
    log(QStringLiteral("[PortForwardPage] Started for ") + args_.id);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const UiServices ui = uiServicesOf(instance);
    promptBar_ = new QFrame(this);
    promptBar_->setObjectName(QStringLiteral("portForwardPromptBar"));
    promptBar_->setAutoFillBackground(true);
    QPalette barPalette = promptBar_->palette();
    barPalette.setColor(QPalette::Window, QColor(kPromptBarColor));
    promptBar_->setPalette(barPalette);
    auto *barLayout = new QVBoxLayout(promptBar_);
    barLayout->setContentsMargins(8, 8, 8, 8);
    auto *listening = new QLabel(promptBar_);
    listening->setObjectName(QStringLiteral("portForwardListening"));
    liveText(ui, listening, QStringLiteral("Listening ..."));
    auto *tip = new QLabel(promptBar_);
    tip->setObjectName(QStringLiteral("portForwardTip"));
    liveText(ui, tip, QStringLiteral("not_close_tcp_tip"));
    tip->setWordWrap(true);
    // Both labels get the same treatment and differ in size and colour; the loop also adds them to
    // the bar, so the order of the tuples is the order on screen.
    for (auto [label, size, colour] :
         {std::tuple{listening, 16, QColor(Qt::white)}, std::tuple{tip, 10, QColor(0xDD, 0xDD, 0xDD)}}) {
        label->setAlignment(Qt::AlignCenter);
        QFont f = label->font();
        f.setPointSize(size);
        label->setFont(f);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
        barLayout->addWidget(label);
    }
    layout->addWidget(promptBar_);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("portForwardPanel"));
    panel->setFrameShape(QFrame::Box);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    table_ = new QWidget(scroll);
    table_->setObjectName(QStringLiteral("portForwardTable"));
    auto *tableLayout = new QVBoxLayout(table_);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(0);
    scroll->setWidget(table_);
    panelLayout->addWidget(scroll, 1);
    // Sits below the scroll area rather than inside it, so a refusal stays in view however far the
    // rules are scrolled.
    failure_ = new QLabel(panel);
    failure_->setObjectName(QStringLiteral("portForwardFailure"));
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette errorPalette = failure_->palette();
    errorPalette.setColor(QPalette::WindowText, instance.theme().currentLook().details.error);
    failure_->setPalette(errorPalette);
    failure_->setContentsMargins(12, 6, 12, 6);
    failure_->hide();
    panelLayout->addWidget(failure_);
    layout->addWidget(panel, 1);

    // The fixed rows must exist before the first showRules, which inserts the rules at a position
    // counted from them.
    if (isRDP()) buildRdpTable();
    else buildTunnelTable();

    // Subscribed before the first refresh below, so that what it reads reaches the table by the
    // same path as later changes.
    rules_.subscribe(this, [this](const std::vector<PortForward> &) { showRules(); });
    // The row shade and the icon colour are fixed when a row is made, so a change of theme needs
    // the rows made anew.
    instance.theme().themeMode.subscribe(this, [this](const ThemeMode &) { showRules(); });
    if (!isRDP()) refreshTunnelConfig();
    // Also draws when no refresh has set the rules: in the RDP variant, or when the stored record
    // was missing or of another shape. The prompt bar gets its first visibility here too.
    showRules();

    // After the first frame: the window's title names this peer.
    QPointer<PortForwardPage> self(this);
    // The constructor runs before the caller has added the tab to the controller; the zero timer
    // waits until control is back in the event loop. The controller is held weakly and may be
    // gone, or have no onSelected set.
    QTimer::singleShot(0, this, [self] {
        if (self && self->tabController_ && self->tabController_->onSelected)
            self->tabController_->onSelected(self->args_.id);
    });
}

PortForwardPage::~PortForwardPage() {
    // Dialogs and the registry entry go first, while ffi_ is still held here. The close then runs
    // detached with its own share of the session, since a destructor can't wait for a coroutine.
    dialogsOf(*ffi_).dismissAll();
    instance_.registry().remove<FFI>(registryTag(args_.id));
    runDetached(closeBundle(ffi_), QStringLiteral("[PortForwardPage] close: "));
}

void PortForwardPage::buildTunnelTable() {
    const UiServices ui = uiServicesOf(instance_);
    auto *tableLayout = static_cast<QVBoxLayout *>(table_->layout());
    // Header at layout index 0, the row with the input fields at 1 and the stretch last. showRules
    // counts on the first two, so another fixed row above the rules would mean changing its
    // offset.
    tableLayout->addWidget(row(table_, {headerLabel(ui, QStringLiteral("Local Port"), table_),
                                        headerLabel(ui, QStringLiteral("Remote Host"), table_),
                                        headerLabel(ui, QStringLiteral("Remote Port"), table_),
                                        headerLabel(ui, QStringLiteral("Action"), table_)}));
    localPort_ = new QLineEdit(table_);
    localPort_->setObjectName(QStringLiteral("portForwardLocalPort"));
    remoteHost_ = new QLineEdit(table_);
    remoteHost_->setObjectName(QStringLiteral("portForwardRemoteHost"));
    remoteHost_->setPlaceholderText(QStringLiteral("localhost"));
    remotePort_ = new QLineEdit(table_);
    remotePort_->setObjectName(QStringLiteral("portForwardRemotePort"));
    for (QLineEdit *field : {localPort_, remotePort_}) {
        // After the edit, not before: a key that would make the text invalid
        // empties the field rather than being refused.
        connect(field, &QLineEdit::textEdited, this, [this, field] { keepPortText(field); });
    }
    add_ = new QPushButton(table_);
    add_->setObjectName(QStringLiteral("portForwardAdd"));
    liveText(ui, add_, QStringLiteral("Add"));
    QPointer<PortForwardPage> self(this);
    connect(add_, &QPushButton::clicked, this, [self] {
        if (self) runDetached(self->addRule(), QStringLiteral("[PortForwardPage] add: "));
    });
    // Enter in a field goes through the button's click, so there is a single path into addRule.
    for (QLineEdit *field : {localPort_, remoteHost_, remotePort_})
        connect(field, &QLineEdit::returnPressed, add_, &QPushButton::click);
    tableLayout->addWidget(row(table_, {localPort_, remoteHost_, remotePort_, add_}, arrowLabel(table_)));
    tableLayout->addStretch(1);
}

// Three columns and no input fields: localPort_, add_ and the other field pointers stay null in
// this variant, so addRule must not be called on it.
void PortForwardPage::buildRdpTable() {
    const UiServices ui = uiServicesOf(instance_);
    auto *tableLayout = static_cast<QVBoxLayout *>(table_->layout());
    tableLayout->addWidget(row(table_, {headerLabel(ui, QStringLiteral("Local Port"), table_),
                                        headerLabel(ui, QStringLiteral("Remote Host"), table_),
                                        headerLabel(ui, QStringLiteral("Remote Port"), table_)}));
    auto *button = new QPushButton(table_);
    button->setObjectName(QStringLiteral("portForwardNewRdp"));
    liveText(ui, button, QStringLiteral("New RDP"));
    QPointer<PortForwardPage> self(this);
    connect(button, &QPushButton::clicked, this, [self] {
        if (self) runDetached(self->newRdp(), QStringLiteral("[PortForwardPage] new RDP: "));
    });
    tableLayout->addWidget(row(
        table_, {button, valueLabel(QStringLiteral("localhost"), table_), valueLabel(QStringLiteral("RDP"), table_)},
        arrowLabel(table_)));
    tableLayout->addStretch(1);
}

void PortForwardPage::showRules() {
    // An RDP page shows the bar at all times, a tunnel page as long as it has a rule.
    promptBar_->setVisible(isRDP() || !rules_().empty());
    if (isRDP()) return;
    // The rows are rebuilt from nothing at each change instead of being compared with the old
    // ones; pointers to a row or its button don't outlive this call.
    for (QWidget *w : ruleRows_) delete w;
    ruleRows_.clear();
    auto *tableLayout = static_cast<QVBoxLayout *>(table_->layout());
    const bool dark = instance_.theme().currentThemeMode() == ThemeMode::dark;
    const QColor shade(dark ? kEvenRowDark : kEvenRowLight);
    const QIcon closeIcon = svgIcon(kCloseIcon, palette().color(QPalette::WindowText));
    const auto &rules = rules_();
    // Rule i goes to layout index 2 + i: the first rule lands at 2, the second at 3, and the
    // stretch is pushed down. Even values of i get the shade, so the first row is shaded and the
    // second is not.
    for (size_t i = 0; i < rules.size(); ++i) {
        const PortForward &rule = rules[i];
        auto *remove = new QToolButton(table_);
        remove->setObjectName(QStringLiteral("portForwardRemove"));
        remove->setIcon(closeIcon);
        remove->setAutoRaise(true);
        remove->setAccessibleName(QStringLiteral("Remove ") + QString::number(rule.localPort));
        QPointer<PortForwardPage> self(this);
        // Copied out because the rule is a reference into rules_, whose contents may be replaced
        // before the click comes.
        const int port = rule.localPort;
        connect(remove, &QToolButton::clicked, this, [self, port] {
            if (self) runDetached(self->removeRule(port), QStringLiteral("[PortForwardPage] remove: "));
        });
        // Lets the button keep its own size, centred, while the holder takes the full width of the
        // column.
        auto *holder = new QWidget(table_);
        auto *hl = new QHBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->addWidget(remove, 0, Qt::AlignCenter);
        QWidget *r = row(table_,
                         {valueLabel(QString::number(rule.localPort), table_), valueLabel(rule.remoteHost, table_),
                          valueLabel(QString::number(rule.remotePort), table_), holder},
                         arrowLabel(table_));
        r->setObjectName(QStringLiteral("portForwardRule"));
        r->setAutoFillBackground(true);
        QPalette p = r->palette();
        p.setColor(QPalette::Window, i % 2 == 0 ? shade : palette().color(QPalette::Window));
        r->setPalette(p);
        // After the header and the add row.
        tableLayout->insertWidget(int(2 + i), r);
        ruleRows_.push_back(r);
    }
}

void PortForwardPage::keepPortText(QLineEdit *field) {
    // setText doesn't emit textEdited, so emptying the field here can't call this method again.
    // Typing 6 after 6553 gives 65536, which empties the field.
    if (!isPortText(field->text())) field->setText(QString());
}

void PortForwardPage::showFailure(const QString &text) {
    // The core's reasons name ports and hosts, never a secret.
    if (!text.isEmpty()) log(QStringLiteral("[PortForwardPage] The core refused: ") + text);
    // An empty text hides the line; the coroutines pass one after a success to take away the
    // previous refusal.
    failure_->setText(text);
    failure_->setVisible(!text.isEmpty());
}

// Replaces the whole list or leaves it alone. Anything unexpected returns before rules_.set, so a
// half-read list is never shown.
void PortForwardPage::refreshTunnelConfig() {
    try {
        const QString text = instance_.platformFFI().ffiBind().mainGetPeerSync(args_.id);
        const nlohmann::json record = parseJsonInputOrDiscard(text.toStdString());
        if (!record.is_object()) return;
        const auto it = record.find("port_forwards");
        if (it == record.end() || !it->is_array()) return;
        std::vector<PortForward> next;
        for (const auto &item : *it) {
            // An entry is an array of local port, host and remote port, such as [8080,
            // "localhost", 80]; further elements are ignored. One entry of another shape drops the
            // whole read, not just itself.
            if (!item.is_array() || item.size() < 3 || !item[0].is_number_integer() || !item[1].is_string() ||
                !item[2].is_number_integer())
                return;
            next.push_back(
                {item[0].get<int>(), QString::fromStdString(item[1].get<std::string>()), item[2].get<int>()});
        }
        // Runs the subscription made in the constructor, which redraws the rows; callers need no
        // showRules of their own.
        rules_.set(std::move(next));
    } catch (const std::exception &e) {
        log(QStringLiteral("[PortForwardPage] Failed to read the rules: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> PortForwardPage::addRule() {
    bool localOk = false, remoteOk = false;
    const int localPort = localPort_->text().toInt(&localOk);
    const int remotePort = remotePort_->text().toInt(&remoteOk);
    // An empty port field fails toInt and ends here without a message, leaving the fields as
    // typed.
    if (!localOk || !remoteOk) co_return;
    const QString hostText = remoteHost_->text();
    // Blanks alone are turned away, while a field left empty means localhost, as its placeholder
    // says. Blanks around a name are cut: " srv " becomes "srv".
    if (!hostText.isEmpty() && hostText.trimmed().isEmpty()) co_return;
    const QString host = hostText.isEmpty() ? QStringLiteral("localhost") : hostText.trimmed();
    // The page may be deleted while the call is awaited, so self is tested after the await before
    // any member is touched.
    QPointer<PortForwardPage> self(this);
    VelmoraImpl &core = instance_.platformFFI().ffiBind();
    const QUuid sid = ffi_->sessionId();
    try {
        auto call = core.sessionAddPortForward(sid, localPort, host, remotePort);
        co_await call;
    } catch (const CoreCallError &e) {
        // The fields keep their text after a refusal, so the user can correct it and try again.
        if (self) self->showFailure(e.message());
        co_return;
    }
    if (!self) co_return;
    showFailure(QString());
    localPort_->clear();
    remoteHost_->clear();
    remotePort_->clear();
    // The new row comes from the stored record rather than from the typed values, so the table
    // shows what the core has kept.
    refreshTunnelConfig();
}

// The local port alone tells the core which rule is meant. As in addRule, the page may be gone
// after the await, and the table changes through the refresh, so a refused removal leaves the row
// in place.
QCoro::Task<void> PortForwardPage::removeRule(int localPort) {
    QPointer<PortForwardPage> self(this);
    VelmoraImpl &core = instance_.platformFFI().ffiBind();
    try {
        auto call = core.sessionRemovePortForward(ffi_->sessionId(), localPort);
        co_await call;
    } catch (const CoreCallError &e) {
        if (self) self->showFailure(e.message());
        co_return;
    }
    if (!self) co_return;
    showFailure(QString());
    refreshTunnelConfig();
}

QCoro::Task<void> PortForwardPage::newRdp() {
    QPointer<PortForwardPage> self(this);
    VelmoraImpl &core = instance_.platformFFI().ffiBind();
    try {
        auto call = core.sessionNewRdp(ffi_->sessionId());
        co_await call;
    } catch (const CoreCallError &e) {
        if (self) self->showFailure(e.message());
        co_return;
    }
    // No refresh follows, because this variant lists no rules; a success just clears the last
    // refusal.
    if (self) self->showFailure(QString());
}

} // namespace velmora
