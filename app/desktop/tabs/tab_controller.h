// The tab list of a desktop window: keyed tabs, the selection, and the two
// positions that follow the selection (the page area and the tab strip).
#pragma once

#include "utils/window_services.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class FFI;
class VelmoraImpl;

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };

// "DesktopTabType." followed by the member name.
QString toString(DesktopTabType type);

// Which build this is; asked each time a tab is selected.
struct BuildKind {
    std::function<bool()> isIncomingOnly;
    std::function<bool()> isOutgoingOnly;

    bool incomingOnly() const { return isIncomingOnly && isIncomingOnly(); }
    bool outgoingOnly() const { return isOutgoingOnly && isOutgoingOnly(); }
    // Asks the core; a failing call counts as "no".
    static BuildKind fromCore(VelmoraImpl &impl);
};

// A page that shows a session; lets the controller find the tab whose
// session shows a given display.
class SessionTabPage {
public:
    enum class Kind { remoteDesktop, viewCamera };
    virtual ~SessionTabPage() = default;
    virtual Kind sessionPageKind() const = 0;
    // The display the session currently shows; none before the session
    // has its peer information.
    virtual std::optional<int> currentDisplay() const = 0;
};

// A page that holds a session bundle; closing its tab may first ask for the
// connection's note.
class SessionBundlePage {
public:
    virtual ~SessionBundlePage() = default;
    virtual FFI *sessionBundle() const = 0;
};

struct TabInfo {
    QString key;
    QString label;
    QIcon selectedIcon;
    QIcon unselectedIcon;
    bool closable = true;
    std::function<void()> onTabCloseButton;
    std::function<void()> onTap;
    // Owned by the controller once the tab is added.
    QPointer<QWidget> page;

    bool hasIcons() const { return !selectedIcon.isNull() && !unselectedIcon.isNull(); }
};

// Scroll position of the horizontal tab strip. The view attaches its
// scroll bar; the strip treats its items as equal in width.
class TabStripScroll : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int itemCount = 0;
    void attach(QScrollBar *bar) { bar_ = bar; }
    bool isAttached() const { return bar_ != nullptr; }
    QScrollBar *scrollBar() const { return bar_; }
    // Brings item index into view in a 300 ms ease animation.
    void scrollToIndex(int index);
    // The offset scrollToIndex aims at, given the strip's geometry.
    static int targetOffset(int index, int itemCount, int offset, int viewport, int maxOffset);

private:
    QPointer<QScrollBar> bar_;
    QPointer<QVariantAnimation> animation_;
};

// Position of the page area; the view attaches its page container.
class TabPageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void attach(QStackedWidget *stack) { stack_ = stack; }
    bool isAttached() const { return stack_ != nullptr; }
    void jumpToPage(int index);

private:
    QPointer<QStackedWidget> stack_;
};

struct DesktopTabState {
    std::vector<TabInfo> tabs;
    TabStripScroll *scrollController = nullptr;
    TabPageController *pageController = nullptr;
    int selected = 0;
};

// Also the window's SessionTabs, through which the close-connection service
// closes a session's tab.
class DesktopTabController : public QObject, public SessionTabs {
    Q_OBJECT
public:
    explicit DesktopTabController(DesktopTabType tabType, BuildKind buildKind = {}, QObject *parent = nullptr);
    ~DesktopTabController() override;

    const DesktopTabState &state() const { return state_; }
    DesktopTabType tabType() const { return tabType_; }
    const BuildKind &buildKind() const { return buildKind_; }

    std::function<void(int index, const QString &key)> onRemoved;
    std::function<void(const QString &key)> onSelected;
    std::function<QCoro::Task<void>()> onCloseWindowFromConnection;

    void add(TabInfo tab);
    bool jumpTo(int index, bool callOnSelected = true);
    bool jumpToByKey(const QString &key) override;
    bool isBackgroundTab(const QString &key) const override;
    bool jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera = false);
    void remove(int index);
    void closeBy(const std::optional<QString> &key = std::nullopt) override;
    std::function<QCoro::Task<void>()> closeWindowAction() const override { return onCloseWindowFromConnection; }
    void clear();
    QWidget *pageOf(const QString &key) const;
    int length() const { return int(state_.tabs.size()); }
    int indexOf(const QString &key) const;

signals:
    // Any change of the state made through the controller.
    void stateChanged();

private:
    void followSelection(int index);

    DesktopTabType tabType_;
    BuildKind buildKind_;
    DesktopTabState state_;
    TabStripScroll scroll_;
    TabPageController pages_;
};

} // namespace velmora
