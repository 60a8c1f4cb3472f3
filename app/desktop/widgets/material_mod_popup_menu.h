// The app's own popup menu: opens and closes without animation, sits with
// its top-left corner at the requested point (kept on the screen, flush
// with its edge), is exactly as wide as its widest item, and its items close
// it without a value.
#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

// Where a menu that a button opens goes (on the screen): right under the
// button, from its left edge, so the menu never covers its own button.
QRect belowOf(const QWidget *button);

// Closes the popup menu (or other popup) that holds w. Answers false when
// w is not inside one.
bool closeEnclosingMenu(QWidget *w);
// Whether w sits inside a popup that closeEnclosingMenu can close.
bool canCloseEnclosingMenu(const QWidget *w);

class PopupMenuItem : public QWidget {
    Q_OBJECT
public:
    PopupMenuItem(QWidget *child, int height, std::function<void()> onTap = {},
                  std::optional<QMargins> padding = std::nullopt);
    QWidget *child() const { return child_; }
    bool isItemEnabled() const { return true; }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QWidget *child_;
    std::function<void()> onTap_;
    bool hovered_ = false;
    bool pressed_ = false;
};

class PopupMenuDivider : public QWidget {
    Q_OBJECT
public:
    explicit PopupMenuDivider(int height);

protected:
    void paintEvent(QPaintEvent *e) override;
};

struct MenuAppearance {
    std::optional<QColor> color;
    std::optional<int> elevation;
    std::optional<qreal> cornerRadius; // the card's shape
    std::optional<int> minWidth;       // constraints
    std::optional<int> maxWidth;
};

// A menu body: the card with its items, 8 pixels above the first and below
// the last. Also used on its own inside attached popups (tab menus).
class PopupMenu : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the items.
    explicit PopupMenu(const QList<QWidget *> &items, MenuAppearance appearance = {}, QWidget *parent = nullptr);
    // The laid-out size of each item, in order.
    std::vector<QSize> itemSizes() const;
    QSize sizeHint() const override;
    // Limits the height; the items scroll beyond it.
    void setMaximumMenuHeight(int h);
    qreal cornerRadius() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QList<QWidget *> items_;
    MenuAppearance appearance_;
    QScrollArea *scroll_;
    QWidget *content_;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
};

// The top-left corner of a menu of the given size opened at position,
// inside area (the screen less its reserved parts).
QPoint localMenuPosition(const QRect &position, const QSize &menuSize, bool rightToLeft, const QRect &area);
// The screen area a menu at position may use: the screen whose centre is
// nearest to the position's centre, less its reserved parts.
QRect localMenuArea(const QRect &position);

// The open menu window; deletes itself once closed.
class LocalPopupMenu : public QWidget {
    Q_OBJECT
public:
    LocalPopupMenu(QWidget *context, const QList<QWidget *> &items, const QRect &position, MenuAppearance appearance);
    ~LocalPopupMenu() override;
    PopupMenu *body() const { return body_; }
    void relayout();

    bool isClosed() const { return closedSent_; }

signals:
    void closed();

protected:
    void hideEvent(QHideEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    PopupMenu *body_;
    QRect position_;
    bool rightToLeft_;
    bool closedSent_ = false;
};

// Shows the menu and completes, without a value, when it closes. opened,
// when given, receives the menu window right after it is shown.
QCoro::Task<void> showMenu(QWidget *context, const QList<QWidget *> &items, const QRect &position,
                           MenuAppearance appearance = {}, std::function<void(LocalPopupMenu *)> opened = {});

} // namespace velmora
