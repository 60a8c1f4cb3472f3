// The building blocks of the session toolbar and its menus: the icon button
// (plain or labelled face), the icon button that opens a menu, the menu and
// its entries (button, check, radio, nested submenu), the toolbar's colours,
// and the complete pin, disconnect and mobile-actions buttons.
//
// The entries live in their own namespace: the popup menus of the tab bar
// have a MenuButton of their own.
#pragma once

#include "desktop/widgets/left_click.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class FFI;
class OrvoToolbarFace;
class ToolbarState;

namespace toolbar {

struct ToolbarTheme {
    static QColor blue() { return QColor(0xFF2C8CFF); }
    static QColor hoverBlue() { return QColor(0xFF0071FF); }
    static QColor inactiveColor() { return QColor(0xFF424242); }
    static QColor hoverInactiveColor() { return QColor(0xFF303030); }
    static QColor redAccent() { return QColor(0xFFFF5252); }
    static QColor red() { return QColor(0xFFF44336); }
    static constexpr int dividerSpaceToAction = 14;
    static constexpr int menuBorderRadius = 7;
    static QMargins menuPadding() { return {6, 14, 6, 14}; }
    // The surface of the bar and its handle, and their border.
    static QColor surface() { return QColor::fromRgba(0xF21E2430); }
    static QColor border() { return QColor::fromRgba(0x26FFFFFF); }
};

// An icon for a toolbar button: the ready icon scaled to fit size x size,
// or else the SVG asset tinted with the colour (source-in) at that size.
QPixmap toolbarIcon(const QString &svgPath, const QIcon &icon, const QColor &colour, int size, qreal dpr);

// Stores the pointer's window position in the session's input model, so that
// closing a menu can put the peer's pointer back where the user's is.
void trackMenuPointer(FFI *ffi, const QPoint &globalPos);
// Sends that last position to the peer again as a pointer move.
void menuDismissCallback(FFI *ffi);

struct IconMenuButtonOptions {
    QString svg;       // asset path, used when no icon is given
    QIcon icon;        // wins over svg
    QString tooltip;   // shown as it is (already translated)
    QColor color;      // background (plain face) or active colour (labelled face)
    QColor hoverColor; // plain face while hovered
    std::function<void()> onPressed;
    int hMargin = 2; // plain face only
    int vMargin = 6; // plain face only
    bool topLevel = true;
    int width = 32; // plain face only
    std::optional<QString> label;
    bool active = false;
    bool danger = false;
};

// What the bar's two kinds of icon buttons share: a labelled face when they
// have a label (else they paint a plain icon of the given size), hovering,
// and following the labels flag of the place they are put in.
class ToolbarFaceButton : public QWidget {
    Q_OBJECT
public:
    bool hovered() const { return hovered_; }
    // The labelled face, when the button has a label.
    OrvoToolbarFace *face() const { return face_; }
    // Follows the labels flag of its place.
    void syncLabels();
    QSize sizeHint() const override;

protected:
    ToolbarFaceButton(const QString &tooltip, QSize plainSize, QWidget *parent);
    // Gives the button its labelled face (else it paints the plain one).
    void makeFace(const QString &svg, const QIcon &icon, const std::optional<QString> &label,
                  std::optional<QColor> activeColor, bool danger);
    // The face follows a change of the labels flag and the button its face;
    // false when there is no face and the plain one is to be painted.
    bool followFace();
    void paintPlainFace(const QRectF &box, const QColor &fill, const QString &svg, const QIcon &icon);
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    bool event(QEvent *e) override;

private:
    void setHovered(bool on);
    void layoutFace();
    QSize plainSize_;
    OrvoToolbarFace *face_ = nullptr;
    bool hovered_ = false;
};

class IconMenuButton : public ToolbarFaceButton {
    Q_OBJECT
public:
    explicit IconMenuButton(IconMenuButtonOptions options, QWidget *parent = nullptr);
    const IconMenuButtonOptions &options() const { return options_; }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    IconMenuButtonOptions options_;
    LeftClick click_;
};

// ---------------------------------------------------------------- menus

// What a toolbar's menus take from the window's look; the toolbar that holds
// a menu's anchor answers it (menus outside a toolbar keep the palette's).
class ToolbarLook {
public:
    virtual ~ToolbarLook() = default;
    virtual QColor menuBorder() const = 0;
};

struct MenuStyle {
    int borderRadius = ToolbarTheme::menuBorderRadius;
    QMargins padding = ToolbarTheme::menuPadding();
    std::optional<int> minWidth;
    std::optional<int> maxWidth;
};

// Where a toolbar menu of the given size goes inside area (the screen less
// its reserved parts): below the anchor, or above it where only that fits;
// beside it (right, else left) for a nested menu. Where neither side fits it
// shifts onto the area, and a menu taller or wider than the area is cut to
// it (its entries then scroll).
QRect placeToolbarMenu(const QRect &anchor, const QSize &menu, bool nested, const QRect &area);

// An open toolbar menu. Its entries come from a builder that it calls again
// on rebuild(), so a menu can show new values while it stays open.
class ToolbarMenu : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QList<QWidget *>()>;
    ToolbarMenu(QWidget *anchor, Builder builder, MenuStyle style, ToolbarMenu *parentMenu = nullptr);
    ~ToolbarMenu() override;

    // The menu that holds w; none when w is in no toolbar menu.
    static ToolbarMenu *of(const QWidget *w);
    // Builds the entries again in place.
    void rebuild();
    // Opens below the anchor (right of it for a nested menu), kept on the
    // anchor's screen; see placeToolbarMenu.
    void open();
    // Closes this menu and every menu it was opened from.
    void closeAll();
    ToolbarMenu *parentMenu() const { return parentMenu_; }
    QList<QWidget *> entries() const { return entries_; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // The size that shows every entry.
    QSize fullSize() const;
    // The full size the menu was last placed for; none until open().
    QSize placedFor_;
    QPointer<QWidget> anchor_;
    Builder builder_;
    MenuStyle style_;
    QPointer<ToolbarMenu> parentMenu_;
    QList<QWidget *> entries_;
    // The entries scroll when the menu is taller than the screen.
    QScrollArea *scroll_;
    QWidget *content_;
    QVBoxLayout *column_;
    bool closedSent_ = false;
};

// The common row of every menu entry: hover highlight, the session's
// pointer tracking, disabled look without an action.
class MenuEntryRow : public QWidget {
    Q_OBJECT
public:
    MenuEntryRow(QWidget *child, FFI *ffi, bool enabled, QWidget *parent = nullptr);
    ~MenuEntryRow() override;
    bool isEntryEnabled() const { return enabled_; }
    // For entries whose state follows a value while the menu stays open.
    void setEntryEnabled(bool on);
    QWidget *child() const { return child_; }
    // Moves the whole entry, its mark with its label, in under the entry
    // above it, so the mark and the label keep the spacing of every entry.
    void setIndent(int pixels);

protected:
    // Runs when the row is clicked while enabled.
    virtual void activate() = 0;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    // Paints what sits before the child (check marks, radio dots).
    virtual void paintLeading(QPainter &, const QRect &) {}
    FFI *ffi() const;
    QHBoxLayout *row() const { return row_; }
    // The pointer position for the session, then the menus close.
    void dismissMenus();

private:
    QWidget *child_;
    QPointer<FFI> ffi_;
    bool enabled_;
    bool hovered_ = false;
    int indent_ = 0;
    LeftClick click_;
    QHBoxLayout *row_;
};

class MenuButton : public MenuEntryRow {
    Q_OBJECT
public:
    MenuButton(std::function<void()> onPressed, QWidget *child, FFI *ffi, QIcon trailingIcon = {},
               QWidget *parent = nullptr);
    // A click on the trailing icon runs this first, then the entry's action.
    void setTrailingAction(std::function<void()> action) { onTrailingPressed_ = std::move(action); }
    QWidget *trailingIcon() const { return trailingIcon_; }

protected:
    void activate() override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    std::function<void()> onPressed_;
    std::function<void()> onTrailingPressed_;
    QWidget *trailingIcon_ = nullptr;
    bool trailingHit_ = false;
};

class CkbMenuButton : public MenuEntryRow {
    Q_OBJECT
public:
    CkbMenuButton(bool value, std::function<void(bool)> onChanged, QWidget *child, FFI *ffi, QWidget *parent = nullptr);
    bool value() const { return value_; }

protected:
    void activate() override;
    void paintLeading(QPainter &p, const QRect &box) override;

private:
    bool value_;
    std::function<void(bool)> onChanged_;
};

// The radio row without its value type.
class RdoMenuButtonBase : public MenuEntryRow {
    Q_OBJECT
public:
    RdoMenuButtonBase(bool selected, bool enabled, bool closeOnActivate, QWidget *child, FFI *ffi,
                      QWidget *parent = nullptr);
    bool selected() const { return selected_; }

protected:
    void activate() override;
    void paintLeading(QPainter &p, const QRect &box) override;
    virtual void choose() = 0;

private:
    bool selected_;
    bool closeOnActivate_;
};

// A radio entry of a group: without close-on-activate the menu stays open
// and the pointer is not sent again.
template <typename T> class RdoMenuButton : public RdoMenuButtonBase {
public:
    RdoMenuButton(T value, std::optional<T> groupValue, std::function<void(T)> onChanged, QWidget *child, FFI *ffi,
                  bool closeOnActivate = false, QWidget *parent = nullptr)
        : RdoMenuButtonBase(groupValue && *groupValue == value, bool(onChanged), closeOnActivate, child, ffi, parent),
          value_(std::move(value)), onChanged_(std::move(onChanged)) {}

protected:
    void choose() override {
        // A copy: the action may rebuild the menu and with it this entry.
        auto action = onChanged_;
        T v = value_;
        if (action) action(v);
    }

private:
    T value_;
    std::function<void(T)> onChanged_;
};

// An entry that opens a nested menu of its own entries.
class SubmenuButton : public MenuEntryRow {
    Q_OBJECT
public:
    SubmenuButton(ToolbarMenu::Builder entries, QString title, FFI *ffi, QWidget *parent = nullptr);
    ToolbarMenu *openMenu() const { return menu_; }

protected:
    void activate() override;
    void enterEvent(QEnterEvent *e) override;

private:
    ToolbarMenu::Builder entries_;
    QPointer<ToolbarMenu> menu_;
};

// A plain text child for menu entries.
QWidget *menuText(const QString &text);

// A thin line between two groups of a menu.
class MenuDivider : public QWidget {
    Q_OBJECT
public:
    explicit MenuDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *e) override;
};

// The toolbar button that opens a menu; its entries are built each time
// the menu opens (and again when the open menu is rebuilt).
struct IconSubmenuButtonOptions {
    QString svg;
    QIcon icon;
    int width = 32;
    std::optional<MenuStyle> menuStyle;
    std::optional<QString> label;
    QString tooltip;
};

class IconSubmenuButton : public ToolbarFaceButton {
    Q_OBJECT
public:
    IconSubmenuButton(FFI *ffi, ToolbarMenu::Builder entries, IconSubmenuButtonOptions options,
                      QWidget *parent = nullptr);
    ~IconSubmenuButton() override;
    ToolbarMenu *openMenu() const { return menu_; }
    void rebuildMenu();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QPointer<FFI> ffi_;
    ToolbarMenu::Builder entries_;
    IconSubmenuButtonOptions options_;
    QPointer<ToolbarMenu> menu_;
};

// ---------------------------------------------------------------- buttons of the bar

// A place in the bar whose one button is made anew from the session's
// models; it takes no room while it holds none.
class ToolbarSlot : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarSlot(QWidget *parent = nullptr);
    QWidget *button() const { return button_; }

protected:
    void setButton(QWidget *button);

private:
    QWidget *button_ = nullptr;
};

// A flat button of the toolbar's handle: a 20-pixel face, washed light blue
// while hovered.
class HandleButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 20;
    explicit HandleButton(std::function<void()> onPressed, QWidget *parent = nullptr);
    // An icon in white at 70 %.
    void setIcon(const QString &svg, const QString &tooltip);
    // A face of the caller's drawing.
    void setFace(const QPixmap &face, const QString &tooltip);

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    std::function<void()> onPressed_;
    QString svg_;
    QPixmap face_;
    bool hovered_ = false;
    LeftClick click_;
};

// A slot in the bar whose button is made again when what it shows changes;
// hidden while its builder gives nothing.
class RebuildingSlot : public QWidget {
    Q_OBJECT
public:
    explicit RebuildingSlot(std::function<QWidget *()> build, QWidget *parent = nullptr);
    void rebuild();
    QWidget *current() const { return current_; }

protected:
    // For a slot whose builder is one of its own members: given (and built)
    // once the slot is whole.
    RebuildingSlot() = default;
    void setBuilder(std::function<QWidget *()> build);
    bool event(QEvent *e) override;

private:
    std::function<QWidget *()> build_;
    QPointer<QWidget> current_;
};

// Pin: blue "已釘選" while pinned, grey "釘選" otherwise; flips the pin.
QWidget *buildPinMenu(ToolbarState &state, const std::function<QString(const QString &)> &tr);
// Disconnect: asks the end-of-connection question, then closes the tab.
QWidget *buildCloseMenu(std::function<void()> onPressed, const std::function<QString(const QString &)> &tr);
// Mobile actions, for Android peers only (none otherwise).
QWidget *buildMobileActionMenu(FFI &ffi, const std::function<QString(const QString &)> &tr);

} // namespace toolbar
} // namespace velmora
