/*
 * Draws and runs the tab bar that doubles as a desktop window's title bar, keeps the page area
 * below it in step, and carries out the window's close sequence. The controller holds the tab
 * list: each stateChanged signal runs syncFromState, which matches the strip, the page container
 * and the action panel to it, while clicks go from a tab widget to the controller and come back
 * through that signal. Scrolling, resizing and syncing queue a visibility check, whose list of
 * hidden tabs feeds the drop-down. The helper widgets keep a reference to the DesktopTab and must
 * not outlive it. Closing runs as a coroutine on a guarded pointer, because the bar may vanish
 * while the host is still answering.
 */
#include "desktop/tabs/tabbar_widget.h"

#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/window_look.h"
#include "common/window_names.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "generated_bridge/velmora_impl.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

namespace velmora {

namespace {

// Side of the square minimise, maximise and close buttons, in logical pixels.
constexpr int kWindowButtonBox = 28;
// Used when no double-click service is set or when it reports zero or less, as fromCore's does
// after a failed call.
constexpr int kFallbackDoubleClickMs = 500;

// Stroke and shape scale with the box: the pen is 1/11 of its width but at least 1, and r is inset
// by a quarter on each side. A button with icon size 10 passes a box of about 16.7, which gives a
// pen of about 1.5 and a glyph about 8.3 wide. The painter's state is saved and restored, so
// callers keep their own pen and brush.
void paintGlyph(QPainter &p, BarGlyph glyph, const QRectF &box, const QColor &colour) {
    if (glyph == BarGlyph::none) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, std::max(1.0, box.width() / 11.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
    switch (glyph) {
    case BarGlyph::close:
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
        break;
    case BarGlyph::dropDown: {
        // The chevron spans 2w across and w down around the centre, so both strokes run at 45
        // degrees.
        const QPointF c = box.center();
        const double w = box.width() * 0.32;
        p.drawPolyline(QPolygonF{{c.x() - w, c.y() - w / 2}, {c.x(), c.y() + w / 2}, {c.x() + w, c.y() - w / 2}});
        break;
    }
    case BarGlyph::minimize:
        p.drawLine(QPointF(r.left(), box.center().y()), QPointF(r.right(), box.center().y()));
        break;
    case BarGlyph::maximize:
        p.drawRect(r);
        break;
    case BarGlyph::restore: {
        // The front square is moved down and left by a quarter of the side. The polyline then adds
        // just those edges of the square behind that stick out above and to the right, so no
        // hidden line crosses the front one.
        const double d = r.width() * 0.25;
        p.drawRect(r.adjusted(0, d, -d, 0));
        p.drawPolyline(QPolygonF{{r.left() + d, r.top() + d},
                                 {r.left() + d, r.top()},
                                 {r.right(), r.top()},
                                 {r.right(), r.bottom() - d},
                                 {r.right() - d, r.bottom() - d}});
        break;
    }
    // Not reached, because of the early return; it keeps the switch complete over the enumerators.
    case BarGlyph::none:
        break;
    }
    p.restore();
}

// Treats the icon as a mask: SourceIn keeps the pixmap's alpha and replaces its colours, so a
// multicoloured icon comes out in one colour. A null pixmap is returned as it is, since a painter
// cannot be opened on it.
QPixmap tintedIcon(const QIcon &icon, int size, const QColor &colour, qreal dpr) {
    QPixmap pm = icon.pixmap(QSize(size, size), dpr);
    if (pm.isNull()) return pm;
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in device pixels while the painter works in logical ones, so at a ratio of
    // 2 the fill is larger than the icon and is clipped to it.
    p.fillRect(pm.rect(), colour);
    return pm;
}

// The label of a tab: one line, elided, centred, never wider than max.
class TabLabelView : public QWidget {
public:
    TabLabelView(QString text, int maxWidth) : text_(std::move(text)), maxWidth_(maxWidth) {
        // Painted, so the label is told to screen readers as well.
        setAccessibleName(text_);
        QFont f = font();
        f.setPixelSize(13);
        setFont(f);
        // Hover and clicks must reach the TabWidget behind the label, which does the hit testing
        // for the whole tab.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Colours are reapplied to each tab on every refresh, so an unchanged colour returns early and
    // saves a repaint.
    void setColour(const QColor &c) {
        if (c == colour_) return;
        colour_ = c;
        update();
    }
    const QString &text() const { return text_; }
    // Asks for the text's width plus one spare pixel, up to the maximum. With a maximum of 200, a
    // text 120 wide asks for 121, while one 260 wide asks for 200 and is elided when painted.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {std::min(fm.horizontalAdvance(text_) + 1, maxWidth_), fm.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(colour_);
        const QFontMetrics fm(font());
        // Elided to the width the layout really gave, which may be less than the size hint.
        p.drawText(rect(), Qt::AlignCenter, fm.elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
    int maxWidth_;
    QColor colour_;
};

// The icon of a tab, drawn in the colour of the selection state.
class TabIconView : public QWidget {
public:
    explicit TabIconView(int size) : size_(size) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const QIcon &icon, const QColor &colour) {
        icon_ = icon;
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // Tinted at paint time rather than in set, so the icon is rendered for the pixel ratio of
        // the screen it is on at that moment.
        p.drawPixmap(rect(), tintedIcon(icon_, size_, colour_, devicePixelRatioF()));
    }

private:
    int size_;
    QIcon icon_;
    QColor colour_;
};

// Items 1 and 2 of the bar: the title-button gap and the strip. A pan moves
// the window, a tap counts towards a double-click.
class BarDragArea : public QWidget {
public:
    explicit BarDragArea(DesktopTab &bar) : bar_(bar) {}

protected:
    // Other buttons are ignored so that the event goes on to the parent. The global position is
    // kept because local coordinates would shift along with a window that is being dragged.
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) {
            e->ignore();
            return;
        }
        pressed_ = true;
        panning_ = false;
        pressGlobal_ = e->globalPosition().toPoint();
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!pressed_) return;
        const QPoint pos = e->globalPosition().toPoint();
        // Small movements still count as a tap. The length is the sum of both axes, so 6 right and
        // 4 down makes 10.
        if (!panning_ && (pos - pressGlobal_).manhattanLength() >= QApplication::startDragDistance()) {
            panning_ = true;
            // The drag starts from the press position, and the current position follows at once
            // through dragTo, so the distance covered before the threshold is not lost.
            bar_.startDragging(pressGlobal_);
        }
        if (panning_) bar_.dragTo(pos);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // A release either ends a pan or counts as a tap, never both, so two quick drags cannot
        // pass for a double-click.
        if (!pressed_ || e->button() != Qt::LeftButton) return;
        pressed_ = false;
        if (panning_) {
            panning_ = false;
            bar_.setMovable(false);
        } else {
            bar_.handleBarTap();
        }
    }

private:
    DesktopTab &bar_;
    bool pressed_ = false;
    bool panning_ = false;
    QPoint pressGlobal_;
};

// One row of the tab drop-down: "n. label" and, for tabs with their own
// close action, a close mark while hovered.
class DropDownRow : public QWidget {
public:
    // The texts and callbacks are held by the row itself, so it does not refer back to the tab
    // list, which may change while the menu is open.
    DropDownRow(QString text, bool closable, std::function<void()> onPick, std::function<void()> onClose)
        : text_(std::move(text)), closable_(closable), onPick_(std::move(onPick)), onClose_(std::move(onClose)) {
        setObjectName(QStringLiteral("tabDropDownRow"));
        setAccessibleName(text_);
        setFixedHeight(32);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }
    // Text width plus 48 pixels for the margins and the close mark, but at least 180: a text 100
    // wide gives 180, one 200 wide gives 248.
    QSize sizeHint() const override { return {std::max(180, fontMetrics().horizontalAdvance(text_) + 16 + 32), 32}; }
    bool markShown() const { return closable_ && hovered_; }
    // An 18-pixel square, 8 pixels from the right edge and centred in height. In a row 180 wide it
    // starts at x 154 and y 7. Painting, hover and clicks all use this rectangle, so they cannot
    // disagree.
    QRect markRect() const { return QRect(width() - 26, (height() - 18) / 2, 18, 18); }
    const QString &text() const { return text_; }

protected:
    void enterEvent(QEnterEvent *) override {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent *) override {
        hovered_ = false;
        // Cleared together with hovered_; otherwise the mark would come back red on the next
        // entry, wherever the pointer came in.
        overMark_ = false;
        update();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        const bool over = markShown() && markRect().contains(e->position().toPoint());
        if (over != overMark_) {
            overMark_ = over;
            update();
        }
    }
    void mousePressEvent(QMouseEvent *e) override { click_.press(e); }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (!click_.release(*this, e)) return;
        const bool onMark = markShown() && markRect().contains(e->position().toPoint());
        // The chosen callback is copied before the menu closes, so running it does not depend on
        // the row still existing. Closing first also means the menu is out of the way when the
        // action changes tabs.
        auto action = onMark ? onClose_ : onPick_;
        closeEnclosingMenu(this);
        if (action) action();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        if (hovered_) {
            QColor hover = palette().color(QPalette::Highlight);
            hover.setAlpha(36);
            p.fillRect(rect(), hover);
        }
        p.setPen(palette().color(QPalette::WindowText));
        // A closable row keeps 32 pixels free at the right even while the mark is hidden, so the
        // text is not elided differently when the pointer enters.
        const QRect textRect = rect().adjusted(12, 0, closable_ ? -32 : -12, 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
        if (markShown())
            paintGlyph(p, BarGlyph::close, markRect(),
                       overMark_ ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    }

private:
    QString text_;
    bool closable_;
    std::function<void()> onPick_;
    std::function<void()> onClose_;
    LeftClick click_;
    bool hovered_ = false;
    bool overMark_ = false;
};

} // namespace

DesktopTabServices DesktopTabServices::fromCore(VelmoraImpl &impl) {
    DesktopTabServices s;
    // Holds the core by reference, so the core must outlive these services. A failing call gives
    // 0, which handleBarTap replaces with its fallback interval.
    s.doubleClickTime = [&impl]() -> int {
        try {
            return impl.getDoubleClickTime();
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to read the double-click time:" << e.what();
            return 0;
        }
    };
    return s;
}

// ---- close confirmation ----

QCoro::Task<bool> closeConfirmDialog(CloseConfirmPresenter present, LocalOptionWriter setLocalOption,
                                     std::function<QString(const QString &)> translate) {
    // Captures translate by reference, which works because the parameter is taken by value and
    // lives in the coroutine frame across the awaits. Without a translator the English key is the
    // text itself.
    auto tr = [&](const char *key) { return translate ? translate(QString::fromUtf8(key)) : QString::fromUtf8(key); };
    // With nobody to ask, the answer is "do not close".
    if (!present) co_return false;
    const CloseConfirmTexts texts{tr("Warning"), tr("Disconnect all devices?"),
                                  tr("Confirm before closing multiple tabs"), true};
    const std::optional<bool> ticked = co_await present(texts);
    // No value means the question was dismissed: the close is refused and the tick box is not
    // stored, whatever its state was.
    if (!ticked) co_return false;
    // An "enable-" option is on unless "N"; the empty text is its default.
    if (setLocalOption) {
        // Failing to store the option is only logged. The user has already agreed to close, so the
        // result is still true.
        try {
            co_await setLocalOption(QStringLiteral("enable-confirm-closing-tabs"),
                                    *ticked ? QString() : QStringLiteral("N"));
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to store enable-confirm-closing-tabs:" << e.what();
        }
    }
    co_return true;
}

// ---- ActionIcon ----

ActionIcon::ActionIcon(BarGlyph glyph, QString message, std::function<void()> onTap, bool isClose, double iconSize,
                       double boxSize, const TabbarTheme &theme, UiClock &clock, QWidget *parent)
    : QWidget(parent), glyph_(glyph), message_(std::move(message)), onTap_(std::move(onTap)), isClose_(isClose),
      iconSize_(iconSize), boxSize_(boxSize), theme_(theme), tipTimer_(clock.createTimer(true)) {
    // The layout cannot stretch or shrink the button: its size is the box size cut to whole
    // pixels.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    // Runs once the pointer has rested for the delay started in enterEvent. The hover state is
    // checked again, so a timeout after the pointer has left shows nothing.
    tipTimer_->onTimeout = [this] {
        if (hovered_ && !message_.isEmpty()) QToolTip::showText(QCursor::pos(), message_, this);
    };
    // A button without an action keeps the normal cursor; paintEvent also draws it grey and
    // without a hover background.
    if (onTap_) setCursor(Qt::PointingHandCursor);
}

QSize ActionIcon::sizeHint() const { return {int(boxSize_), int(boxSize_)}; }

void ActionIcon::setGlyph(BarGlyph glyph) {
    glyph_ = glyph;
    QWidget::update();
}

void ActionIcon::setTheme(const TabbarTheme &theme) {
    theme_ = theme;
    QWidget::update();
}

void ActionIcon::enterEvent(QEnterEvent *) {
    hovered_ = true;
    tipTimer_->start(1000);
    QWidget::update();
}

void ActionIcon::leaveEvent(QEvent *) {
    hovered_ = false;
    // Both steps are needed: stop cancels a tip that is still waiting, hideText removes one
    // already on screen.
    tipTimer_->stop();
    QToolTip::hideText();
    QWidget::update();
}

void ActionIcon::mousePressEvent(QMouseEvent *e) {
    click_.press(e);
    // Fired on the press, before the click completes. The action panel relies on this order: it
    // stores the position here and opens the drop-down there on release.
    if (e->button() == Qt::LeftButton && onTapDown) onTapDown(e->globalPosition().toPoint());
}

void ActionIcon::mouseReleaseEvent(QMouseEvent *e) {
    if (click_.release(*this, e) && onTap_) onTap_();
}

void ActionIcon::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (onTap_ && hovered_) p.fillRect(rect(), isClose_ ? QColor(0xFFC42B1C) : theme_.actionHover);
    // A missing action wins over everything else. Otherwise a hovered close button turns white to
    // stand out on its red fill, and the rest use the theme's colour.
    QColor colour = !onTap_ ? QColor(Qt::gray) : (isClose_ && hovered_ ? QColor(Qt::white) : theme_.buttonIcon);
    // Centres the icon in the button: an icon of 10 in a box of 28 starts 9 pixels from each edge.
    const QRectF iconBox((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
    // Glyphs are drawn on a slightly larger box so that their strokes keep
    // the icon size.
    paintGlyph(p, glyph_, iconBox.adjusted(-iconSize_ / 3, -iconSize_ / 3, iconSize_ / 3, iconSize_ / 3), colour);
}

// ---- TabWidget ----

TabWidget::TabWidget(DesktopTab &bar, const QString &key) : bar_(bar), key_(key) {
    // These two types have a 1-pixel divider below the row, so a tab of 27 plus the divider fills
    // the 28-pixel bar.
    const bool mainLike = bar_.tabType() == DesktopTabType::main || bar_.tabType() == DesktopTabType::install;
    setFixedHeight(mainLike ? 27 : 28);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    layout_ = new QHBoxLayout(this);
    // 10 on the left, 5 on the right, then the 1-pixel divider.
    layout_->setContentsMargins(10, 0, 6, 0);
    layout_->setSpacing(10);
    // An empty placeholder that makes the layout reserve room for the close mark, so the tab keeps
    // its width when the mark appears. The mark is painted by the tab, and closeMarkRect takes its
    // geometry for hit testing.
    closePlace_ = new QWidget(this);
    closePlace_->setFixedSize(18, 18);
    closePlace_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->addWidget(closePlace_, 0, Qt::AlignVCenter);
}

bool TabWidget::isSelected() const { return index_ == selected_; }
// Also gates the hit tests, so a tab that cannot be closed does not react in that area.
bool TabWidget::closeMarkShown() const { return hovered_ && closable_; }
// The divider sits at a tab's right edge and is left out on both sides of the selected tab. With
// tab 2 selected, tabs 1 and 2 draw none, while 0 and 3 do.
bool TabWidget::dividerShown() const { return !isSelected() && index_ + 1 != selected_; }
QRect TabWidget::closeMarkRect() const { return closePlace_->geometry(); }

// Takes over the tab's current data and does the least work needed: the face is rebuilt when its
// text or icons change, while colours are set again each time. rereadLabel forces the label to be
// asked for anew even though the stored one is unchanged, as when an alias was edited.
void TabWidget::refresh(int index, const TabInfo &tab, int selected, bool rereadLabel) {
    // Reading a label may ask the core; a selection change must not do that for every tab.
    const QString label = (!content_ || rereadLabel || tab.label != rawLabel_) ? bar_.displayLabel(tab.label) : label_;
    // Icons are compared by cache key because QIcon has no equality operator. A missing face also
    // counts as a change, so the first refresh always builds one.
    const bool contentChanged = !content_ || label != label_ || tab.label != rawLabel_ ||
                                tab.hasIcons() != builtWithIcons_ ||
                                tab.selectedIcon.cacheKey() != selectedIcon_.cacheKey() ||
                                tab.unselectedIcon.cacheKey() != unselectedIcon_.cacheKey();
    // These fields must be set before the calls below: rebuildContent reads label_, and
    // applyColours reads the index, the selection and the icons.
    index_ = index;
    selected_ = selected;
    closable_ = tab.closable;
    rawLabel_ = tab.label;
    label_ = label;
    selectedIcon_ = tab.selectedIcon;
    unselectedIcon_ = tab.unselectedIcon;
    if (contentChanged) rebuildContent(tab);
    applyColours();
    QWidget::update();
}

// Replaces the tab's face. The old one is deleted later rather than at once, because a rebuild may
// be running inside an event that one of its parts is still handling.
void TabWidget::rebuildContent(const TabInfo &tab) {
    if (content_) {
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    builtWithIcons_ = tab.hasIcons();
    // The label may take up to 200 pixels unless the options set another limit.
    const int maxWidth = int(bar_.options().maxLabelWidth.value_or(200));
    auto *label = new TabLabelView(label_, maxWidth);
    // Both icons are required; with just one of them the tab is built without an icon and a custom
    // builder gets a null pointer.
    TabIconView *icon = builtWithIcons_ ? new TabIconView(18) : nullptr;
    // Kept apart from content_ so that applyColours can still recolour the label and the icon
    // after a custom builder has placed them in a face of its own.
    labelView_ = label;
    iconView_ = icon;
    if (bar_.options().tabBuilder) {
        content_ = bar_.options().tabBuilder(key_, icon, label, TabThemeConf{});
    } else {
        content_ = new QWidget;
        auto *row = new QHBoxLayout(content_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        row->addStretch(1);
        if (icon) row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    // A builder may return nothing; an empty widget then stands in, so the code below has a face
    // to work on.
    if (!content_) content_ = new QWidget;
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Index 0 keeps the face left of the close placeholder, which the constructor has already
    // added.
    layout_->insertWidget(0, content_, 0, Qt::AlignVCenter);
    // The tip gives the full label, which may be elided in the tab. Main window tabs get none.
    setToolTip(bar_.tabType() == DesktopTabType::main ? QString() : label_);
}

// Needs index_ and selected_ to be current. The casts recover the label and icon types private to
// this file; a null icon view simply fails the cast and is skipped.
void TabWidget::applyColours() {
    const auto &theme = bar_.theme();
    if (auto *label = dynamic_cast<TabLabelView *>(labelView_))
        label->setColour(isSelected() ? theme.selectedText : theme.unselectedText);
    if (auto *icon = dynamic_cast<TabIconView *>(iconView_))
        icon->set(isSelected() ? selectedIcon_ : unselectedIcon_,
                  isSelected() ? theme.selectedTabIcon : theme.unselectedTabIcon);
}

bool TabWidget::event(QEvent *e) {
    if (e->type() == QEvent::ToolTip && content_) {
        // Starts at the innermost child under the pointer and walks up towards the face, so the
        // closest part with a tip wins. If none has one, the base class shows the tab's own tip.
        const auto *help = static_cast<QHelpEvent *>(e);
        // The face lets the mouse through to the tab; its parts are found here.
        for (QWidget *w = content_->childAt(content_->mapFrom(this, help->pos())); w && w != content_;
             w = w->parentWidget())
            if (!w->toolTip().isEmpty()) {
                QToolTip::showText(help->globalPos(), w->toolTip(), this);
                return true;
            }
    }
    return QWidget::event(e);
}

void TabWidget::enterEvent(QEnterEvent *) {
    hovered_ = true;
    QWidget::update();
}

void TabWidget::leaveEvent(QEvent *) {
    hovered_ = false;
    closeHovered_ = false;
    QWidget::update();
}

void TabWidget::mousePressEvent(QMouseEvent *e) {
    // Tabs swallow presses, so a drag that starts on a tab never moves the window.
    click_.press(e);
    if (e->button() == Qt::RightButton) {
        if (const auto &builder = bar_.options().tabMenuBuilder) {
            // The key and the builder are copied into the closure, so it does not depend on this
            // widget while the menu is being built.
            const QString key = key_;
            bar_.showRightMenu([builder, key] { return builder(key); }, e->globalPosition().toPoint());
        }
        return;
    }
    // Remembers where the press began. The tab closes only if press and release are both on the
    // mark, so sliding off it before letting go cancels the close.
    if (e->button() == Qt::LeftButton)
        pressedOnClose_ = closeMarkShown() && closeMarkRect().contains(e->position().toPoint());
}

void TabWidget::mouseMoveEvent(QMouseEvent *e) {
    e->accept();
    const bool over = closeMarkShown() && closeMarkRect().contains(e->position().toPoint());
    if (over != closeHovered_) {
        closeHovered_ = over;
        QWidget::update();
    }
}

void TabWidget::mouseReleaseEvent(QMouseEvent *e) {
    if (!click_.release(*this, e)) return;
    auto &controller = bar_.controller();
    const int index = index_;
    // index_ dates from the last refresh, so it is checked against the current length before it is
    // used on the list.
    if (index < 0 || index >= controller.length()) return;
    if (pressedOnClose_ && closeMarkShown() && closeMarkRect().contains(e->position().toPoint())) {
        pressedOnClose_ = false;
        // Copied because the callback may remove this tab, which would destroy the stored function
        // while it is running. A tab's own close action replaces the plain removal, so it has to
        // remove the tab itself if that is wanted.
        auto onClose = controller.state().tabs[index].onTabCloseButton;
        if (onClose) onClose();
        else controller.remove(index);
        return;
    }
    pressedOnClose_ = false;
    // This also runs for the tab that is already selected; the controller decides what that means.
    controller.jumpTo(index);
    // The hook may have changed the list; run the tap action of this tab only.
    const int now = controller.indexOf(key_);
    if (now >= 0) {
        // Copied for the same reason as the close action: the call may alter the list that holds
        // it.
        auto onTap = controller.state().tabs[now].onTap;
        if (onTap) onTap();
    }
}

void TabWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const auto &theme = bar_.theme();
    // Leaves the rightmost pixel column to the divider, so the selected background does not cover
    // it.
    const QRect body = rect().adjusted(0, 0, -1, 0);
    if (isSelected()) {
        p.fillRect(body, theme.selectedTabBackground);
        if (const auto &border = bar_.options().selectedBorderColor)
            p.fillRect(QRect(body.left(), body.bottom(), body.width(), 1), *border);
    }
    if (closeMarkShown()) {
        const QRectF mark = closeMarkRect();
        if (closeHovered_) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme.closeHover);
            p.drawEllipse(mark);
        }
        paintGlyph(p, BarGlyph::close, mark.adjusted(1, 1, -1, -1),
                   isSelected() ? theme.selectedButtonIcon : theme.buttonIcon);
    }
    // Ten pixels are left free above and below: a tab 28 high gets a line of 8, one 27 high a line
    // of 7. The lower bound keeps a very low tab from producing a negative height.
    if (dividerShown()) p.fillRect(QRect(width() - 1, 10, 1, std::max(0, height() - 20)), theme.tabDivider);
}

// ---- TabStripView ----

TabStripView::TabStripView(DesktopTab &bar) : bar_(bar) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    area_ = new QScrollArea(this);
    area_->setFrameShape(QFrame::NoFrame);
    // A click on a tab must leave the keyboard where it is (a dialog's field
    // of the page that comes to the front, the remote page).
    area_->setFocusPolicy(Qt::NoFocus);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is not squeezed to the viewport. With the fixed-size constraint on its layout it
    // is as wide as its tabs together, and the excess becomes the scroll range.
    area_->setWidgetResizable(false);
    area_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The strip is see-through so that the bar's own look shows behind the
    // tabs. No style sheet: it would keep the window's palette from the tabs.
    area_->setAutoFillBackground(false);
    area_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    row_ = new QHBoxLayout(content_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    row_->setSizeConstraint(QLayout::SetFixedSize);
    area_->setWidget(content_);
    content_->setAutoFillBackground(false); // setWidget turns it on
    layout->addWidget(area_);

    wheelDebounce_ = bar_.clock().createTimer(true);
    // Turns the pending wheel movement into one animated scroll. One notch down gives a delta of
    // 20, hence 50 pixels: from 100 the target is 150, or the bar's maximum if that is less.
    wheelDebounce_->onTimeout = [this] {
        QScrollBar *bar = scrollBar();
        const int target = std::clamp(int(std::lround(bar->value() + 2.5 * pendingDelta_)), 0, bar->maximum());
        pendingDelta_ = 0;
        wheelTarget_ = target;
        auto *anim = new QVariantAnimation(this);
        anim->setStartValue(bar->value());
        anim->setEndValue(target);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::InOutQuad);
        // The animation sets the bar through a guarded pointer, so a step that arrives after the
        // bar is gone does nothing.
        QPointer<QScrollBar> guard(bar);
        connect(anim, &QVariantAnimation::valueChanged, this, [guard](const QVariant &v) {
            if (guard) guard->setValue(v.toInt());
        });
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    };
    // Which tabs are in view depends on the offset as well as on the range, so both signals lead
    // to a new check; checks are merged into one per event-loop turn.
    connect(scrollBar(), &QScrollBar::valueChanged, this, [this] { bar_.scheduleVisibilityCheck(); });
    connect(scrollBar(), &QScrollBar::rangeChanged, this, [this] { bar_.scheduleVisibilityCheck(); });
}

QScrollBar *TabStripView::scrollBar() const { return area_->horizontalScrollBar(); }
QWidget *TabStripView::viewport() const { return area_->viewport(); }

// Matches the tab widgets to the controller's list. Widgets are looked up by key and reused, so a
// tab that merely moves or gets selected keeps its hover and press state.
void TabStripView::sync() {
    const auto &st = bar_.state();
    const auto type = bar_.tabType();
    // No tabs are shown in an install window, or in a main window with a single tab. The widgets
    // are then removed like those of closed tabs and built again when a second tab arrives.
    const bool showNone = type == DesktopTabType::install || (type == DesktopTabType::main && st.tabs.size() == 1);
    QList<TabWidget *> wanted;
    std::map<QString, TabWidget *> keep;
    if (!showNone) {
        for (size_t i = 0; i < st.tabs.size(); ++i) {
            const auto &tab = st.tabs[i];
            auto it = byKey_.find(tab.key);
            TabWidget *w = it != byKey_.end() ? it->second : new TabWidget(bar_, tab.key);
            w->refresh(int(i), tab, st.selected);
            wanted << w;
            keep[tab.key] = w;
        }
    }
    for (auto &[key, w] : byKey_) {
        if (!keep.count(key)) {
            row_->removeWidget(w);
            w->hide();
            // Later: the widget may be the one whose click removed its tab.
            w->deleteLater();
        }
    }
    // The row is laid out again only if the set or order of widgets changed. All are taken out
    // first, because addWidget appends and so restores the wanted order.
    if (wanted != tabs_) {
        for (TabWidget *w : std::as_const(wanted)) row_->removeWidget(w);
        for (TabWidget *w : std::as_const(wanted)) {
            row_->addWidget(w);
            w->show();
        }
    }
    tabs_ = wanted;
    byKey_ = std::move(keep);
    // Applies the layout now rather than on a later event, so the content's width and the scroll
    // range match the new tabs before anything reads them.
    row_->activate();
    content_->adjustSize();
    bar_.scheduleVisibilityCheck();
}

void TabStripView::wheelEvent(QWheelEvent *e) {
    e->accept();
    QScrollBar *bar = scrollBar();
    // Nothing to scroll when all tabs fit. The event is already accepted, so it does not travel on
    // to the parent.
    if (bar->maximum() <= 0) return;
    // Logical pixels, positive when the content moves towards its end.
    const double dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() / 120.0 * 20.0;
    pendingDelta_ = dy; // a newer event replaces the pending one
    wheelDebounce_->start(50);
}

void TabStripView::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    bar_.scheduleVisibilityCheck();
}

// ---- WindowActionPanel ----

WindowActionPanel::WindowActionPanel(DesktopTab &bar) : bar_(bar) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // The menu opens at tapDownPos_, which the press handler below fills in before the release
    // triggers this action.
    dropDown_ = new ActionIcon(
        BarGlyph::dropDown, QString(), [this] { bar_.openDropDown(tapDownPos_); }, false, 12, 27, bar_.theme(),
        bar_.clock(), this);
    dropDown_->onTapDown = [this](const QPoint &pos) { tapDownPos_ = pos; };
    dropDown_->hide();
    row->addWidget(dropDown_, 0, Qt::AlignVCenter);
    // Adding the tail to the layout makes it a child of this panel, which deletes it along with
    // itself.
    if (bar_.options().tail) row->addWidget(bar_.options().tail, 0, Qt::AlignVCenter);
    // In other windows the place stays null, and refresh stops there after handling the drop-down.
    if (bar_.options().showMaximize && bar_.isMainWindow()) {
        fullscreenPlace_ = new QWidget(this);
        auto *place = new QHBoxLayout(fullscreenPlace_);
        place->setContentsMargins(0, 0, 0, 0);
        row->addWidget(fullscreenPlace_, 0, Qt::AlignVCenter);
    }
}

// Decides which extra buttons are visible. It must run after changes to the tabs, to the selection
// and to the list of hidden tabs, since its results depend on all three.
void WindowActionPanel::refresh() {
    dropDown_->setVisible(bar_.showTabDropDown() && !bar_.existingInvisibleTab().isEmpty());
    if (!fullscreenPlace_) return;
    const auto &st = bar_.state();
    bool remote = false;
    if (st.selected >= 0 && st.selected < int(st.tabs.size())) {
        // A page that is gone, or that does not show a session, fails the cast and counts as not
        // remote. Camera pages do show a session but are excluded by their kind.
        auto *page = dynamic_cast<SessionTabPage *>(st.tabs[st.selected].page.data());
        remote = page && page->sessionPageKind() == SessionTabPage::Kind::remoteDesktop;
    }
    // The button is created on the first remote page and afterwards just shown or hidden. If the
    // service returns nothing, it is asked again on a later refresh.
    if (remote && !fullscreenButton_ && bar_.services_.memberFullscreenButton) {
        fullscreenButton_ = bar_.services_.memberFullscreenButton();
        if (fullscreenButton_) fullscreenPlace_->layout()->addWidget(fullscreenButton_);
    }
    if (fullscreenButton_) fullscreenButton_->setVisible(remote);
    fullscreenPlace_->setVisible(remote && fullscreenButton_);
}

// ---- DesktopTab ----

DesktopTab::DesktopTab(DesktopTabController &controller, WindowFacility &window, StateGlobal &windowState,
                       DesktopTabOptions options, DesktopTabServices services, TabWindowContext context,
                       QWidget *parent)
    : QWidget(parent), controller_(controller), window_(window), windowGuard_(&window), windowState_(windowState),
      options_(std::move(options)), services_(std::move(services)), context_(context) {
    // A theme in the options is fixed. Otherwise the colours come from the palette, and
    // changeEvent derives them anew when it changes.
    theme_ = options_.theme.value_or(TabbarTheme::forPalette(palette()));
    const bool mainLike = tabType() == DesktopTabType::main || tabType() == DesktopTabType::install;

    rootLayout_ = new QVBoxLayout(this);
    rootLayout_->setContentsMargins(0, 0, 0, 0);
    rootLayout_->setSpacing(0);

    barArea_ = new QWidget(this);
    barArea_->setFixedHeight(28);
    auto *barColumn = new QVBoxLayout(barArea_);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    auto *barRow = new QWidget(barArea_);
    barRow->setFixedHeight(mainLike ? 27 : 28);
    auto *row = new QHBoxLayout(barRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // The drag area wraps the strip, so presses on the empty part of the strip reach it from
    // below, while the tabs handle their own.
    auto *drag = new BarDragArea(*this);
    auto *dragRow = new QHBoxLayout(drag);
    dragRow->setContentsMargins(0, 0, 0, 0);
    dragRow->setSpacing(0);
    strip_ = new TabStripView(*this);
    strip_->setFixedHeight(mainLike ? 27 : 28);
    dragRow->addWidget(strip_, 1);
    row->addWidget(drag, 1);
    panel_ = new WindowActionPanel(*this);
    row->addWidget(panel_, 0);
    // A window without the window manager's title bar carries its own
    // buttons at the right end of the bar, as Linux desktops do: minimise,
    // maximise, close.
    windowButtons_ = new QWidget(barRow);
    auto *buttons = new QHBoxLayout(windowButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    auto *minButton = new ActionIcon(
        BarGlyph::minimize, translateText(QStringLiteral("Minimize")), [this] { window_.minimize(); }, false, 10,
        kWindowButtonBox, theme_, clock(), windowButtons_);
    maximizeButton_ = new ActionIcon(
        BarGlyph::maximize, translateText(QStringLiteral("Maximize")),
        [this] { windowState_.setMaximized(toggleMaximize()); }, false, 10, kWindowButtonBox, theme_, clock(),
        windowButtons_);
    auto *closeButton = new ActionIcon(
        BarGlyph::close, translateText(QStringLiteral("Close")), [this] { window_.requestClose(); }, true, 10,
        kWindowButtonBox, theme_, clock(), windowButtons_);
    minButton->setObjectName(QStringLiteral("windowMinimizeButton"));
    maximizeButton_->setObjectName(QStringLiteral("windowMaximizeButton"));
    closeButton->setObjectName(QStringLiteral("windowCloseButton"));
    buttons->addWidget(minButton);
    buttons->addWidget(maximizeButton_);
    buttons->addWidget(closeButton);
    // Lets applyTheme recolour the three buttons in one loop.
    windowButtonIcons_ = {minButton, maximizeButton_, closeButton};
    row->addWidget(windowButtons_, 0);
    barColumn->addWidget(barRow);
    if (mainLike) {
        barDivider_ = new QWidget(barArea_);
        barDivider_->setFixedHeight(1);
        barDivider_->setAutoFillBackground(true);
        barColumn->addWidget(barDivider_);
    }
    rootLayout_->addWidget(barArea_);

    pageStack_ = new QStackedWidget;
    if (tabType() == DesktopTabType::remoteScreen) {
        // Remote pages get a black background, so areas a page leaves uncovered, or a stack
        // without pages, do not show the window colour.
        pageStack_->setAutoFillBackground(true);
        QPalette pal = pageStack_->palette();
        pal.setColor(QPalette::Window, Qt::black);
        pageStack_->setPalette(pal);
    }
    // A builder gets the stack and has to place it inside the view it returns. Without a builder,
    // or if it returns null, the stack goes into the layout directly.
    QWidget *pageView = options_.pageViewBuilder ? options_.pageViewBuilder(pageStack_) : nullptr;
    rootLayout_->addWidget(pageView ? pageView : pageStack_, 1);

    // The controller moves the selection through these two, so they are attached before the first
    // sync and before its signal is connected.
    controller_.state().pageController->attach(pageStack_);
    controller_.state().scrollController->attach(strip_->scrollBar());
    connect(&controller_, &DesktopTabController::stateChanged, this, &DesktopTab::syncFromState);
    windowState_.showTabBar.subscribe(this, [this](const bool &) { updateBarVisibility(); });
    windowState_.isMaximized.subscribe(this, [this](const bool &on) {
        maximizeButton_->setGlyph(on ? BarGlyph::restore : BarGlyph::maximize);
        maximizeButton_->setMessage(translateText(on ? QStringLiteral("Restore") : QStringLiteral("Maximize")));
    });
    if (windowState_.isMaximized()) maximizeButton_->setGlyph(BarGlyph::restore);
    // Labels and the window buttons' tips in the words of the moment.
    onRebuild(this, [this, minButton, closeButton] {
        refreshLabels();
        minButton->setMessage(translateText(QStringLiteral("Minimize")));
        maximizeButton_->setMessage(
            translateText(windowState_.isMaximized() ? QStringLiteral("Restore") : QStringLiteral("Maximize")));
        closeButton->setMessage(translateText(QStringLiteral("Close")));
    });

    // Window events. The window state follows focus, minimise, maximise and
    // full screen of the window itself; the bar saves the frame.
    window_.setPreventClose(true);
    connect(&window_, &WindowFacility::maximized, this, [this] { setMaximizedAndSave(true); });
    connect(&window_, &WindowFacility::unmaximized, this, [this] { setMaximizedAndSave(false); });
    connect(&window_, &WindowFacility::moved, this, [this] { saveFrame(); });
    connect(&window_, &WindowFacility::resized, this, [this] { saveFrame(); });
    // While close prevention is on, a close arrives here as a request. That lasts until the
    // destructor, or until the connection manager's window is really closed.
    connect(&window_, &WindowFacility::closeRequested, this, &DesktopTab::onCloseRequested);
    // An alias or a host name may have changed in another window meanwhile.
    connect(&window_, &WindowFacility::focused, this, [this] {
        if (options_.labelGetter) refreshLabels();
    });

    pollTimer_ = clock().createTimer(false);
    closeStepTimer_ = clock().createTimer(true);
    // Waits for the window to leave full screen. The poll runs every 30 ms and gives up waiting at
    // tick 30, about 900 ms in, so a window that never reports the change still closes. The close
    // step follows 700 ms later, about 1.6 seconds after the start at the latest.
    pollTimer_->onTimeout = [this] {
        ++pollCount_;
        if (window_.isFullScreen() && pollCount_ <= 29) return;
        pollTimer_->stop();
        if (closeStepScheduled_) return;
        closeStepScheduled_ = true;
        closeStepTimer_->start(700);
    };
    closeStepTimer_->onTimeout = [this] {
        // Moved out and cleared before it runs, because the step may set up a new one or bring
        // down the bar. A moved-from function is not guaranteed to be empty, hence the explicit
        // null.
        auto step = std::move(pendingCloseStep_);
        pendingCloseStep_ = nullptr;
        if (step) step();
    };

    // The window may have been maximised before the bar existed.
    maximizedCheckTimer_ = clock().createTimer(true);
    maximizedCheckTimer_->onTimeout = [this] {
        const bool maximized = window_.isMaximized();
        if (!isMainWindow()) qDebug().noquote() << "isMaximized " << maximized;
        if (maximized == windowState_.isMaximized()) return;
        // Deferred to the next event-loop turn with the bar as context, so it is dropped if the
        // bar is destroyed first.
        QTimer::singleShot(0, this, [this, maximized] {
            windowState_.setMaximized(maximized);
            QWidget::update();
        });
    };
    maximizedCheckTimer_->start(500);
    rightMenuTimeout_ = clock().createTimer(true);
    // Closes a right-click menu that was left open for five minutes, the delay set in
    // showRightMenu.
    rightMenuTimeout_->onTimeout = [this] {
        if (rightMenu_) rightMenu_->close();
    };

    // First state of the bar. applyTheme is still needed after the sync, since it is what colours
    // the divider below the bar.
    refreshWindowButtons();
    updateBarVisibility();
    syncFromState();
    applyTheme(theme_);
}

DesktopTab::~DesktopTab() {
    // The window may be destroyed before the bar, so it is reached through the guard. Close
    // prevention must be lifted here: with the bar gone, nobody would answer a close request and
    // the window could not be closed.
    pollTimer_->stop();
    if (windowGuard_) windowGuard_->setPreventClose(false);
    if (rightMenu_) rightMenu_->close();
}

// The connection manager counts as a main window here but not in the 27-pixel layout checks, which
// cover main and install alone.
bool DesktopTab::isMainWindow() const {
    return tabType() == DesktopTabType::main || tabType() == DesktopTabType::cm || tabType() == DesktopTabType::install;
}

std::function<QString(const QString &)> DesktopTab::tablabelGetter(VelmoraImpl &impl) {
    // Keeps the core by reference, so the core must outlive the returned function. If the alias
    // cannot be read it stays empty, and the label is still built from the peer id.
    return [&impl](const QString &peerId) {
        QString alias;
        try {
            alias = impl.mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to read the alias of" << peerId << ":" << e.what();
        }
        return getDesktopTabLabel(impl, peerId, alias);
    };
}

qint64 DesktopTab::now() const { return clock().nowMs(); }

// The getter comes first and translation second. Only main window tabs are translated, since the
// other types' labels are not interface words.
QString DesktopTab::displayLabel(const QString &label) const {
    QString text = options_.labelGetter ? options_.labelGetter(label) : label;
    if (tabType() == DesktopTabType::main && services_.translate) text = services_.translate(text);
    return text;
}

QString DesktopTab::translateText(const QString &key) const {
    return services_.translate ? services_.translate(key) : key;
}

// Asks for each label again, unlike a normal sync, which reuses what it has. Widgets whose tab has
// left the controller are skipped.
void DesktopTab::refreshLabels() {
    for (TabWidget *w : strip_->tabs()) {
        const int i = controller_.indexOf(w->key());
        if (i >= 0) w->refresh(i, state().tabs[i], state().selected, true);
    }
}

QList<TabWidget *> DesktopTab::tabWidgets() const { return strip_->tabs(); }

void DesktopTab::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    refreshWindowButtons();
}

void DesktopTab::changeEvent(QEvent *e) {
    QWidget::changeEvent(e);
    // The bar is built before it sits in its window, so the palette it starts
    // with is not yet the window's look; it follows every palette it gets.
    if (e->type() == QEvent::PaletteChange && !options_.theme) applyTheme(TabbarTheme::forPalette(palette()));
}

void DesktopTab::applyTheme(const TabbarTheme &theme) {
    theme_ = theme;
    // A palette change can arrive during construction; the theme is stored above in any case.
    if (!strip_ || !panel_) return; // still being built
    for (ActionIcon *button : std::as_const(windowButtonIcons_)) button->setTheme(theme_);
    panel_->dropDownButton()->setTheme(theme_);
    if (barDivider_) {
        QPalette pal = barDivider_->palette();
        pal.setColor(QPalette::Window, theme_.tabDivider);
        barDivider_->setPalette(pal);
    }
    for (TabWidget *w : strip_->tabs()) {
        w->applyColours();
        // applyColours reaches only the label and the icon. The background, close mark and divider
        // are painted by the tab and need a repaint of their own.
        w->update();
    }
}

void DesktopTab::refreshWindowButtons() { windowButtons_->setVisible(window_.hasHiddenTitleBar()); }

void DesktopTab::updateBarVisibility() { barArea_->setVisible(windowState_.showTabBar()); }

void DesktopTab::syncFromState() {
    strip_->sync();
    syncPages();
    updateActionPanel();
}

void DesktopTab::syncPages() {
    // Pages stay alive in the container in tab order; the controller owns them.
    const auto &tabs = state().tabs;
    // Tabs whose page has been deleted are left out, so the stack never receives a null widget.
    QList<QWidget *> wanted;
    wanted.reserve(int(tabs.size()));
    for (const auto &tab : tabs)
        if (tab.page) wanted << tab.page.data();
    // A selection change leaves the pages alone. Returning early then avoids taking pages out and
    // back in, which would hide them for a moment.
    bool same = pageStack_->count() == wanted.size();
    for (int i = 0; same && i < wanted.size(); ++i) same = pageStack_->widget(i) == wanted[i];
    if (same) return;
    const QSet<QWidget *> wantedSet(wanted.begin(), wanted.end());
    // Runs backwards because each removal shifts the pages after it. removeWidget takes a page out
    // of the stack without deleting it.
    for (int i = pageStack_->count() - 1; i >= 0; --i) {
        QWidget *w = pageStack_->widget(i);
        if (!wantedSet.contains(w)) pageStack_->removeWidget(w);
    }
    // After step i the first i + 1 places are right. With A B C in the stack and B A C wanted,
    // step 0 takes out B and inserts it at 0; the other steps find their page already in place.
    for (int i = 0; i < wanted.size(); ++i) {
        if (pageStack_->widget(i) == wanted[i]) continue;
        if (pageStack_->indexOf(wanted[i]) >= 0) pageStack_->removeWidget(wanted[i]);
        pageStack_->insertWidget(i, wanted[i]);
    }
}

// The stored list may still name closed tabs, since updateVisibility prunes it only when some tab
// is hidden. Filtering here keeps the drop-down from opening for tabs that no longer exist.
QStringList DesktopTab::existingInvisibleTab() const {
    QStringList keys;
    for (const QString &key : invisibleTabKeys_)
        if (controller_.indexOf(key) >= 0) keys << key;
    return keys;
}

// Tells whether this kind of window offers a drop-down; refresh also requires that a tab is
// hidden. A single tab never needs one, and a main window has it only in outgoing-only builds.
bool DesktopTab::showTabDropDown() const {
    if (controller_.length() < 2) return false;
    switch (tabType()) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::cm:
        return true;
    case DesktopTabType::main:
        return controller_.buildKind().outgoingOnly();
    case DesktopTabType::terminal:
    case DesktopTabType::install:
        return false;
    }
    return false;
}

void DesktopTab::updateActionPanel() { panel_->refresh(); }

void DesktopTab::scheduleVisibilityCheck() {
    // Many changes in one turn lead to a single check, which runs once the pending layout work of
    // that turn has been started. The flag is cleared before the check, so a change made during it
    // can queue another.
    if (visibilityCheckQueued_) return;
    visibilityCheckQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        visibilityCheckQueued_ = false;
        updateVisibility();
    });
}

void DesktopTab::updateVisibility() {
    const int offset = strip_->scrollBar()->value();
    const int viewport = strip_->viewport()->width();
    const auto &tabs = strip_->tabs();
    QSet<QString> existing;
    existing.reserve(tabs.size());
    for (TabWidget *w : tabs) existing.insert(w->key());
    // A set copy of the list for quick lookups. Both are updated together, while the list itself
    // keeps the order in which tabs became hidden.
    QSet<QString> listed(invisibleTabKeys_.begin(), invisibleTabKeys_.end());
    bool changed = false;
    bool anyInvisible = false;
    for (TabWidget *w : tabs) {
        const QRect g = w->geometry();
        // A tab without a width has not been laid out yet and says nothing about visibility; its
        // earlier entry stays.
        if (g.width() <= 0) continue;
        // The overlap of the tab with the visible stretch of the strip, both in content
        // coordinates; QRect::right() is one less than the true edge, hence the + 1. A tab 100
        // wide at 150 with offset 0 and a viewport of 230 shows 80 pixels and passes the
        // three-quarter mark; with a viewport of 220 it shows 70 and counts as hidden.
        const int visible = std::max(0, std::min(g.right() + 1, offset + viewport) - std::max(g.left(), offset));
        if (visible >= 0.75 * g.width()) {
            if (listed.remove(w->key())) {
                invisibleTabKeys_.removeAll(w->key());
                changed = true;
            }
        } else {
            anyInvisible = true;
            if (!listed.contains(w->key())) {
                listed.insert(w->key());
                invisibleTabKeys_ << w->key();
                changed = true;
            }
        }
    }
    // Keys whose tabs are gone leave the list with the next hidden tab's report.
    if (anyInvisible) {
        const auto before = invisibleTabKeys_.size();
        invisibleTabKeys_.removeIf([&existing](const QString &key) { return !existing.contains(key); });
        changed |= before != invisibleTabKeys_.size();
    }
    // The panel is refreshed only on a real change, so plain scrolling within the same set of tabs
    // costs nothing there.
    if (changed) updateActionPanel();
}

void DesktopTab::openDropDown(const QPoint &globalPos) {
    if (dropDownMenu_) dropDownMenu_->close();
    const QStringList keys = existingInvisibleTab();
    QList<QWidget *> rows;
    const auto &tabs = state().tabs;
    // Goes through the tabs, not the hidden keys, so rows come in tab order and carry the tab's
    // place in the whole list: the third tab reads "3." even if it is the only row.
    for (size_t i = 0; i < tabs.size(); ++i) {
        const TabInfo &tab = tabs[i];
        if (!keys.contains(tab.key)) continue;
        QString label = options_.labelGetter ? options_.labelGetter(tab.key) : tab.label;
        if (tabType() == DesktopTabType::main && services_.translate) label = services_.translate(label);
        // The row jumps by key rather than by index, because tabs may be added or removed while
        // the menu is open.
        const QString key = tab.key;
        auto onClose = tab.onTabCloseButton;
        rows << new DropDownRow(
            QStringLiteral("%1. %2").arg(i + 1).arg(label), bool(onClose),
            [this, key] { controller_.jumpToByKey(key); }, onClose);
    }
    // The window's popup-menu card: rounded, outlined, 8 px above the first
    // row and below the last, its corner at the pointer, in the face its rows
    // are drawn on.
    auto *menu = new LocalPopupMenu(this, rows, QRect(globalPos, QSize(1, 1)),
                                    MenuAppearance{.color = palette().color(QPalette::Window), .cornerRadius = 8});
    dropDownMenu_ = menu;
    menu->show();
}

void DesktopTab::showRightMenu(const std::function<QWidget *()> &menuBuilder, const QPoint &globalPos) {
    // One right-click menu at a time. The previous one is closed even if the builder then returns
    // nothing.
    if (rightMenu_) rightMenu_->close();
    QWidget *content = menuBuilder ? menuBuilder() : nullptr;
    if (!content) return;
    auto *popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // The popup deletes itself and its content when it closes, whether by a click outside, the
    // timeout or the destructor.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The size must be settled before the move, since the position is worked out from it to fit
    // the menu area.
    popup->adjustSize();
    const QRect at(globalPos, QSize(1, 1));
    popup->move(localMenuPosition(at, popup->size(), false, localMenuArea(at)));
    rightMenuTimeout_->start(300 * 1000);
    rightMenu_ = popup;
    popup->show();
}

void DesktopTab::startDragging(const QPoint &globalPos) { window_.startDragging(globalPos); }
void DesktopTab::dragTo(const QPoint &globalPos) { window_.dragTo(globalPos); }
void DesktopTab::setMovable(bool movable) { window_.setMovable(movable); }

// Returns the state that was asked for, not one read back from the window. Callers pass it
// straight to windowState_, so the button's glyph changes without waiting for the window's own
// signal.
bool DesktopTab::toggleMaximize() {
    if (window_.isMaximized()) {
        window_.unmaximize();
        return false;
    }
    window_.maximize();
    return true;
}

// Recognises double-clicks by hand from single taps, because the drag area reports a tap only when
// no pan took place.
void DesktopTab::handleBarTap() {
    if (!options_.showMaximize) return;
    // In an incoming-only build the first tab is not maximised by a double-click.
    if (controller_.buildKind().incomingOnly() && state().selected == 0) return;
    const qint64 t = now();
    int interval = services_.doubleClickTime ? services_.doubleClickTime() : 0;
    if (interval <= 0) interval = kFallbackDoubleClickMs;
    // The gap must be strictly shorter than the interval: with 500 ms, taps at 1000 and 1499 make
    // a double-click, taps at 1000 and 1500 do not. The first tap ever has no predecessor and
    // never does.
    const bool isDouble = lastTapMs_ && t - *lastTapMs_ < interval;
    lastTapMs_ = t;
    if (isDouble) windowState_.setMaximized(toggleMaximize());
}

// Main and install windows go to the member layout while it is active and to the plain position
// store otherwise. Other windows are saved only if the context names their type. Errors stop here,
// so a failed save cannot break off the close flow, which calls this first.
void DesktopTab::saveFrame(bool flush) {
    try {
        if (tabType() == DesktopTabType::main || tabType() == DesktopTabType::install) {
            if (services_.memberLayoutActive && services_.memberLayoutActive()) {
                // Nothing is saved while full screen.
                if (!window_.isFullScreen() && !windowState_.fullscreen() && services_.memberLayoutCaptureAndSave)
                    services_.memberLayoutCaptureAndSave(window_.isMaximized());
            } else if (services_.saveWindowPosition) {
                services_.saveWindowPosition(0, std::nullopt, flush);
            }
        } else if (context_.windowType && services_.saveWindowPosition) {
            services_.saveWindowPosition(*context_.windowType, context_.windowId, flush);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error saving window position: " << e.what();
    }
}

void DesktopTab::setMaximizedAndSave(bool value) {
    windowState_.setMaximized(value);
    saveFrame();
    QWidget::update();
}

void DesktopTab::onCloseRequested() {
    // One flow at a time: a second close while the host is still asking
    // would stack a second question.
    if (closeInProgress_) return;
    closeInProgress_ = true;
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running after
    // its handle is gone. closeInProgress_ stays set until one of the flow's endings clears it.
    runCloseFlow(QPointer<DesktopTab>(this));
}

// Starts the wait for leaving full screen with a fresh count, so each close gets the full number
// of ticks. The step must check for itself whether what it uses still exists.
void DesktopTab::startFullscreenPoll(std::function<void()> closeStep) {
    pendingCloseStep_ = std::move(closeStep);
    pollCount_ = 0;
    closeStepScheduled_ = false;
    pollTimer_->start(30);
}

// Works through a guarded pointer instead of this and checks it again after the await and after
// host callbacks, since the bar may have been destroyed meanwhile.
QCoro::Task<void> DesktopTab::runCloseFlow(QPointer<DesktopTab> self) {
    if (!self) co_return;
    // Saved and flushed first, while the window still has the geometry the user left it with;
    // later steps leave full screen or hide it.
    self->saveFrame(true);
    const bool main = self->isMainWindow();
    // The connection manager always asks, and its window really closes: its
    // page ends the connections then.
    const bool cm = self->tabType() == DesktopTabType::cm;
    // An ordinary main window is not asked about, since closing merely hides it. Outgoing-only
    // builds, session windows and the connection manager do ask.
    const bool ask = cm || !main || self->controller_.buildKind().outgoingOnly();
    if (ask && self->options_.onWindowCloseButton) {
        std::optional<bool> answer;
        try {
            answer = co_await self->options_.onWindowCloseButton();
        } catch (const std::exception &e) {
            // Better to keep the window than to drop sessions on an error.
            qDebug().noquote() << "Failed to ask the window whether it may close:" << e.what();
            answer = false;
        }
        if (!self) co_return;
        // Only an explicit "no" keeps the window. A missing answer lets the close go on, unlike an
        // error, which was turned into "no" above.
        if (answer && !*answer) {
            // Cleared before the signal, so a listener may start another close right away.
            self->closeInProgress_ = false;
            emit self->closeFlowFinished(false);
            co_return;
        }
    }
    auto finish = [self] {
        if (!self) return;
        self->closeInProgress_ = false;
        emit self->closeFlowFinished(true);
    };
    if (cm) {
        finish();
        // On the next turn: the answer may come while the window is still
        // handling the close it intercepted, and a close then is ignored.
        QTimer::singleShot(0, self, [self] {
            if (!self) return;
            // Without lifting the prevention first, this request would come back as another
            // closeRequested and start the flow again.
            self->window_.setPreventClose(false);
            self->window_.requestClose();
        });
        co_return;
    }
    if (main) {
        if (self->services_.unregisterMainWindow) self->services_.unregisterMainWindow();
        // The callback above may have taken the bar down, so the pointer is checked before it is
        // used again.
        if (!self) co_return;
        auto hide = [self, finish] {
            if (!self) return;
            self->window_.hide();
            finish();
        };
        // Full screen is left first, and hiding waits for the poll, so the window is not hidden in
        // the middle of the change.
        if (self->window_.isFullScreen()) {
            self->window_.setFullScreen(false);
            self->startFullscreenPoll(hide);
        } else {
            hide();
        }
        co_return;
    }
    if (self->window_.isFullScreen()) {
        self->window_.setFullScreen(false);
        // The shared state is updated together with the window for session windows; the close
        // itself continues in subWindowClose after the poll.
        self->windowState_.setFullscreen(false, false);
        self->startFullscreenPoll([self] {
            if (self) self->subWindowClose();
        });
    } else {
        self->subWindowClose();
    }
}

// Last step for a session window: remaining tabs are cleared, then the window is hidden, not
// destroyed. The main window is told after the hiding, so what it hears is already true, and
// closeFlowFinished comes last.
void DesktopTab::subWindowClose() {
    if (controller_.length() > 0) {
        qDebug().noquote() << "close not empty multiwindow from taskbar";
        controller_.clear();
    }
    window_.hide();
    if (services_.notifyMainWindowHidden) services_.notifyMainWindowHidden(context_.windowId);
    closeInProgress_ = false;
    emit closeFlowFinished(true);
}

} // namespace velmora
