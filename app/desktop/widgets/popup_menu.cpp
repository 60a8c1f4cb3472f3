/*
 * Turns menu entries into the rows of a popup menu or a standing panel, and carries clicks from
 * the rows back to the entries. Button and switch rows share ownership of their entry and
 * subscribe to its values, so a change of state or availability shows in the open menu. On a click
 * the entry first closes the enclosing popup, if it is set to, and then runs its action or awaits
 * its setter. That can destroy the row, so the entry keeps itself alive meanwhile, which requires
 * it to be owned by a shared_ptr. A check box and a hover button complete the set.
 */
#include "desktop/widgets/popup_menu.h"

#include "desktop/widgets/left_click.h"

#include <QDebug>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <exception>

namespace velmora {

QFont MenuTextStyle::font(const QFont &base) const {
    QFont f = base;
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    return f;
}

MenuTextStyle MenuEntryBase::enabledStyle(const QWidget *context) {
    // Without a context the application's default palette supplies the text colour.
    const QPalette pal = context ? context->palette() : QPalette();
    return MenuTextStyle{14, 400, pal.color(QPalette::WindowText)};
}

MenuTextStyle MenuEntryBase::disabledStyle() { return MenuTextStyle{14, 400, QColor(Qt::gray)}; }

QList<QWidget *> buildMenuItems(const std::vector<std::shared_ptr<MenuEntryBase>> &entries, QWidget *context,
                                const MenuConfig &conf) {
    QList<QWidget *> items;
    for (const auto &entry : entries) items += entry->build(context, conf);
    return items;
}

QCoro::Task<void> showEntriesMenu(QWidget *context, std::vector<std::shared_ptr<MenuEntryBase>> entries,
                                  QPoint globalPos) {
    MenuAppearance appearance;
    appearance.elevation = 8;
    // The menu is placed by a one-pixel rectangle at globalPos, so it opens with its corner at
    // that point unless the screen edge pushes it back.
    QPointer<QWidget> guard(context);
    const QList<QWidget *> items = buildMenuItems(entries, context, MenuConfig{});
    // The entries live until the menu closes.
    auto shown = showMenu(guard, items, QRect(globalPos, QSize(1, 1)), appearance);
    co_await shown;
}

QWidget *menuPanel(const QString &objectName, std::vector<std::shared_ptr<MenuEntryBase>> entries,
                   const MenuConfig &conf) {
    auto *menu = new QFrame;
    menu->setObjectName(objectName);
    menu->setFrameShape(QFrame::StyledPanel);
    menu->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(menu);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    // The rows are built before the entries are moved away below. Adding them to the layout makes
    // them children of the panel.
    for (QWidget *item : buildMenuItems(entries, menu, conf)) layout->addWidget(item);
    // The entries live as long as their items.
    auto *keep = new QObject(menu);
    // The lambda has nothing to do when it runs; it is there for its capture. The connection holds
    // the entries and releases them when keep is destroyed along with the panel.
    QObject::connect(keep, &QObject::destroyed, [entries = std::move(entries)] {});
    return menu;
}

namespace {

QLabel *styledLabel(const QString &text, const MenuTextStyle &style, QWidget *context) {
    auto *label = new QLabel(text);
    label->setFont(style.font(context ? context->font() : label->font()));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, style.color);
    label->setPalette(pal);
    // Clicks on the text pass through to the row, which decides what counts as a click.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// ---- button entry ----

class MenuEntryButtonWidget : public QWidget {
public:
    MenuEntryButtonWidget(std::shared_ptr<MenuEntryButton> entry, const MenuConfig &conf, QWidget *context)
        : entry_(std::move(entry)), context_(context) {
        setFixedHeight(conf.height);
        if (conf.boxWidth) setFixedWidth(*conf.boxWidth);
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(entry_->padding.value_or(QMargins()));
        layout_->setSpacing(0);
        rebuild();
        // The child receives its style when it is built, so a change of enabled needs a new child
        // and not just a repaint. The value is used here without a null check because build has
        // filled it in.
        entry_->enabled->subscribe(this, [this](bool) { rebuild(); });
    }

protected:
    void mousePressEvent(QMouseEvent *e) override { click_.press(e); }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // The state is read at the release, so a row that was disabled while the button was held
        // down does nothing.
        if (click_.release(*this, e) && entry_->enabled->value()) entry_->press(this);
    }

private:
    void rebuild() {
        if (child_) child_->deleteLater();
        const bool on = entry_->enabled->value();
        const MenuTextStyle style = on ? MenuEntryBase::enabledStyle(context_) : MenuEntryBase::disabledStyle();
        // Without a builder, or when it returns null, the row stays empty but still takes clicks.
        child_ = entry_->childBuilder ? entry_->childBuilder(style) : nullptr;
        if (child_) {
            child_->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout_->addWidget(child_, 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
        setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    std::shared_ptr<MenuEntryButton> entry_;
    QPointer<QWidget> context_;
    QHBoxLayout *layout_;
    QPointer<QWidget> child_;
    LeftClick click_;
};

MenuEntryButton::MenuEntryButton(ChildBuilder childBuilder, std::function<void()> proceed, bool dismissOnClicked,
                                 std::function<void()> dismissCallback, std::shared_ptr<Rx<bool>> enabled,
                                 std::optional<QMargins> padding)
    : MenuEntryBase(dismissOnClicked, std::move(dismissCallback), std::move(enabled)),
      childBuilder(std::move(childBuilder)), proceed(std::move(proceed)), padding(padding) {}

std::shared_ptr<MenuEntryButton> MenuEntryButton::create(ChildBuilder childBuilder, std::function<void()> proceed,
                                                         bool dismissOnClicked, std::function<void()> dismissCallback,
                                                         std::shared_ptr<Rx<bool>> enabled,
                                                         std::optional<QMargins> padding) {
    // Entries have to be owned by a shared_ptr from the start: build and press call
    // shared_from_this, which throws on an object that is not.
    return std::shared_ptr<MenuEntryButton>(new MenuEntryButton(std::move(childBuilder), std::move(proceed),
                                                                dismissOnClicked, std::move(dismissCallback),
                                                                std::move(enabled), padding));
}

MenuEntryButton::ChildBuilder MenuEntryButton::text(const QString &label) {
    // The label is made when the row asks for it, with the style of that moment, so one builder
    // serves the enabled and the disabled look.
    return [label](const MenuTextStyle &style) -> QWidget * { return styledLabel(label, style, nullptr); };
}

QList<QWidget *> MenuEntryButton::build(QWidget *context, const MenuConfig &conf) {
    // An entry without the value counts as enabled. It is created once and kept in the entry, so
    // rows from a later build follow the same value.
    if (!enabled) enabled = std::make_shared<Rx<bool>>(true);
    auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
    auto *child = new MenuEntryButtonWidget(self, conf, context);
    // The item gets no callback and no margins. The inner widget accepts the presses and releases
    // made on it, so closing there follows dismissOnClicked and not the item's own rule of closing
    // after a click.
    return {new PopupMenuItem(child, conf.height, {}, QMargins())};
}

void MenuEntryButton::press(QWidget *source) {
    // Closing the menu can destroy the row that held the last other reference to this entry, while
    // its callbacks still have to run.
    auto keep = shared_from_this();
    if (dismissOnClicked && canCloseEnclosingMenu(source)) {
        // The popup closes before the action runs, so whatever the action opens does not compete
        // with it. In a panel outside any popup this block is skipped, the dismiss callback
        // included, and the action runs alone.
        closeEnclosingMenu(source);
        if (dismissCallback) dismissCallback();
    }
    if (proceed) proceed();
}

// ---- divider ----

QList<QWidget *> MenuEntryDivider::build(QWidget *, const MenuConfig &conf) {
    return {new PopupMenuDivider(conf.dividerHeight)};
}

// ---- switches ----

class MenuSwitchRow : public QWidget {
public:
    MenuSwitchRow(std::shared_ptr<MenuEntrySwitchBase> entry, const MenuConfig &conf, QWidget *context)
        : entry_(std::move(entry)) {
        setFixedHeight(conf.height);
        if (conf.boxWidth) setFixedWidth(*conf.boxWidth);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(entry_->padding.value_or(QMargins()));
        row->setSpacing(8);
        // The style is dereferenced unchecked: build fills it in before it creates a row.
        label_ = styledLabel(entry_->text, *entry_->textStyle, context);
        // applyEnabled overwrites the label's colour with the disabled one, so the original is
        // kept here for switching back.
        enabledColor_ = entry_->textStyle->color;
        row->addWidget(label_, 0, Qt::AlignVCenter);
        row->addStretch(1);
        box_ = new MenuCheckBox(conf.commonColor, this);
        row->addWidget(box_, 0, Qt::AlignRight | Qt::AlignVCenter);
        auto value = entry_->currentValue();
        box_->setChecked(value->value());
        // setChecked emits no signal, so showing a new value in the box cannot call the setter
        // again.
        value->subscribe(box_, [box = box_](bool on) { box->setChecked(on); });
        // The box accepts its own mouse events, so a click on it does not reach the row's release
        // handler as well, and one click causes one change.
        connect(box_, &MenuCheckBox::toggleRequested, this, [this](bool wanted) {
            if (entry_->isEnabled()) entry_->activate(this, wanted);
        });
        if (entry_->enabled) entry_->enabled->subscribe(this, [this](bool) { applyEnabled(); });
        applyEnabled();
    }

protected:
    void mousePressEvent(QMouseEvent *e) override { click_.press(e); }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // A click on the row asks for the opposite of the value held now, at the release, not of
        // the one shown when the button went down.
        if (click_.release(*this, e) && entry_->isEnabled()) entry_->activate(this, !entry_->currentValue()->value());
    }

private:
    void applyEnabled() {
        const bool on = entry_->isEnabled();
        QPalette pal = label_->palette();
        pal.setColor(QPalette::WindowText, on ? enabledColor_ : MenuEntryBase::disabledStyle().color);
        label_->setPalette(pal);
        box_->setInteractive(on);
        box_->setEnabled(on);
        setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    std::shared_ptr<MenuEntrySwitchBase> entry_;
    QLabel *label_;
    MenuCheckBox *box_;
    QColor enabledColor_;
    LeftClick click_;
};

QList<QWidget *> MenuEntrySwitchBase::build(QWidget *context, const MenuConfig &conf) {
    // The style comes from the context of the first build and is kept, so later builds reuse its
    // colour.
    if (!textStyle) textStyle = enabledStyle(context);
    auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
    return {new PopupMenuItem(new MenuSwitchRow(self, conf, context), conf.height, {}, QMargins())};
}

void MenuEntrySwitchBase::tryPop(QWidget *context) {
    if (dismissOnClicked && canCloseEnclosingMenu(context)) {
        closeEnclosingMenu(context);
        if (dismissCallback) dismissCallback();
    }
}

void MenuEntrySwitchBase::activate(QWidget *source, bool newValue) {
    auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
    // The menu closes before the change starts, so a slow setter does not hold it open.
    tryPop(source);
    // The entry stays alive until the change is through, even when the
    // menu (and the row) is already gone.
    [](std::shared_ptr<MenuEntrySwitchBase> entry, bool v) -> QCoro::Task<void> {
        // The entry and the value are parameters because the coroutine's frame owns those.
        // Captures would live in the lambda object, a temporary that ends with this statement
        // while setOption may still be suspended.
        co_await entry->setOption(v);
    }(self, newValue);
}

MenuEntrySwitch::MenuEntrySwitch(QString text, Getter getter, Setter setter, bool dismissOnClicked,
                                 std::function<void()> dismissCallback, std::shared_ptr<Rx<bool>> enabled,
                                 std::optional<QMargins> padding)
    : MenuEntrySwitchBase(std::move(text), dismissOnClicked, std::move(dismissCallback), std::move(enabled), padding),
      getter(std::move(getter)), setter(std::move(setter)) {}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(QString text, Getter getter, Setter setter,
                                                         bool dismissOnClicked, std::function<void()> dismissCallback,
                                                         std::shared_ptr<Rx<bool>> enabled,
                                                         std::optional<QMargins> padding) {
    // The getter is copied, not moved, because it is needed again just below for the first read.
    std::shared_ptr<MenuEntrySwitch> entry(new MenuEntrySwitch(std::move(text), getter, std::move(setter),
                                                               dismissOnClicked, std::move(dismissCallback),
                                                               std::move(enabled), padding));
    if (getter) {
        [](Getter get, std::shared_ptr<Rx<bool>> value) -> QCoro::Task<void> {
            try {
                // The first state may arrive after the row is already shown; the row's
                // subscription then updates the box. The task holds the value itself, so the read
                // may finish after the entry is gone.
                value->set(co_await get());
            } catch (const std::exception &e) {
                qDebug().noquote() << "Failed to read the menu switch state:" << e.what();
            }
        }(getter, entry->value_);
    }
    return entry;
}

QCoro::Task<void> MenuEntrySwitch::setOption(std::optional<bool> option) {
    // No option means no change: neither the setter nor the getter is called.
    if (!option) co_return;
    auto keep = shared_from_this();
    try {
        if (setter) co_await setter(*option);
        if (getter) {
            // The getter has the last word. If the setter was asked for true but the getter still
            // answers false, the value stays false and the box stays empty. Without a getter the
            // value is left as it was, and an exception from the setter skips this read.
            const bool now = co_await getter();
            if (now != value_->value()) value_->set(now);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to change the menu switch:" << e.what();
    }
}

// A missing value is replaced by a new one that starts at false, so the other methods can use it
// without a null check.
MenuEntrySwitchSync::MenuEntrySwitchSync(QString text, std::shared_ptr<Rx<bool>> value, Setter setter,
                                         bool dismissOnClicked, std::function<void()> dismissCallback,
                                         std::shared_ptr<Rx<bool>> enabled, std::optional<QMargins> padding)
    : MenuEntrySwitchBase(std::move(text), dismissOnClicked, std::move(dismissCallback), std::move(enabled), padding),
      setter(std::move(setter)), value(value ? std::move(value) : std::make_shared<Rx<bool>>(false)) {}

std::shared_ptr<MenuEntrySwitchSync> MenuEntrySwitchSync::create(QString text, std::shared_ptr<Rx<bool>> value,
                                                                 Setter setter, bool dismissOnClicked,
                                                                 std::function<void()> dismissCallback,
                                                                 std::shared_ptr<Rx<bool>> enabled,
                                                                 std::optional<QMargins> padding) {
    return std::shared_ptr<MenuEntrySwitchSync>(
        new MenuEntrySwitchSync(std::move(text), std::move(value), std::move(setter), dismissOnClicked,
                                std::move(dismissCallback), std::move(enabled), padding));
}

QCoro::Task<void> MenuEntrySwitchSync::setOption(std::optional<bool> option) {
    if (!option) co_return;
    auto keep = shared_from_this();
    try {
        if (setter) co_await setter(*option);
        // There is no getter to ask here, so the requested option becomes the state once the
        // setter has completed. If the setter throws, this line is skipped and the box keeps its
        // old state.
        if (*option != value->value()) value->set(*option);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to change the menu switch:" << e.what();
    }
}

// ---- check box ----

MenuCheckBox::MenuCheckBox(QColor accent, QWidget *parent) : QWidget(parent), accent_(accent) {
    setFixedSize(sizeHint());
}

QSize MenuCheckBox::sizeHint() const {
    // Adding 0.5 before the cut to int rounds to the nearest pixel: a product of 16.2 gives 16,
    // one of 16.7 gives 17.
    const int side = int(18 * MenuEntrySwitchBase::kCheckBoxScale + 0.5);
    return {side, side};
}

void MenuCheckBox::setChecked(bool on) {
    if (checked_ == on) return;
    checked_ = on;
    update();
}

void MenuCheckBox::mousePressEvent(QMouseEvent *e) { click_.press(e); }

void MenuCheckBox::mouseReleaseEvent(QMouseEvent *e) {
    // The box reports the wish and leaves checked_ alone; the tick changes when the owner calls
    // setChecked, so a refused change does not show.
    if (click_.release(*this, e) && interactive_) emit toggleRequested(!checked_);
}

void MenuCheckBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = isEnabled() ? accent_ : QColor(Qt::gray);
    if (checked_) {
        QPainterPath path;
        path.addRoundedRect(box, 2, 2);
        p.fillPath(path, accent);
        QPen pen(Qt::white, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const qreal w = box.width();
        // The points are fractions of the width for both axes, which works because the box is
        // square. At a width of 16 the tick runs from (3.52, 8.32) through (6.72, 11.52) to
        // (12.48, 4.8), measured from the box's corner.
        QPolygonF tick{{box.left() + w * 0.22, box.top() + w * 0.52},
                       {box.left() + w * 0.42, box.top() + w * 0.72},
                       {box.left() + w * 0.78, box.top() + w * 0.30}};
        p.drawPolyline(tick);
    } else {
        QColor edge = isEnabled() ? palette().color(QPalette::WindowText) : QColor(Qt::gray);
        edge.setAlpha(160);
        p.setPen(QPen(edge, 1.4));
        p.drawRoundedRect(box.adjusted(0.3, 0.3, -0.3, -0.3), 2, 2);
    }
}

// ---- menu button ----

MenuButton::MenuButton(QIcon icon, QString tooltip, std::function<void()> onPressed, QColor color, QColor hoverColor,
                       QMargins padding, QWidget *parent)
    : QAbstractButton(parent), color_(color), hoverColor_(hoverColor), padding_(padding), tip_(std::move(tooltip)) {
    setIcon(icon);
    setIconSize(QSize(16, 16));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    tipTimer_.setSingleShot(true);
    tipTimer_.setInterval(300);
    connect(&tipTimer_, &QTimer::timeout, this, [this] {
        // The tip comes after 300 ms of hovering, at the place the pointer has reached by then.
        if (hovered_ && !tip_.isEmpty()) QToolTip::showText(QCursor::pos(), tip_, this);
    });
    connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
}

QSize MenuButton::sizeHint() const {
    // The 8 leaves 4 pixels around the icon on each side: a 16-pixel icon with no padding gives 24
    // by 24, and a padding of 2 all round gives 28 by 28.
    return QSize(iconSize().width() + 8 + padding_.left() + padding_.right(),
                 iconSize().height() + 8 + padding_.top() + padding_.bottom());
}

void MenuButton::enterEvent(QEnterEvent *e) {
    hovered_ = true;
    tipTimer_.start();
    update();
    QAbstractButton::enterEvent(e);
}

void MenuButton::leaveEvent(QEvent *e) {
    hovered_ = false;
    // Without the stop, a pointer that only brushed the button would leave a timer running behind
    // it.
    tipTimer_.stop();
    QToolTip::hideText();
    update();
    QAbstractButton::leaveEvent(e);
}

void MenuButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The padding lies outside the painted box but inside the widget, so it still takes hovers and
    // clicks.
    const QRectF box = QRectF(rect()).marginsRemoved(QMarginsF(padding_));
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.fillPath(path, hovered_ ? hoverColor_ : color_);
    // The pressed tint is translucent and goes over the hover fill, before the icon, so it does
    // not dim the icon.
    if (isDown()) {
        QColor ink = hoverColor_.darker(115);
        ink.setAlpha(90);
        p.fillPath(path, ink);
    }
    const QSize is = iconSize();
    // The icon is centred in the padded box and not in the widget, so uneven padding moves both
    // together.
    const QRect iconRect(QPoint(int(box.center().x() - is.width() / 2.0), int(box.center().y() - is.height() / 2.0)),
                         is);
    icon().paint(&p, iconRect);
}

} // namespace velmora
