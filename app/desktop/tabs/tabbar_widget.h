// The frame of every desktop window: the tab bar across the top (tabs, the
// window's own title-bar drag and double-click, the action panel) and the
// page of the selected tab below it. It also listens to its window's events
// and runs the window's close flow.
#pragma once

#include "common/theme.h"
#include "common/widgets/window_look.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/widgets/left_click.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/state_model.h"
#include "platform/window_facility.h"

#include <QColor>
#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class VelmoraImpl;
class TabStripView;
class TabWidget;
class WindowActionPanel;
class ActionIcon;

struct TabThemeConf {
    int iconSize = 18;
};

// What the bar needs of the rest of the app. Every member may stay empty.
struct DesktopTabServices {
    // The system double-click interval in ms; 500 is used when it answers
    // nothing useful (0 or less).
    std::function<int()> doubleClickTime;
    // The bar's timers and its double-click clock; tests hand in their own.
    std::shared_ptr<UiClock> clock = makeQtUiClock();
    std::function<QString(const QString &)> translate;
    // Main windows: the member full-screen toggle shown while a remote
    // desktop tab is selected.
    std::function<QWidget *()> memberFullscreenButton;

    // Frame saving. Main windows: the member window-layout store when it is
    // active (capture with the maximised flag, then save), else
    // saveWindowPosition. Sub windows: saveWindowPosition.
    std::function<bool()> memberLayoutActive;
    std::function<void(bool maximized)> memberLayoutCaptureAndSave;
    // Window type 0 is the main window; sub windows pass their id.
    std::function<void(int windowType, std::optional<int> windowId, bool flush)> saveWindowPosition;

    // Close flow of a main window: drop window 0 from the active windows
    // (the shell may end the application then).
    std::function<void()> unregisterMainWindow;
    // Close flow of a sub window: tell the main window "hide" with this
    // window's id so that it can be reused.
    std::function<void(int windowId)> notifyMainWindowHidden;

    // Fills doubleClickTime from the core.
    static DesktopTabServices fromCore(VelmoraImpl &impl);
};

// Which window this frame belongs to, as the window was started.
struct TabWindowContext {
    int windowId = -1;
    // The window type from the window's start; sub windows know it, the
    // connection manager does not.
    std::optional<int> windowType;
};

struct DesktopTabOptions {
    bool showMaximize = true;
    std::function<QWidget *(QWidget *pageArea)> pageViewBuilder;
    std::function<QWidget *(const QString &key)> tabMenuBuilder;
    QWidget *tail = nullptr;
    std::function<QCoro::Task<std::optional<bool>>()> onWindowCloseButton;
    std::function<QWidget *(const QString &key, QWidget *icon, QWidget *label, TabThemeConf conf)> tabBuilder;
    // Turns a tab's label into the text shown; read again by refreshLabels.
    std::function<QString(const QString &)> labelGetter;
    std::optional<double> maxLabelWidth;
    std::optional<QColor> selectedBorderColor;
    std::optional<TabbarTheme> theme;
};

class DesktopTab : public QWidget {
    Q_OBJECT
public:
    DesktopTab(DesktopTabController &controller, WindowFacility &window, StateGlobal &windowState,
               DesktopTabOptions options = {}, DesktopTabServices services = {}, TabWindowContext context = {},
               QWidget *parent = nullptr);
    ~DesktopTab() override;

    DesktopTabController &controller() const { return controller_; }
    const DesktopTabState &state() const { return controller_.state(); }
    DesktopTabType tabType() const { return controller_.tabType(); }
    bool isMainWindow() const;
    const DesktopTabOptions &options() const { return options_; }
    const TabbarTheme &theme() const { return theme_; }
    UiClock &clock() const { return *services_.clock; }

    // The tab label of a peer: its alias, or the id when it has none.
    static std::function<QString(const QString &)> tablabelGetter(VelmoraImpl &impl);

    // Reads the labels again (after an alias changed).
    void refreshLabels();

    // Keys of tabs that are less than 75 % visible in the strip.
    const QStringList &invisibleTabKeys() const { return invisibleTabKeys_; }
    QStringList existingInvisibleTab() const;
    bool showTabDropDown() const;

    void startDragging(const QPoint &globalPos);
    void dragTo(const QPoint &globalPos);
    void setMovable(bool movable);
    bool toggleMaximize();

    // Shows a popup attached to a screen point; one at a time, closing by
    // itself after 300 s.
    void showRightMenu(const std::function<QWidget *()> &menuBuilder, const QPoint &globalPos);
    QWidget *rightMenu() const { return rightMenu_; }

    // The tab bar area (hidden while the window is full screen), the strip,
    // the page container, the window buttons (shown for a hidden title bar,
    // at the bar's right end).
    QWidget *barArea() const { return barArea_; }
    QWidget *windowButtons() const { return windowButtons_; }
    TabStripView *strip() const { return strip_; }
    QStackedWidget *pageStack() const { return pageStack_; }
    WindowActionPanel *actionPanel() const { return panel_; }
    QList<TabWidget *> tabWidgets() const;
    // The open tab drop-down menu, if any.
    LocalPopupMenu *dropDownMenu() const { return dropDownMenu_; }
    bool isClosing() const { return closeInProgress_; }

    // Handles a tap on the empty part of the bar (double-click maximise).
    void handleBarTap();
    void openDropDown(const QPoint &globalPos);

signals:
    void closeFlowFinished(bool hidden);

protected:
    void showEvent(QShowEvent *e) override;
    // A change of look reaches the bar as a new palette.
    void changeEvent(QEvent *e) override;

private:
    void refreshWindowButtons();
    void applyTheme(const TabbarTheme &theme);
    friend class TabStripView;
    friend class TabWidget;
    friend class WindowActionPanel;

    void syncFromState();
    void syncPages();
    void updateBarVisibility();
    void scheduleVisibilityCheck();
    void updateVisibility();
    void updateActionPanel();
    void saveFrame(bool flush = false);
    void setMaximizedAndSave(bool value);
    void onCloseRequested();
    static QCoro::Task<void> runCloseFlow(QPointer<DesktopTab> self);
    void startFullscreenPoll(std::function<void()> closeStep);
    void subWindowClose();
    QString displayLabel(const QString &label) const;
    QString translateText(const QString &key) const;
    qint64 now() const;

    DesktopTabController &controller_;
    WindowFacility &window_;
    QPointer<WindowFacility> windowGuard_;
    StateGlobal &windowState_;
    DesktopTabOptions options_;
    DesktopTabServices services_;
    TabWindowContext context_;
    TabbarTheme theme_;

    QVBoxLayout *rootLayout_ = nullptr;
    QWidget *barArea_ = nullptr;
    QWidget *barDivider_ = nullptr;
    QWidget *windowButtons_ = nullptr;
    ActionIcon *maximizeButton_ = nullptr;
    QList<ActionIcon *> windowButtonIcons_;
    TabStripView *strip_ = nullptr;
    WindowActionPanel *panel_ = nullptr;
    QStackedWidget *pageStack_ = nullptr;

    QStringList invisibleTabKeys_;
    bool visibilityCheckQueued_ = false;
    std::optional<qint64> lastTapMs_;
    QPointer<QWidget> rightMenu_;
    QPointer<LocalPopupMenu> dropDownMenu_;

    // Close flow.
    std::unique_ptr<UiTimer> pollTimer_;
    std::unique_ptr<UiTimer> closeStepTimer_;
    std::unique_ptr<UiTimer> maximizedCheckTimer_;
    std::unique_ptr<UiTimer> rightMenuTimeout_;
    int pollCount_ = 0;
    bool closeStepScheduled_ = false;
    bool closeInProgress_ = false;
    std::function<void()> pendingCloseStep_;
};

// Close confirmation for windows with several sessions. The presenter shows
// the dialog (title, text, check box initially ticked) and answers the box
// state when the user pressed OK, nothing on Cancel. OK stores the box state
// in "enable-confirm-closing-tabs".
struct CloseConfirmTexts {
    QString title;
    QString content;
    QString checkLabel;
    bool initiallyTicked = true;
};
using CloseConfirmPresenter = std::function<QCoro::Task<std::optional<bool>>(const CloseConfirmTexts &)>;
using LocalOptionWriter = std::function<QCoro::Task<void>(const QString &key, const QString &value)>;
QCoro::Task<bool> closeConfirmDialog(CloseConfirmPresenter present, LocalOptionWriter setLocalOption,
                                     std::function<QString(const QString &)> translate = {});

// ---- parts of the bar ----

enum class BarGlyph { none, close, dropDown, minimize, maximize, restore };

// A small square icon button of the bar.
class ActionIcon : public QWidget {
    Q_OBJECT
public:
    ActionIcon(BarGlyph glyph, QString message, std::function<void()> onTap, bool isClose, double iconSize,
               double boxSize, const TabbarTheme &theme, UiClock &clock, QWidget *parent = nullptr);
    std::function<void(const QPoint &globalPos)> onTapDown;
    void setGlyph(BarGlyph glyph);
    void setMessage(QString message) { message_ = std::move(message); }
    void setTheme(const TabbarTheme &theme);
    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    BarGlyph glyph_;
    QString message_;
    std::function<void()> onTap_;
    bool isClose_;
    double iconSize_;
    double boxSize_;
    TabbarTheme theme_;
    bool hovered_ = false;
    LeftClick click_;
    std::unique_ptr<UiTimer> tipTimer_;
};

// One tab of the strip.
class TabWidget : public QWidget {
    Q_OBJECT
public:
    TabWidget(DesktopTab &bar, const QString &key);
    const QString &key() const { return key_; }
    int index() const { return index_; }
    bool isSelected() const;
    bool isHovered() const { return hovered_; }
    bool closeMarkShown() const;
    bool dividerShown() const;
    QRect closeMarkRect() const;
    QString shownLabel() const { return label_; }
    // The label is read again only when the tab's label changed or when forced.
    void refresh(int index, const TabInfo &tab, int selected, bool rereadLabel = false);

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    // A part of the face with a tooltip of its own (a badge) shows that one.
    bool event(QEvent *e) override;

private:
    friend class DesktopTab; // recolours the tabs when the look changes
    void rebuildContent(const TabInfo &tab);
    void applyColours();

    DesktopTab &bar_;
    QString key_;
    int index_ = -1;
    int selected_ = -1;
    bool closable_ = false;
    bool hovered_ = false;
    bool closeHovered_ = false;
    bool pressedOnClose_ = false;
    LeftClick click_;
    QString label_;
    QString rawLabel_;
    QIcon selectedIcon_;
    QIcon unselectedIcon_;
    QHBoxLayout *layout_ = nullptr;
    QWidget *content_ = nullptr;
    QWidget *iconView_ = nullptr;
    QWidget *labelView_ = nullptr;
    QWidget *closePlace_ = nullptr;
    bool builtWithIcons_ = false;
};

// The horizontal list of tabs.
class TabStripView : public QWidget {
    Q_OBJECT
public:
    explicit TabStripView(DesktopTab &bar);
    QScrollBar *scrollBar() const;
    QWidget *viewport() const;
    QList<TabWidget *> tabs() const { return tabs_; }
    void sync();
    // Wheel scrolling: the offset the pending animation aims at.
    std::optional<int> pendingWheelTarget() const { return wheelTarget_; }

protected:
    void wheelEvent(QWheelEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    DesktopTab &bar_;
    QScrollArea *area_;
    QWidget *content_;
    QHBoxLayout *row_;
    QList<TabWidget *> tabs_;
    std::map<QString, TabWidget *> byKey_;
    std::unique_ptr<UiTimer> wheelDebounce_;
    double pendingDelta_ = 0;
    std::optional<int> wheelTarget_;
};

// The right end of the bar: tab drop-down, the window's own buttons and the
// member full-screen toggle.
class WindowActionPanel : public QWidget {
    Q_OBJECT
public:
    explicit WindowActionPanel(DesktopTab &bar);
    ActionIcon *dropDownButton() const { return dropDown_; }
    QWidget *fullscreenPlace() const { return fullscreenPlace_; }
    void refresh();

private:
    DesktopTab &bar_;
    ActionIcon *dropDown_;
    QWidget *fullscreenPlace_ = nullptr;
    QPointer<QWidget> fullscreenButton_;
    QPoint tapDownPos_;
};

} // namespace velmora
