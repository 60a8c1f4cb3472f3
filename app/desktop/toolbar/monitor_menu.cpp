/*
 * Lets the user switch between the peer's displays from the toolbar, through a list of monitor
 * buttons, a submenu holding that list, or single buttons that step to the next display. Each of
 * these widgets is a slot that installs a builder and builds again when the text key of the state
 * it depends on changes. A builder returns null when its button should not show, for instance with
 * fewer than two displays or when privacy mode forbids switching. Presses end in openDisplay,
 * which picks a separate window or the current tab. The current display comes from state shared
 * per peer, so a switch made elsewhere also reaches these buttons.
 */
#include "desktop/toolbar/monitor_menu.h"

#include "common/option_helpers.h"
#include "common/shared_state.h"
#include "desktop/toolbar/privacy_entries.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/window_services.h"

#include <QBoxLayout>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace velmora::toolbar {

namespace {

constexpr double kMiniatureHeight = 32;
const char *const kMainSwitchKey = "allow-monitor-switch-main-toolbar";
const char *const kMinSwitchKey = "allow-monitor-switch-min-toolbar";

VelmoraImpl &coreOf(FFI &ffi) { return ffi.instance().core(); }

const PeerInfo &peerInfoOf(FFI &ffi) { return ffi.ffiModel().pi; }

// The current display as the tab shows it; the peer information's when the
// page registered no shared state.
int currentDisplayOf(FFI &ffi, const QString &peerId) {
    RegistryTags tags(ffi.instance().registry());
    if (auto *s = tags.lookup<CurrentDisplayState::Observable>(CurrentDisplayState::tag(peerId))) return (*s)();
    return peerInfoOf(ffi).currentDisplay;
}

// Reads the option afresh on each call; stateKey and the builders both go through here, so they
// judge the same value.
bool localSwitchOption(FFI &ffi, const char *key) {
    return mainGetLocalBoolOptionSync(ffi.instance(), QString::fromLatin1(key));
}

// The peer's support is tested first, so a stored "Y" has no effect on a peer without it. An
// option that was never stored compares unequal to "Y" and counts as off.
bool displaysAsIndividualWindows(FFI &ffi) {
    return peerInfoOf(ffi).isSupportMultiUiSession &&
           coreOf(ffi).sessionGetDisplaysAsIndividualWindows(ffi.sessionId()) ==
               std::optional<QString>(QStringLiteral("Y"));
}

// Shows the display: in a window of its own when the user asked for that,
// else in this tab.
void openDisplay(FFI &ffi, int display, bool updateCursorPos) {
    const PeerInfo &pi = peerInfoOf(ffi);
    if (displaysAsIndividualWindows(ffi)) {
        const int count = int(pi.displays.size());
        // Besides the real indexes, -1 passes as well. With 3 displays the accepted range is -1 to
        // 2; a display that has vanished since the button was built is logged and dropped.
        if (display < -1 || display >= count) {
            qWarning().noquote() << QStringLiteral("Display %1 is not among the %2 displays of %3; not opened")
                                        .arg(display)
                                        .arg(count)
                                        .arg(ffi.peerId());
            return;
        }
        ffi.instance().windowServices().openMonitorInNewTabOrWindow(display, ffi.peerId(), count);
        return;
    }
    openMonitorInTheSameTab(display, ffi, pi, {.updateCursorPos = updateCursorPos});
}

// An icon with a short text on it, centred, lifted by lift (a share of the
// icon's size) above the middle.
QPixmap labelledIcon(const QString &svg, const QColor &svgColour, int size, const QString &text,
                     const QColor &textColour, int fontPx, double lift, qreal dpr) {
    QPixmap pm = toolbarIcon(svg, {}, svgColour, size, dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = p.font();
    f.setPixelSize(fontPx);
    f.setBold(true);
    p.setFont(f);
    p.setPen(textColour);
    // The rectangle is moved up as a whole, so the text stays centred horizontally. With size 32
    // and a lift of 2/24 it sits about 2.7 logical pixels above the middle.
    p.drawText(QRectF(0, -lift * size, size, size), Qt::AlignCenter, text);
    return pm;
}

// Turns a face to suit a bar on a vertical edge: 270 degrees on the right, 90 on the other one. On
// a horizontal edge the pixmap is returned unchanged.
QPixmap turnedFor(const QPixmap &pm, ToolbarEdge edge) {
    if (isHorizontalEdge(edge)) return pm;
    const qreal dpr = pm.devicePixelRatio();
    QPixmap out = pm.transformed(QTransform().rotate(edge == ToolbarEdge::right ? 270 : 90));
    // The ratio is set again so that the turned pixmap keeps its logical size, which
    // miniatureFaceSize and the painting rely on.
    out.setDevicePixelRatio(dpr);
    return out;
}

// The screen picture's body sits above the stand: its number is centred
// on the body, and the switcher's label likewise.
constexpr double kScreenLift = 2.0 / 24;

// A face of the bar's blue or grey box holding a miniature at its own size.
QSize miniatureFaceSize(const QPixmap &miniature) {
    const QSizeF s = miniature.deviceIndependentSize();
    // The extra 4 and 12 are the margins that paintMiniatureFace takes off again, 2 at each side
    // and 6 above and below. A miniature of 93.3 by 32 gives a face of 98 by 44 with a coloured
    // box of 94 by 32.
    return {int(std::ceil(s.width())) + 4, int(std::ceil(s.height())) + 12};
}

// Shared by both miniature buttons, so that they differ only in the fill they pass. The size must
// come from miniatureFaceSize, or the box no longer fits the picture.
void paintMiniatureFace(QWidget &w, const QPixmap &miniature, const QColor &fill) {
    QPainter p(&w);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(w.rect()).adjusted(2, 6, -2, -6);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    p.fillPath(shape, fill);
    // Centring needs the logical size: with a pixel ratio of 2 the raw pixel size would shift the
    // picture up and to the left.
    const QSizeF s = miniature.deviceIndependentSize();
    p.drawPixmap(QPointF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2), miniature);
}

// The submenu button, whose face is the miniature of all displays.
class MonitorsSubmenuButton : public IconSubmenuButton {
public:
    // The icon options stay empty because paintEvent draws the whole face itself. miniature_ is
    // already set when the body runs, which sizeHint needs. The picture is fixed for the button's
    // life; a changed layout arrives as a new button through the slot's rebuild.
    MonitorsSubmenuButton(FFI &ffi, ToolbarMenu::Builder entries, QPixmap miniature, QString tooltip)
        : IconSubmenuButton(&ffi, std::move(entries),
                            IconSubmenuButtonOptions{{}, {}, 32, std::nullopt, std::nullopt, std::move(tooltip)}),
          miniature_(std::move(miniature)) {
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override { return miniatureFaceSize(miniature_); }

protected:
    void paintEvent(QPaintEvent *) override {
        paintMiniatureFace(*this, miniature_, hovered() ? ToolbarTheme::hoverBlue() : ToolbarTheme::blue());
    }

private:
    QPixmap miniature_;
};

// The "all displays" button: the miniature with the current display in blue.
class AllMonitorsButton : public IconMenuButton {
public:
    AllMonitorsButton(IconMenuButtonOptions options, QPixmap miniature)
        : IconMenuButton(std::move(options)), miniature_(std::move(miniature)) {
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override { return miniatureFaceSize(miniature_); }

protected:
    void paintEvent(QPaintEvent *) override {
        // The colours come from the options, so buildMonitorButton decides whether this button
        // looks current, as it does for the numbered ones.
        paintMiniatureFace(*this, miniature_, hovered() ? options().hoverColor : options().color);
    }

private:
    QPixmap miniature_;
};

} // namespace

// ---------------------------------------------------------------- miniature

MonitorsMiniature monitorsMiniatureLayout(const std::vector<Display> &displays, const std::optional<QRectF> &bounds) {
    MonitorsMiniature out;
    if (!bounds || displays.empty() || bounds->height() <= 0) return out;
    const double s = kMiniatureHeight / bounds->height() * 0.75;
    const double m = (kMiniatureHeight - bounds->height() * s) / 2;
    for (size_t i = 0; i < displays.size(); ++i) {
        const Display &d = displays[i];
        // A scale above 1 divides the size, so 3840 pixels at scale 2 count as 1920. The position
        // is used undivided, and a scale of 1 or less changes nothing.
        const double f = d.scale > 1 ? d.scale : 1.0;
        const double w = std::trunc(d.width / f), h = std::trunc(d.height / f);
        // Subtracting the bounds' origin keeps displays left of or above the main one, whose
        // coordinates are negative, inside the picture.
        out.boxes.push_back(
            {int(i), QRectF((d.x - bounds->left()) * s + m, (d.y - bounds->top()) * s + m, w * s, h * s)});
    }
    out.size = QSizeF(bounds->width() * s + 2 * m, bounds->height() * s + 2 * m);
    return out;
}

// Draws the layout with one numbered box per display and reports its logical width through width.
// Without boxes the result is a null pixmap. A current value that matches no index simply leaves
// every box white.
QPixmap monitorsMiniature(FFI &ffi, int current, const QColor &currentFill, double &width, qreal dpr) {
    const FfiModel &model = ffi.ffiModel();
    const MonitorsMiniature layout = monitorsMiniatureLayout(model.pi.displays, model.globalDisplaysRect());
    width = layout.size.width();
    if (layout.boxes.empty()) return {};
    // The pixel size is rounded up so that the last fraction of the picture is not cut off;
    // setting the ratio afterwards lets the painting below use logical coordinates.
    QPixmap pm(QSize(int(std::ceil(layout.size.width() * dpr)), int(std::ceil(layout.size.height() * dpr))));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const auto &box : layout.boxes) {
        const bool isCurrent = box.index == current;
        p.setPen(QPen(Qt::gray, 1));
        p.setBrush(isCurrent ? currentFill : QColor(Qt::white));
        p.drawRect(box.rect);
        QFont f = p.font();
        f.setBold(true);
        // The number takes 65 percent of the box's shorter side: 24 gives 15 pixels. The lower
        // bound of 1 is needed because a font's pixel size must be positive, and a tiny display
        // could otherwise round to 0.
        f.setPixelSize(std::max(1, int(0.65 * std::min(box.rect.width(), box.rect.height()))));
        p.setFont(f);
        p.setPen(isCurrent ? QColor(Qt::white) : ToolbarTheme::inactiveColor());
        p.drawText(box.rect, Qt::AlignCenter, QString::number(box.index + 1));
    }
    return pm;
}

// An absent or empty privacy state means privacy mode is off, and switching is allowed. Otherwise
// the decision depends on the peer and on the privacy implementation named by the state.
bool displaySwitchAllowed(FFI &ffi, const QString &peerId) {
    RegistryTags tags(ffi.instance().registry());
    auto *privacy = tags.lookup<PrivacyModeState::Observable>(PrivacyModeState::tag(peerId));
    const QString on = privacy ? (*privacy)() : QString();
    return on.isEmpty() || allowDisplaySwitchInPrivacyMode(ffi, peerInfoOf(ffi), on);
}

// ---------------------------------------------------------------- cycle

MonitorCycle::MonitorCycle(QString peerId, FFI &ffi) : peerId_(std::move(peerId)), ffi_(&ffi) {}

int MonitorCycle::total() const { return ffi_ ? int(peerInfoOf(*ffi_).displays.size()) : 0; }

int MonitorCycle::current() const { return ffi_ ? currentDisplayOf(*ffi_, peerId_) : 0; }

// False as well once the session is gone, since total() is then 0. This covers a current value
// that stands for no single display.
bool MonitorCycle::inRange() const { return current() >= 0 && current() < total(); }

QString MonitorCycle::label() const { return inRange() ? QString::number(current() + 1) : QStringLiteral("*"); }

QString MonitorCycle::tooltip() const {
    if (!ffi_) return {};
    return entryText(*ffi_, QStringLiteral("Switch display")) + QStringLiteral(" (") + label() + QLatin1Char('/') +
           QString::number(total()) + QLatin1Char(')');
}

void MonitorCycle::next() {
    if (!ffi_ || total() <= 1) return;
    // Wraps round at the end: with 3 displays, index 1 leads to 2 and index 2 to 0. An
    // out-of-range current counts as -1, so the step starts at the first display.
    const int n = ((inRange() ? current() : -1) + 1) % total();
    openDisplay(*ffi_, n, false);
}

// ---------------------------------------------------------------- slot

MonitorSlot::MonitorSlot(QString peerId, FFI &ffi) : peerId_(std::move(peerId)), ffi_(&ffi) {
    RegistryTags tags(ffi.instance().registry());
    if (auto *s = tags.lookup<CurrentDisplayState::Observable>(CurrentDisplayState::tag(peerId_)))
        s->subscribe(this, [this](const int &) { rebuildIfChanged(); });
    if (auto *s = tags.lookup<PrivacyModeState::Observable>(PrivacyModeState::tag(peerId_)))
        s->subscribe(this, [this](const QString &) { rebuildIfChanged(); });
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] { rebuildIfChanged(); });
}

// Called by the derived constructors once their members are set, as the builder uses them. The key
// is stored before the builder is installed, so later notifications are compared with the state it
// was built for.
void MonitorSlot::start(std::function<QWidget *()> build) {
    builtFor_ = stateKey();
    setBuilder(std::move(build));
}

// Joins the values the builders depend on into one text, so that a comparison of strings replaces
// one of many fields. Two displays with the first one current begin like
// "0,0,1920,1080,1;1920,0,1920,1080,1;0;". A builder that comes to read a further value needs it
// added here, or its widget will not follow that value.
QString MonitorSlot::stateKey() const {
    if (!ffi_) return {};
    FFI &ffi = *ffi_;
    const PeerInfo &pi = peerInfoOf(ffi);
    QStringList parts;
    for (const Display &d : pi.displays)
        parts << QStringLiteral("%1,%2,%3,%4,%5").arg(d.x).arg(d.y).arg(d.width).arg(d.height).arg(d.scale);
    parts << QString::number(currentDisplayOf(ffi, peerId_)) << QString::number(displaySwitchAllowed(ffi, peerId_))
          << QString::number(pi.isSupportMultiUiSession) << QString::number(localSwitchOption(ffi, kMainSwitchKey))
          << QString::number(localSwitchOption(ffi, kMinSwitchKey))
          << coreOf(ffi).mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar"));
    return parts.join(QLatin1Char(';'));
}

void MonitorSlot::rebuildIfChanged() {
    const QString key = stateKey();
    // The model's signal does not say what changed, so this test keeps unrelated changes from
    // causing a rebuild.
    if (key == builtFor_) return;
    // Stored before the rebuild, so a notification raised while building finds the new key and
    // does not build a second time.
    builtFor_ = key;
    rebuild();
}

// ---------------------------------------------------------------- menu

MonitorMenu::MonitorMenu(QString peerId, FFI &ffi, ToolbarEdge edge, QWidget *parent)
    : MonitorSlot(std::move(peerId), ffi), edge_(edge) {
    setParent(parent);
    setObjectName(QStringLiteral("monitorMenu"));
    start([this] { return build(); });
}

bool MonitorMenu::showMonitorsToolbar() const {
    return ffi() &&
           coreOf(*ffi()).mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y");
}

bool MonitorMenu::supportIndividualWindows() const { return ffi() && peerInfoOf(*ffi()).isSupportMultiUiSession; }

// Chooses between nothing, the list placed directly on the bar, and a button that opens the list
// as a submenu. Only the two forms on the bar are turned to fit its edge.
QWidget *MonitorMenu::build() {
    if (!ffi()) return nullptr;
    FFI &ffi = *this->ffi();
    if (peerInfoOf(ffi).displays.size() < 2 || !displaySwitchAllowed(ffi, peerId())) return nullptr;
    if (showMonitorsToolbar()) return buildMonitorList(true);
    double width = 0;
    const int current = currentDisplayOf(ffi, peerId());
    const QPixmap miniature = turnedFor(monitorsMiniature(ffi, current, QColor(0, 0, 0, 0x99), width), edge_);
    QPointer<MonitorMenu> self(this);
    auto *button = new MonitorsSubmenuButton(
        ffi,
        [self] {
            QList<QWidget *> out;
            if (self) out = self->submenuEntries();
            return out;
        },
        miniature, entryText(ffi, QStringLiteral("Select Monitor")));
    button->setObjectName(QStringLiteral("monitorSubmenu"));
    return button;
}

QList<QWidget *> MonitorMenu::submenuEntries() {
    QList<QWidget *> out;
    if (!ffi()) return out;
    out << buildMonitorList(false);
    if (supportIndividualWindows()) out << new MenuDivider << chooseDisplayBehavior();
    return out;
}

// The stored value is the one displaysAsIndividualWindows reads on each press, so the choice
// applies to later switches without rebuilding the monitor list.
QWidget *MonitorMenu::chooseDisplayBehavior() {
    FFI &ffi = *this->ffi();
    const bool on = coreOf(ffi).sessionGetDisplaysAsIndividualWindows(ffi.sessionId()) ==
                    std::optional<QString>(QStringLiteral("Y"));
    QPointer<FFI> weak(&ffi);
    auto *item = new CkbMenuButton(
        on,
        [weak](bool value) {
            if (!weak) return;
            // The store runs detached from the click, and a failure is reported with this prefix;
            // the handler does not wait for the result.
            runDetached(coreOf(*weak).sessionSetDisplaysAsIndividualWindows(
                            weak->sessionId(), value ? QStringLiteral("Y") : QStringLiteral("N")),
                        QStringLiteral("Failed to store how displays open: "));
        },
        menuText(entryText(ffi, QStringLiteral("Show displays as individual windows"))), &ffi);
    item->setObjectName(QStringLiteral("displaysAsIndividualWindows"));
    return item;
}

QWidget *MonitorMenu::buildMonitorList(bool onToolbar) {
    FFI &ffi = *this->ffi();
    const PeerInfo &pi = peerInfoOf(ffi);
    // Read once and handed to all the buttons, so that they agree on which display is current.
    const int current = currentDisplayOf(ffi, peerId());
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("monitorList"));
    // Only the list on a vertical bar runs downwards; within the submenu the buttons always stand
    // side by side.
    const bool column = onToolbar && !isHorizontalEdge(edge_);
    auto *row = new QBoxLayout(column ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, list);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const int n = int(pi.displays.size());
    for (int i = 0; i < n; ++i) row->addWidget(buildMonitorButton(i, current, onToolbar));
    // The button for all displays comes last and needs a peer that supports several sessions at
    // once.
    if (pi.isSupportMultiUiSession && n > 1) row->addWidget(buildMonitorButton(kAllDisplayValue, current, onToolbar));
    return list;
}

// Makes one button for a display index or for kAllDisplayValue. Numbered ones carry a screen icon
// with the index plus one, while the button for all displays gets no icon and paints the miniature
// instead. Tooltips are set only in the submenu.
QWidget *MonitorMenu::buildMonitorButton(int display, int current, bool onToolbar) {
    FFI &ffi = *this->ffi();
    const bool isCurrent = display == current;
    IconMenuButtonOptions o;
    if (display != kAllDisplayValue) {
        const QPixmap face =
            labelledIcon(QStringLiteral(":/assets/screen.svg"), Qt::white, 32, QString::number(display + 1),
                         isCurrent ? ToolbarTheme::blue() : ToolbarTheme::inactiveColor(), 12, kScreenLift, 2.0);
        o.icon = QIcon(onToolbar ? turnedFor(face, edge_) : face);
    }
    if (!onToolbar)
        o.tooltip =
            display == kAllDisplayValue
                ? entryText(ffi, QStringLiteral("All monitors"))
                : entryText(ffi, QStringLiteral("#{") + QString::number(display + 1) + QStringLiteral("} monitor"));
    o.color = isCurrent ? ToolbarTheme::blue() : ToolbarTheme::inactiveColor();
    o.hoverColor = isCurrent ? ToolbarTheme::hoverBlue() : ToolbarTheme::hoverInactiveColor();
    QPointer<MonitorMenu> self(this);
    o.onPressed = [self, display, onToolbar] {
        if (self) self->onPressed(display, onToolbar);
    };
    IconMenuButton *button = nullptr;
    if (display == kAllDisplayValue) {
        double width = 0;
        const QPixmap all = monitorsMiniature(ffi, current, ToolbarTheme::blue(), width);
        button = new AllMonitorsButton(std::move(o), onToolbar ? turnedFor(all, edge_) : all);
    } else {
        button = new IconMenuButton(std::move(o));
    }
    button->setObjectName(display == kAllDisplayValue ? QStringLiteral("monitor:all")
                                                      : QStringLiteral("monitor:") + QString::number(display));
    return button;
}

void MonitorMenu::onPressed(int display, bool onToolbar) {
    if (!ffi()) return;
    FFI &ffi = *this->ffi();
    if (!onToolbar) {
        // In the submenu the menus are closed before the comparison below, so pressing the display
        // already shown still closes them. Here current() is the widget the slot has built, not a
        // display; the cast fails harmlessly if that is not a submenu button.
        menuDismissCallback(&ffi);
        if (auto *button = qobject_cast<IconSubmenuButton *>(current()); button && button->openMenu())
            button->openMenu()->closeAll();
    }
    // Compared with the state at the time of the press, not with the value the button was drawn
    // with.
    if (display == currentDisplayOf(ffi, peerId())) return;
    // The cursor position is updated only for a choice made in the submenu; a press on the bar
    // passes false, as MonitorCycle::next does.
    openDisplay(ffi, display, !onToolbar);
}

// ---------------------------------------------------------------- switch buttons

MainMonitorSwitchButton::MainMonitorSwitchButton(QString peerId, FFI &ffi, QWidget *parent)
    : MonitorSlot(std::move(peerId), ffi) {
    setParent(parent);
    setObjectName(QStringLiteral("mainMonitorSwitch"));
    // The builder outlives the constructor's ffi parameter, so it fetches the session through
    // this->ffi() on each run and gives up when that is gone.
    start([this]() -> QWidget * {
        if (!this->ffi()) return nullptr;
        FFI &ffi = *this->ffi();
        const MonitorCycle cycle(this->peerId(), ffi);
        if (cycle.total() < 2 || !localSwitchOption(ffi, kMainSwitchKey) || !displaySwitchAllowed(ffi, this->peerId()))
            return nullptr;
        IconMenuButtonOptions o;
        o.icon = QIcon(labelledIcon(QStringLiteral(":/assets/display_switcher.svg"), Qt::white, 32, cycle.label(),
                                    ToolbarTheme::blue(), 11, kScreenLift, 2.0));
        o.tooltip = cycle.tooltip();
        o.color = ToolbarTheme::blue();
        o.hoverColor = ToolbarTheme::hoverBlue();
        QPointer<FFI> weak(&ffi);
        // Holds the peer's id and a guarded session rather than the cycle used for the face. A
        // fresh MonitorCycle reads the current display at the press, so repeated presses step on
        // from wherever the session is.
        o.onPressed = [weak, id = this->peerId()] {
            if (weak) MonitorCycle(id, *weak).next();
        };
        auto *button = new IconMenuButton(std::move(o));
        button->setObjectName(QStringLiteral("mainMonitorSwitchButton"));
        return button;
    });
}

MinimizedMonitorSwitchButton::MinimizedMonitorSwitchButton(QString peerId, FFI &ffi, QWidget *parent)
    : MonitorSlot(std::move(peerId), ffi) {
    setParent(parent);
    start([this]() -> QWidget * {
        if (!this->ffi()) return nullptr;
        FFI &ffi = *this->ffi();
        const MonitorCycle cycle(this->peerId(), ffi);
        // Needs both options: switching off the one for the main toolbar hides this button too,
        // whatever its own option says.
        if (!localSwitchOption(ffi, kMainSwitchKey) || !localSwitchOption(ffi, kMinSwitchKey) || cycle.total() <= 1 ||
            !displaySwitchAllowed(ffi, this->peerId()))
            return nullptr;
        // The colours are the reverse of the main button's, a blue icon with a white label, and
        // the 9 pixel text suits the handle's size.
        const QPixmap face = labelledIcon(QStringLiteral(":/assets/display_switcher.svg"), ToolbarTheme::blue(),
                                          HandleButton::kSize, cycle.label(), Qt::white, 9, kScreenLift, 2.0);
        QPointer<FFI> weak(&ffi);
        auto *button = new HandleButton([weak, id = this->peerId()] {
            if (weak) MonitorCycle(id, *weak).next();
        });
        button->setObjectName(QStringLiteral("minimizedMonitorSwitch"));
        button->setFace(face, cycle.tooltip());
        return button;
    });
}

} // namespace velmora::toolbar
