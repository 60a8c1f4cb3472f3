// Menu entries (buttons, dividers, check-box switches) that context menus
// are built from, and the small rounded icon button menus are opened with.
#pragma once

#include "desktop/widgets/left_click.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "platform/rx.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct MenuConfig {
    int height = 20;
    int dividerHeight = 3;
    std::optional<int> boxWidth;
    QColor commonColor = QColor(0xFF0071FF);
};

struct MenuTextStyle {
    int size = 14;
    int weight = 400;
    QColor color;
    QFont font(const QFont &base) const;
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
public:
    virtual ~MenuEntryBase() = default;

    bool dismissOnClicked = false;
    std::function<void()> dismissCallback;
    std::shared_ptr<Rx<bool>> enabled; // absent: enabled

    // The menu items this entry contributes (exactly one for every kind).
    virtual QList<QWidget *> build(QWidget *context, const MenuConfig &conf) = 0;
    static MenuTextStyle enabledStyle(const QWidget *context);
    static MenuTextStyle disabledStyle();

protected:
    MenuEntryBase(bool dismissOnClicked, std::function<void()> dismissCallback, std::shared_ptr<Rx<bool>> enabled)
        : dismissOnClicked(dismissOnClicked), dismissCallback(std::move(dismissCallback)), enabled(std::move(enabled)) {
    }
};

class MenuEntryButton : public MenuEntryBase {
public:
    using ChildBuilder = std::function<QWidget *(const MenuTextStyle &)>;
    static std::shared_ptr<MenuEntryButton> create(ChildBuilder childBuilder, std::function<void()> proceed,
                                                   bool dismissOnClicked = false,
                                                   std::function<void()> dismissCallback = {},
                                                   std::shared_ptr<Rx<bool>> enabled = {},
                                                   std::optional<QMargins> padding = std::nullopt);
    // A plain text label for childBuilder.
    static ChildBuilder text(const QString &label);

    ChildBuilder childBuilder;
    std::function<void()> proceed;
    std::optional<QMargins> padding;

    QList<QWidget *> build(QWidget *context, const MenuConfig &conf) override;

private:
    MenuEntryButton(ChildBuilder childBuilder, std::function<void()> proceed, bool dismissOnClicked,
                    std::function<void()> dismissCallback, std::shared_ptr<Rx<bool>> enabled,
                    std::optional<QMargins> padding);
    friend class MenuEntryButtonWidget;
    void press(QWidget *source);
};

class MenuEntryDivider : public MenuEntryBase {
public:
    static std::shared_ptr<MenuEntryDivider> create() {
        return std::shared_ptr<MenuEntryDivider>(new MenuEntryDivider);
    }
    QList<QWidget *> build(QWidget *context, const MenuConfig &conf) override;

private:
    MenuEntryDivider() : MenuEntryBase(false, {}, {}) {}
};

enum class SwitchType { sswitch, scheckbox };

class MenuEntrySwitchBase : public MenuEntryBase {
public:
    // The check box is drawn at this scale of its ordinary size.
    static constexpr double kCheckBoxScale = 0.8;

    SwitchType switchType = SwitchType::scheckbox;
    QString text;
    std::optional<QMargins> padding;
    std::optional<MenuTextStyle> textStyle; // made at the first build

    bool isEnabled() const { return !enabled || enabled->value(); }
    void tryPop(QWidget *context);
    virtual QCoro::Task<void> setOption(std::optional<bool> option) = 0;
    virtual std::shared_ptr<Rx<bool>> currentValue() const = 0;

    QList<QWidget *> build(QWidget *context, const MenuConfig &conf) override;

protected:
    MenuEntrySwitchBase(QString text, bool dismissOnClicked, std::function<void()> dismissCallback,
                        std::shared_ptr<Rx<bool>> enabled, std::optional<QMargins> padding)
        : MenuEntryBase(dismissOnClicked, std::move(dismissCallback), std::move(enabled)), text(std::move(text)),
          padding(padding) {}

private:
    friend class MenuSwitchRow;
    void activate(QWidget *source, bool newValue);
};

// A switch whose state the getter reports: after a change it reads the
// getter again, so the box shows what was stored, not what was asked.
class MenuEntrySwitch : public MenuEntrySwitchBase {
public:
    using Getter = std::function<QCoro::Task<bool>()>;
    using Setter = std::function<QCoro::Task<void>(bool)>;
    static std::shared_ptr<MenuEntrySwitch> create(QString text, Getter getter, Setter setter,
                                                   bool dismissOnClicked = false,
                                                   std::function<void()> dismissCallback = {},
                                                   std::shared_ptr<Rx<bool>> enabled = {},
                                                   std::optional<QMargins> padding = std::nullopt);
    Getter getter;
    Setter setter;
    std::shared_ptr<Rx<bool>> value() const { return value_; }

    QCoro::Task<void> setOption(std::optional<bool> option) override;
    std::shared_ptr<Rx<bool>> currentValue() const override { return value_; }

private:
    MenuEntrySwitch(QString text, Getter getter, Setter setter, bool dismissOnClicked,
                    std::function<void()> dismissCallback, std::shared_ptr<Rx<bool>> enabled,
                    std::optional<QMargins> padding);
    std::shared_ptr<Rx<bool>> value_ = std::make_shared<Rx<bool>>(false);
};

// A switch over a flag the caller owns: the flag follows the request as
// soon as the setter finished.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
public:
    using Setter = std::function<QCoro::Task<void>(bool)>;
    static std::shared_ptr<MenuEntrySwitchSync> create(QString text, std::shared_ptr<Rx<bool>> value, Setter setter,
                                                       bool dismissOnClicked = false,
                                                       std::function<void()> dismissCallback = {},
                                                       std::shared_ptr<Rx<bool>> enabled = {},
                                                       std::optional<QMargins> padding = std::nullopt);
    Setter setter;
    std::shared_ptr<Rx<bool>> value;

    QCoro::Task<void> setOption(std::optional<bool> option) override;
    std::shared_ptr<Rx<bool>> currentValue() const override { return value; }

private:
    MenuEntrySwitchSync(QString text, std::shared_ptr<Rx<bool>> value, Setter setter, bool dismissOnClicked,
                        std::function<void()> dismissCallback, std::shared_ptr<Rx<bool>> enabled,
                        std::optional<QMargins> padding);
};

// Turns entries into menu items with one configuration.
QList<QWidget *> buildMenuItems(const std::vector<std::shared_ptr<MenuEntryBase>> &entries, QWidget *context,
                                const MenuConfig &conf);

// Shows the entries as a menu of elevation 8 with the default layout, its
// corner at a global point; completes when it closes.
QCoro::Task<void> showEntriesMenu(QWidget *context, std::vector<std::shared_ptr<MenuEntryBase>> entries,
                                  QPoint globalPos);

// A framed panel, named objectName, holding the entries' items one under
// the other: a menu its caller shows, as the tab bars do. The entries live
// as long as the panel.
QWidget *menuPanel(const QString &objectName, std::vector<std::shared_ptr<MenuEntryBase>> entries,
                   const MenuConfig &conf);

// The small check box of switch entries. It shows the value it is given;
// a click only reports the wished value.
class MenuCheckBox : public QWidget {
    Q_OBJECT
public:
    explicit MenuCheckBox(QColor accent, QWidget *parent = nullptr);
    void setChecked(bool on);
    bool isChecked() const { return checked_; }
    void setInteractive(bool on) { interactive_ = on; }
    QSize sizeHint() const override;

signals:
    void toggleRequested(bool wanted);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QColor accent_;
    bool checked_ = false;
    bool interactive_ = true;
    LeftClick click_;
};

// A small icon button with rounded corners that opens menus.
class MenuButton : public QAbstractButton {
    Q_OBJECT
public:
    MenuButton(QIcon icon, QString tooltip, std::function<void()> onPressed, QColor color, QColor hoverColor,
               QMargins padding = {}, QWidget *parent = nullptr);
    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QColor color_;
    QColor hoverColor_;
    QMargins padding_;
    QString tip_;
    bool hovered_ = false;
    QTimer tipTimer_;
};

} // namespace velmora
