/*
 * Draws and drives the controls of the toolbar: buttons that hold a labelled face or paint a plain
 * icon box, popup menus, their entry rows, and slots that swap their one child. Menu entries come
 * from a builder function that is run again on each rebuild, after which the menu measures them
 * and, if visible, places itself anew. Plain buttons and rows note a press and act on the release,
 * while a bar button with a menu opens it on the press and a nested one opens on hover. A row that
 * acts usually first closes the whole chain of menus, found through the parent widgets, and then
 * runs its callback. Since a callback can remove the widget it came from, callbacks are copied
 * before use and replaced widgets go through deleteLater().
 */
#include "desktop/toolbar/remote_toolbar_buttons.h"

#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "desktop/toolbar/orvo_toolbar_style.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/input_model.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/translucent_popup.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace velmora::toolbar {

namespace {

constexpr int kFaceRadius = 8;
constexpr int kEntryHeight = 32;
constexpr int kEntryMinWidth = 64;
// Room left of the entry for the check box or radio circle. MenuButton and SubmenuButton replace
// this margin with 12.
constexpr int kLeadingWidth = 28;

// Runs a widget's action after copying it: the action may delete the widget.
void runAction(const std::function<void()> &action) {
    auto copy = action;
    if (copy) copy();
}

} // namespace

// Gives a pixmap of size by size logical pixels. A non-null icon wins and keeps its own colours;
// otherwise the SVG serves as a stencil filled with colour. A 32 pixel icon at a ratio of 1.5 is
// drawn on 48 by 48 device pixels and still measures 32 in layout units. An SVG that can't be
// loaded gives a fully transparent pixmap.
QPixmap toolbarIcon(const QString &svgPath, const QIcon &icon, const QColor &colour, int size, qreal dpr) {
    // Rounded up so that a fractional scale does not cut the last row: 18 at 1.25 is 22.5 and
    // becomes 23.
    const int px = int(std::ceil(size * dpr));
    if (!icon.isNull()) {
        QPixmap pm = icon.pixmap(QSize(size, size), dpr);
        pm.setDevicePixelRatio(dpr);
        return pm;
    }
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tinting below relies on the alpha being zero
    // wherever the SVG draws nothing.
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted to a pixmap.
        QSvgRenderer renderer(svgPath);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        if (renderer.isValid()) renderer.render(&p, QRectF(0, 0, px, px));
        // SourceIn keeps the alpha already drawn and takes only the colour from the fill, so the
        // antialiased edges survive the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), colour);
    }
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

// Stores the pointer as the input model's last position. A menu is a window of its own, so its
// local coordinates would not fit; the global position is mapped into the session window instead.
// Without a session or a window nothing is stored.
void trackMenuPointer(FFI *ffi, const QPoint &globalPos) {
    if (!ffi || !ffi->instance().hasWindow()) return;
    ffi->inputModel().lastPointerPos = QPointF(ffi->instance().window().mapFromGlobal(globalPos));
}

// Runs from dismissMenus() before the menus close, and so before the entry's action. A null
// session is accepted.
void menuDismissCallback(FFI *ffi) {
    if (ffi) ffi->inputModel().refreshMousePos();
}

// ---------------------------------------------------------------- icon buttons

ToolbarFaceButton::ToolbarFaceButton(const QString &tooltip, QSize plainSize, QWidget *parent)
    : QWidget(parent), plainSize_(plainSize) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
}

// With a label the button gets a child face that does the drawing; without one face_ stays null,
// the colour and danger arguments have no effect, and the subclass paints through
// paintPlainFace(). The builder reads the pixel ratio when it is called, so icons made later suit
// the screen the button is on by then.
void ToolbarFaceButton::makeFace(const QString &svg, const QIcon &icon, const std::optional<QString> &label,
                                 std::optional<QColor> activeColor, bool danger) {
    if (label) {
        auto builder = [this, svg, icon](const QColor &c, int size) {
            return toolbarIcon(svg, icon, c, size, devicePixelRatioF());
        };
        face_ = new OrvoToolbarFace(builder, label, activeColor, danger, this);
        face_->installEventFilter(this);
    }
    layoutFace();
}

// The face plus 2 pixels left and right and 4 above and below, matching the offset in
// layoutFace(): a face of 60 by 32 gives a button of 64 by 40.
QSize ToolbarFaceButton::sizeHint() const {
    if (face_) return face_->size() + QSize(4, 8);
    return plainSize_;
}

void ToolbarFaceButton::layoutFace() {
    if (face_) face_->move(2, 4);
    setFixedSize(sizeHint());
}

// The face can change width with its labels, so the fixed size of the button has to be set again
// afterwards.
void ToolbarFaceButton::syncLabels() {
    if (!face_) return;
    face_->syncLabels();
    layoutFace();
}

// Tells a paintEvent() whether the child face does the drawing. It also catches up with a face
// that changed size by itself; the comparison keeps a paint from setting the same size over and
// over.
bool ToolbarFaceButton::followFace() {
    if (!face_) return false;
    if (size() != sizeHint()) layoutFace();
    return true;
}

// The icon is drawn at 32 pixels and centred: in a box 40 wide starting at x 2 the centre is 22,
// so the icon starts at 6.
void ToolbarFaceButton::paintPlainFace(const QRectF &box, const QColor &fill, const QString &svg, const QIcon &icon) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, kFaceRadius, kFaceRadius);
    p.fillPath(shape, fill);
    const QPixmap pm = toolbarIcon(svg, icon, Qt::white, 32, devicePixelRatioF());
    const QSizeF s = pm.deviceIndependentSize();
    p.drawPixmap(QPointF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2), pm);
}

bool ToolbarFaceButton::event(QEvent *e) {
    // Buttons are built before they are put into the bar, so the labels are brought up to date
    // once the parent changes.
    if (e->type() == QEvent::ParentChange) syncLabels();
    return QWidget::event(e);
}

void ToolbarFaceButton::setHovered(bool on) {
    // Enter and leave can repeat a state already set; returning here saves the repaint.
    if (hovered_ == on) return;
    hovered_ = on;
    if (face_) face_->setHovered(on);
    update();
}

void ToolbarFaceButton::enterEvent(QEnterEvent *) { setHovered(true); }
void ToolbarFaceButton::leaveEvent(QEvent *) { setHovered(false); }

// The base class is initialised before options_, so it still reads the tooltip and sizes from
// options before the move empties it. A width of 32 with a horizontal margin of 2 gives a button
// 36 wide.
IconMenuButton::IconMenuButton(IconMenuButtonOptions options, QWidget *parent)
    : ToolbarFaceButton(options.tooltip, {options.width + 2 * options.hMargin, 32 + 2 * options.vMargin}, parent),
      options_(std::move(options)) {
    // The face receives the colour only while the button is active.
    makeFace(options_.svg, options_.icon, options_.label,
             options_.active ? std::optional<QColor>(options_.color) : std::nullopt, options_.danger);
}

void IconMenuButton::mousePressEvent(QMouseEvent *e) { click_.press(e); }

void IconMenuButton::mouseReleaseEvent(QMouseEvent *e) {
    // Must stay the last step: the action may delete this button, so no member can be used after
    // it.
    if (click_.release(*this, e)) runAction(options_.onPressed);
}

void IconMenuButton::paintEvent(QPaintEvent *) {
    if (followFace()) return;
    paintPlainFace(QRectF(options_.hMargin, options_.vMargin, options_.width, 32),
                   hovered() ? options_.hoverColor : options_.color, options_.svg, options_.icon);
}

// ---------------------------------------------------------------- menus

ToolbarMenu::ToolbarMenu(QWidget *anchor, Builder builder, MenuStyle style, ToolbarMenu *parentMenu)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), anchor_(anchor),
      builder_(std::move(builder)), style_(style), parentMenu_(parentMenu) {
    // close() ends the menu for good: the event loop deletes it afterwards, and the next opening
    // builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    // Leaves the corners outside the rounded path see-through; the background itself comes from
    // paintEvent().
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true); // moves outside it, over the menus it came from
    keepRoundedCorners(this, style_.borderRadius);
    // The padding stays put around the entries while they scroll.
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(style_.padding);
    frame->setSpacing(0);
    frame->setSizeConstraint(QLayout::SetNoConstraint); // open() sizes the menu
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false); // the menu paints its own face
    // Entries that fill in later (values read from the core) grow the menu.
    content_->installEventFilter(this);
    frame->addWidget(scroll_);
    // The menu is not visible yet, so this only fills it and sets its size; the position is worked
    // out in open().
    rebuild();
}

// Covers a menu deleted without a hide event having reported it. The flag shared with hideEvent()
// keeps closed() to a single emission.
ToolbarMenu::~ToolbarMenu() {
    if (!closedSent_) {
        closedSent_ = true;
        emit closed();
    }
}

// Climbs the parents and returns the innermost menu around w, or null when there is none. A nested
// menu is a child of the row that opened it, so the climb from its entries stops at the nested
// menu and not at the outer one.
ToolbarMenu *ToolbarMenu::of(const QWidget *w) {
    for (; w; w = w->parentWidget())
        if (auto *m = qobject_cast<ToolbarMenu *>(const_cast<QWidget *>(w))) return m;
    return nullptr;
}

void ToolbarMenu::rebuild() {
    // The old entries go later: one of them may be running the action that
    // asked for this rebuild.
    for (QWidget *e : entries_) {
        // Taken out of the layout at once, although deletion waits, so that the size measured
        // below counts only the new entries.
        column_->removeWidget(e);
        e->hide();
        e->deleteLater();
    }
    entries_ = builder_ ? builder_() : QList<QWidget *>{};
    for (QWidget *e : entries_) {
        // A builder may return null for an entry it does not offer. Nulls are skipped here and
        // dropped from the list below, because the next rebuild uses each stored pointer without a
        // check.
        if (!e) continue;
        e->setParent(content_);
        column_->addWidget(e);
        // setParent() hides a widget, and a hidden entry would add nothing to the size hint of the
        // column.
        e->show();
    }
    entries_.removeAll(nullptr);
    // A visible menu is placed again, since its new size may no longer fit where it stands.
    if (isVisible()) open();
    else resize(fullSize());
}

// The size the menu wants with no entry scrolled away. The maximum is applied after the minimum
// and wins if they conflict. With an inner size of 180 by 96, padding of 8 on each side and a
// minimum width of 220, the width goes from 196 to 220 and the height is 112.
QSize ToolbarMenu::fullSize() const {
    const QMargins pad = style_.padding;
    const QSize inner = content_->sizeHint();
    int width = inner.width() + pad.left() + pad.right();
    if (style_.minWidth) width = std::max(width, *style_.minWidth);
    if (style_.maxWidth) width = std::min(width, *style_.maxWidth);
    const int innerWidth = width - pad.left() - pad.right();
    // Asked for the final inner width, because entries that wrap their text get taller when the
    // maximum narrows them.
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(innerWidth) : inner.height();
    return {width, height + pad.top() + pad.bottom()};
}

// A menu of the bar opens below its anchor, a nested one to the right. It flips to the other side
// only when it does not fit and the other side has room; localMenuPosition() then settles the
// position within area. For an area 1920 wide from x 0 and an anchor at 1700 that is 100 wide, a
// nested menu of 200 would end at 2000, so it starts at 1500 instead.
QRect placeToolbarMenu(const QRect &anchor, const QSize &menu, bool nested, const QRect &area) {
    // The returned size can therefore be smaller than menu, which is how open() learns that the
    // entries must scroll.
    const QSize size = menu.boundedTo(area.size());
    QPoint at = nested ? QPoint(anchor.right() + 1, anchor.top()) : QPoint(anchor.left(), anchor.bottom() + 1);
    if (nested) {
        // QRect::right() is the last column inside, hence the plus one: in an area of 1920, a menu
        // of 200 starting at 1720 just fits.
        const bool fitsRight = at.x() + size.width() <= area.right() + 1;
        if (!fitsRight && anchor.left() - size.width() >= area.left()) at.setX(anchor.left() - size.width());
    } else {
        const bool fitsBelow = at.y() + size.height() <= area.bottom() + 1;
        if (!fitsBelow && anchor.top() - size.height() >= area.top()) at.setY(anchor.top() - size.height());
    }
    return {localMenuPosition(QRect(at, QSize(1, 1)), size, false, area), size};
}

bool ToolbarMenu::eventFilter(QObject *watched, QEvent *e) {
    // Queued, so that the new size is read after the layout pass has finished and the menu is not
    // resized in the middle of it.
    if (watched == content_ && e->type() == QEvent::LayoutRequest && isVisible())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // open() changes the content's minimum height and so causes another layout
                // request. Comparing with the size last placed for ends that cycle.
                if (isVisible() && placedFor_.isValid() && fullSize() != placedFor_) open();
            },
            Qt::QueuedConnection);
    return QWidget::eventFilter(watched, e);
}

// Serves both the first opening and each later placement: the anchor is read again every time, and
// show() is called only if the menu is not visible yet.
void ToolbarMenu::open() {
    const QRect anchor = anchor_ ? QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()) : QRect();
    const QRect area = localMenuArea(anchor);
    const QSize full = fullSize();
    // Keeps the wanted size, not the size finally set. A menu cut to the screen would otherwise
    // differ from fullSize() on every layout request and be placed again each time.
    placedFor_ = full;
    // Entries keep their height and scroll rather than squeeze together.
    content_->setMinimumHeight(full.height() - style_.padding.top() - style_.padding.bottom());
    QRect place = placeToolbarMenu(anchor, full, parentMenu_ != nullptr, area);
    // Cut to the screen: the scroll bar takes its width beside the entries.
    if (place.height() < full.height())
        place = placeToolbarMenu(anchor, full + QSize(scroll_->verticalScrollBar()->sizeHint().width(), 0),
                                 parentMenu_ != nullptr, area);
    setFixedSize(place.size());
    move(place.topLeft());
    if (!isVisible()) show();
}

// Closes this menu first and then the ones it came from, outwards. The parent is read before
// close(), as handlers of closed() may change things, and is watched in case it is deleted
// meanwhile.
void ToolbarMenu::closeAll() {
    QPointer<ToolbarMenu> parent = parentMenu_;
    close();
    if (parent) parent->closeAll();
}

void ToolbarMenu::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A one pixel pen is centred on its path; the half pixel inset puts the border on whole pixels
    // and inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_.borderRadius, style_.borderRadius);
    p.fillPath(path, palette().color(QPalette::Base));
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlpha(40);
    // The climb from a nested menu's anchor passes through the outer menus up to the toolbar, so
    // all levels get the same border. Without a ToolbarLook on the way the faint text colour
    // stays.
    for (const QWidget *w = anchor_; w; w = w->parentWidget()) {
        if (const auto *look = dynamic_cast<const ToolbarLook *>(w)) {
            edge = look->menuBorder();
            break;
        }
    }
    p.setPen(QPen(edge, 1));
    p.drawPath(path);
}

void ToolbarMenu::mouseMoveEvent(QMouseEvent *e) {
    QWidget::mouseMoveEvent(e);
    // An open nested menu holds the pointer, so the menus it came from see
    // no move: it passes a move over one of their other entries on, closing
    // itself first, so that one row is highlighted and one nested menu open.
    if (rect().contains(e->position().toPoint())) return;
    const QPoint global = e->globalPosition().toPoint();
    // Looks outwards for the nearest menu under the pointer. If the pointer is over none of them,
    // everything stays open.
    for (ToolbarMenu *owner = parentMenu_; owner; owner = owner->parentMenu_) {
        if (!owner->isVisible() || !owner->geometry().contains(global)) continue;
        QWidget *under = owner->childAt(owner->mapFromGlobal(global));
        MenuEntryRow *row = nullptr;
        // childAt() may return a part of a row or the empty space between rows, so the climb looks
        // for the row itself and stops at the menu.
        for (QWidget *w = under; w && w != owner && !row; w = w->parentWidget()) row = qobject_cast<MenuEntryRow *>(w);
        // The menus between the owner and the pointer's entry go.
        QList<QPointer<QWidget>> anchors;
        // Collected before closing, while the chain can still be followed. With menu A opening B
        // and B opening C, a move over A collects C's row in B and B's row in A.
        for (ToolbarMenu *m = this; m && m != owner; m = m->parentMenu_) anchors << m->anchor_;
        // Over a gap, or over the very row whose nested menu is open, nothing closes; otherwise a
        // submenu would shut as soon as the pointer went back to its own row.
        if (!row || anchors.contains(QPointer<QWidget>(row))) return;
        for (ToolbarMenu *m = this; m && m != owner;) {
            // Read before close(), so that the walk does not depend on the menu just closed.
            ToolbarMenu *up = m->parentMenu_;
            m->close();
            m = up;
        }
        // Clears the highlight of the rows that had opened the closed menus. A row can be gone
        // together with its menu, hence the check.
        for (const QPointer<QWidget> &anchor : anchors) {
            if (!anchor) continue;
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(anchor, &leave);
        }
        const QPointF local = row->mapFromGlobal(QPointF(global));
        QEnterEvent enter(local, local, QPointF(global));
        // The row reacts as to a real entry: it is highlighted, the pointer is recorded, and a
        // SubmenuButton opens its menu.
        QCoreApplication::sendEvent(row, &enter);
        return;
    }
}

// Also reports menus that Qt closes by itself, such as a popup dismissed by a click outside it.
void ToolbarMenu::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    if (!closedSent_) {
        closedSent_ = true;
        emit closed();
    }
}

// ---------------------------------------------------------------- entries

QWidget *menuText(const QString &text) {
    auto *label = new QLabel(text);
    // Otherwise QLabel could take a text containing tags for rich text and format it instead of
    // showing it as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A null child is allowed and leaves an empty row of the minimum size.
MenuEntryRow::MenuEntryRow(QWidget *child, FFI *ffi, bool enabled, QWidget *parent)
    : QWidget(parent), child_(child), ffi_(ffi), enabled_(enabled) {
    // Moves without a pressed button must arrive too, so that the recorded pointer position keeps
    // up.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setMinimumSize(kEntryMinWidth, kEntryHeight);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(kLeadingWidth, 0, 12, 0);
    row_->setSpacing(8);
    if (child_) {
        // Leaves hover and clicks to the row, wherever on the entry they happen.
        child_->setAttribute(Qt::WA_TransparentForMouseEvents);
        child_->setEnabled(enabled_);
        row_->addWidget(child_, 1);
    }
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

MenuEntryRow::~MenuEntryRow() = default;

// Only the child is disabled as a widget. The row still receives the pointer and keeps recording
// its position, while the highlight and activate() check enabled_.
void MenuEntryRow::setEntryEnabled(bool on) {
    enabled_ = on;
    if (child_) child_->setEnabled(on);
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// With a height of 9 the line is drawn at y 4, leaving 4 pixels above and below.
MenuDivider::MenuDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(9); }

void MenuDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlpha(40);
    p.fillRect(QRect(0, height() / 2, width(), 1), line);
}

FFI *MenuEntryRow::ffi() const { return ffi_; }

void MenuEntryRow::enterEvent(QEnterEvent *e) {
    hovered_ = true;
    trackMenuPointer(ffi_, e->globalPosition().toPoint());
    update();
}

void MenuEntryRow::leaveEvent(QEvent *) {
    hovered_ = false;
    update();
}

void MenuEntryRow::mouseMoveEvent(QMouseEvent *e) { trackMenuPointer(ffi_, e->globalPosition().toPoint()); }

void MenuEntryRow::mousePressEvent(QMouseEvent *e) { click_.press(e); }

void MenuEntryRow::mouseReleaseEvent(QMouseEvent *e) {
    // release() is called first, so that a press on a disabled row is finished as well.
    if (click_.release(*this, e) && enabled_) activate();
}

void MenuEntryRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_ && enabled_) {
        QColor hover = palette().color(QPalette::Highlight);
        hover.setAlpha(28);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 3, 3);
        p.fillPath(path, hover);
    }
    paintLeading(p, QRect(indent_, 0, kLeadingWidth, height()));
}

void MenuEntryRow::setIndent(int pixels) {
    const QMargins m = row_->contentsMargins();
    // The old indent is taken out before the new one goes in, so calls do not add up: from a
    // margin of 28, an indent of 16 gives 44, and a following 8 gives 36.
    row_->setContentsMargins(m.left() - indent_ + pixels, m.top(), m.right(), m.bottom());
    indent_ = pixels;
    update();
}

// A row outside a menu only refreshes the pointer. Callers copy what they still need beforehand,
// because the menus, and the row with them, are on their way out afterwards.
void MenuEntryRow::dismissMenus() {
    menuDismissCallback(ffi_);
    if (ToolbarMenu *m = ToolbarMenu::of(this)) m->closeAll();
}

// The base class tests onPressed before the member takes it over, so a button without an action
// starts out disabled.
MenuButton::MenuButton(std::function<void()> onPressed, QWidget *child, FFI *ffi, QIcon trailingIcon, QWidget *parent)
    : MenuEntryRow(child, ffi, bool(onPressed), parent), onPressed_(std::move(onPressed)) {
    row()->setContentsMargins(12, 0, 12, 0);
    if (!trailingIcon.isNull()) {
        auto *icon = new QLabel(this);
        icon->setPixmap(trailingIcon.pixmap(QSize(16, 16), devicePixelRatioF()));
        // The release then reaches the row, where mouseReleaseEvent() compares its position with
        // the icon.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row()->addWidget(icon);
        trailingIcon_ = icon;
    }
}

void MenuButton::mouseReleaseEvent(QMouseEvent *e) {
    // Decided before the base class handles the release, since that may call activate(), which
    // reads the flag. The icon's area is widened by 6 pixels on each side to make it easier to
    // hit.
    trailingHit_ = onTrailingPressed_ && trailingIcon_ &&
                   trailingIcon_->geometry().adjusted(-6, -6, 6, 6).contains(e->position().toPoint());
    // Nothing after this: the action may close the menu that holds the entry.
    MenuEntryRow::mouseReleaseEvent(e);
}

void MenuButton::activate() {
    auto action = onPressed_;
    // A click on the trailing icon adds its callback to the normal one: the trailing callback runs
    // first, then the entry's own action.
    auto trailing = trailingHit_ ? onTrailingPressed_ : std::function<void()>();
    dismissMenus();
    if (trailing) trailing();
    if (action) action();
}

CkbMenuButton::CkbMenuButton(bool value, std::function<void(bool)> onChanged, QWidget *child, FFI *ffi, QWidget *parent)
    : MenuEntryRow(child, ffi, bool(onChanged), parent), value_(value), onChanged_(std::move(onChanged)) {}

void CkbMenuButton::activate() {
    auto action = onChanged_;
    // Only the callback learns the new value. value_ stays as built, so the mark changes when the
    // entry is built again.
    const bool next = !value_;
    dismissMenus();
    if (action) action(next);
}

void CkbMenuButton::paintLeading(QPainter &p, const QRect &box) {
    // In an unindented row 32 high the box is 28 by 32 and its integer centre (13, 15), so the
    // mark covers 14 by 14 pixels from (6, 8).
    const QRectF mark(box.center().x() - 7, box.center().y() - 7, 14, 14);
    const QColor accent = isEntryEnabled() ? ToolbarTheme::blue() : QColor(Qt::gray);
    if (value_) {
        QPainterPath path;
        path.addRoundedRect(mark, 3, 3);
        p.fillPath(path, accent);
        p.setPen(QPen(Qt::white, 2));
        p.drawPolyline(QPolygonF{mark.topLeft() + QPointF(3, 7), mark.topLeft() + QPointF(6, 10),
                                 mark.topLeft() + QPointF(11, 4)});
    } else {
        p.setPen(QPen(accent, 1.5));
        p.drawRoundedRect(mark, 3, 3);
    }
}

RdoMenuButtonBase::RdoMenuButtonBase(bool selected, bool enabled, bool closeOnActivate, QWidget *child, FFI *ffi,
                                     QWidget *parent)
    : MenuEntryRow(child, ffi, enabled, parent), selected_(selected), closeOnActivate_(closeOnActivate) {}

void RdoMenuButtonBase::activate() {
    // Without close-on-activate the menu stays open for the next choice, and
    // the pointer stays where the menu has it.
    if (closeOnActivate_) dismissMenus();
    // The entry still exists here even after dismissMenus(), because a closed menu is deleted from
    // the event loop and not inside close().
    choose();
}

void RdoMenuButtonBase::paintLeading(QPainter &p, const QRect &box) {
    const QPointF c = box.center();
    const QColor accent = isEntryEnabled() ? ToolbarTheme::blue() : QColor(Qt::gray);
    p.setPen(QPen(accent, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 7, 7);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(c, 4, 4);
    }
}

SubmenuButton::SubmenuButton(ToolbarMenu::Builder entries, QString title, FFI *ffi, QWidget *parent)
    : MenuEntryRow(menuText(title), ffi, true, parent), entries_(std::move(entries)) {
    row()->setContentsMargins(12, 0, 12, 0);
    auto *arrow = new QLabel(QStringLiteral("›"), this);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row()->addWidget(arrow);
}

// Reached both by hover and by click, so a click on a row whose menu is already open must not open
// a second one.
void SubmenuButton::activate() {
    if (menu_) return;
    // Passing the surrounding menu makes the new one open sideways and lets closeAll() and the
    // pointer forwarding reach the outer menus.
    menu_ = new ToolbarMenu(this, entries_, MenuStyle{}, ToolbarMenu::of(this));
    menu_->open();
}

void SubmenuButton::enterEvent(QEnterEvent *e) {
    // The highlight and the pointer position are set first, before the new popup takes the mouse.
    MenuEntryRow::enterEvent(e);
    activate();
}

// ---------------------------------------------------------------- submenu button

IconSubmenuButton::IconSubmenuButton(FFI *ffi, ToolbarMenu::Builder entries, IconSubmenuButtonOptions options,
                                     QWidget *parent)
    : ToolbarFaceButton(options.tooltip, {options.width + 4, 32 + 12}, parent), ffi_(ffi), entries_(std::move(entries)),
      options_(std::move(options)) {
    makeFace(options_.svg, options_.icon, options_.label, std::nullopt, false);
}

IconSubmenuButton::~IconSubmenuButton() = default;

void IconSubmenuButton::mousePressEvent(QMouseEvent *e) {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    // A press while the menu is known to be open works as a toggle and only closes it.
    if (menu_) {
        menu_->close();
        return;
    }
    // No parent menu is given, so this one opens below or above the button and is where closeAll()
    // ends.
    menu_ = new ToolbarMenu(this, entries_, options_.menuStyle.value_or(MenuStyle{}));
    menu_->open();
}

// A closed menu needs nothing: the next press runs the builder anyway.
void IconSubmenuButton::rebuildMenu() {
    if (menu_) menu_->rebuild();
}

void IconSubmenuButton::paintEvent(QPaintEvent *) {
    if (followFace()) return;
    // Offsets of 2 and 6 centre the box in the plain size given to the base class: 6 + 32 + 6 is
    // the height of 44.
    paintPlainFace(QRectF(2, 6, options_.width, 32), hovered() ? ToolbarTheme::hoverBlue() : ToolbarTheme::blue(),
                   options_.svg, options_.icon);
}

// ---------------------------------------------------------------- buttons of the bar

HandleButton::HandleButton(std::function<void()> onPressed, QWidget *parent)
    : QWidget(parent), onPressed_(std::move(onPressed)) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

// The icon and the ready-made face exclude each other. The face must be cleared here, because
// paintEvent() prefers it to the SVG.
void HandleButton::setIcon(const QString &svg, const QString &tooltip) {
    svg_ = svg;
    face_ = QPixmap();
    setToolTip(tooltip);
    update();
}

void HandleButton::setFace(const QPixmap &face, const QString &tooltip) {
    svg_.clear();
    face_ = face;
    setToolTip(tooltip);
    update();
}

void HandleButton::enterEvent(QEnterEvent *) {
    hovered_ = true;
    update();
}

void HandleButton::leaveEvent(QEvent *) {
    hovered_ = false;
    update();
}

void HandleButton::mousePressEvent(QMouseEvent *e) { click_.press(e); }

void HandleButton::mouseReleaseEvent(QMouseEvent *e) {
    // A copy: the action may rebuild the handle, and this button with it.
    auto action = onPressed_;
    if (click_.release(*this, e) && action) action();
}

void HandleButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (hovered_) p.fillRect(rect(), QColor::fromRgbF(0x2C / 255.0, 0x8C / 255.0, 1.0, 0.15));
    if (!face_.isNull()) p.drawPixmap(0, 0, face_);
    else p.drawPixmap(0, 0, toolbarIcon(svg_, {}, QColor::fromRgbF(1, 1, 1, 0.7), kSize, devicePixelRatioF()));
}

RebuildingSlot::RebuildingSlot(std::function<QWidget *()> build, QWidget *parent) : QWidget(parent) {
    setBuilder(std::move(build));
}

void RebuildingSlot::setBuilder(std::function<QWidget *()> build) {
    // The layout is made on the first call only; a later builder reuses it and replaces just the
    // child.
    if (!layout()) {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }
    build_ = std::move(build);
    rebuild();
}

void RebuildingSlot::rebuild() {
    if (current_) {
        layout()->removeWidget(current_);
        current_->hide();
        // Deferred, because the rebuild may have been started by a click on this very child.
        current_->deleteLater();
    }
    current_ = build_ ? build_() : nullptr;
    if (current_) layout()->addWidget(current_);
    // An empty slot takes no place (nor spacing) in the layout it sits in. A
    // slot without a parent is not shown here: that would make it a window.
    if (!current_) hide();
    else if (isHidden() && parentWidget()) show();
}

bool RebuildingSlot::event(QEvent *e) {
    // Makes up for the show() that rebuild() skips while the slot has no parent. An empty slot
    // stays hidden.
    if (e->type() == QEvent::ParentChange && current_ && isHidden() && parentWidget()) show();
    return QWidget::event(e);
}

// The button's look is derived from pin() in one place, and a change of the pin state builds the
// button again. A press only asks for the switch; the new look follows from the state, so a switch
// made elsewhere shows up too.
QWidget *buildPinMenu(ToolbarState &state, const std::function<QString(const QString &)> &tr) {
    QPointer<ToolbarState> s(&state);
    auto *slot = new RebuildingSlot([s, tr]() -> QWidget * {
        if (!s) return nullptr;
        const bool pinned = s->pin();
        IconMenuButtonOptions o;
        o.svg = pinned ? QStringLiteral(":/assets/pinned.svg") : QStringLiteral(":/assets/unpinned.svg");
        o.tooltip = tr(pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar"));
        o.label = pinned ? QStringLiteral("已釘選") : QStringLiteral("釘選");
        o.color = pinned ? ToolbarTheme::blue() : ToolbarTheme::inactiveColor();
        o.hoverColor = pinned ? ToolbarTheme::hoverBlue() : ToolbarTheme::hoverInactiveColor();
        o.active = pinned;
        o.onPressed = [s] {
            // Checked again at the press, since the state may have gone after the button was
            // built.
            if (s) runDetached(s->switchPin(), QStringLiteral("Failed to switch the toolbar pin: "));
        };
        auto *b = new IconMenuButton(std::move(o));
        b->setObjectName(QStringLiteral("toolbarPin"));
        return b;
    });
    state.pinState().subscribe(slot, [slot](const bool &) { slot->rebuild(); });
    return slot;
}

QWidget *buildCloseMenu(std::function<void()> onPressed, const std::function<QString(const QString &)> &tr) {
    IconMenuButtonOptions o;
    o.svg = QStringLiteral(":/assets/close.svg");
    o.tooltip = tr(QStringLiteral("Disconnect"));
    o.label = QStringLiteral("中斷");
    o.color = ToolbarTheme::redAccent();
    o.hoverColor = ToolbarTheme::red();
    o.danger = true;
    o.onPressed = std::move(onPressed);
    auto *b = new IconMenuButton(std::move(o));
    b->setObjectName(QStringLiteral("toolbarDisconnect"));
    return b;
}

QWidget *buildMobileActionMenu(FFI &ffi, const std::function<QString(const QString &)> &tr) {
    // Decided once, when the bar is built. Other platforms get null, which
    // ToolbarSlot::setButton() takes as an empty slot.
    if (ffi.ffiModel().pi.platform != QLatin1String("Android")) return nullptr;
    QPointer<FFI> f(&ffi);
    auto *slot = new RebuildingSlot([f, tr]() -> QWidget * {
        if (!f) return nullptr;
        OverlayDialogManager &dm = dialogsOf(*f);
        const bool visible = dm.mobileActionsOverlayVisible();
        IconMenuButtonOptions o;
        o.svg = QStringLiteral(":/assets/actions_mobile.svg");
        o.tooltip = tr(QStringLiteral("Mobile Actions"));
        o.color = visible ? ToolbarTheme::blue() : ToolbarTheme::inactiveColor();
        o.hoverColor = visible ? ToolbarTheme::hoverBlue() : ToolbarTheme::hoverInactiveColor();
        o.onPressed = [f] {
            if (!f) return;
            OverlayDialogManager &m = dialogsOf(*f);
            // The visibility is read at the press and not taken from the build, so the toggle
            // starts from the current value.
            m.setMobileActionsOverlayVisible(!m.mobileActionsOverlayVisible());
        };
        auto *b = new IconMenuButton(std::move(o));
        b->setObjectName(QStringLiteral("toolbarMobileActions"));
        return b;
    });
    // The slot is the context object, so the connection ends when the slot is destroyed.
    QObject::connect(&dialogsOf(ffi), &OverlayDialogManager::mobileActionsOverlayVisibleChanged, slot,
                     [slot](bool) { slot->rebuild(); });
    return slot;
}

// ---------------------------------------------------------------- slot

ToolbarSlot::ToolbarSlot(QWidget *parent) : QWidget(parent) {
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
}

// Replaces the button; null empties the slot. The new button must not be the current one, which is
// scheduled for deletion here.
void ToolbarSlot::setButton(QWidget *button) {
    if (button_) {
        button_->hide();
        button_->deleteLater();
    }
    button_ = button;
    if (button_) {
        layout()->addWidget(button_);
        // A button created with this slot as its parent gets no ParentChange from addWidget(), so
        // its labels are synced explicitly.
        if (auto *b = qobject_cast<ToolbarFaceButton *>(button_)) b->syncLabels();
    }
    // Nothing to show: the slot takes no room in the bar. Shown without a
    // parent it would become a window of its own.
    if (!button_) hide();
    else if (parentWidget()) show();
    // Has the surrounding layout ask for the size again, as the new button may be wider or
    // narrower.
    updateGeometry();
}

} // namespace velmora::toolbar
