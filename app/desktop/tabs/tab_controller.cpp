/*
 * Keeps the list of tabs and the selected index of a tab window, and moves the page stack and the
 * tab strip along with them. Changes to the list announce themselves through stateChanged;
 * selecting goes through jumpTo, which sets the index at once and lets the page and strip follow
 * 100 ms later. Because tabs can come and go in between, the delayed step checks its index again.
 * The controller also disposes of the pages of tabs it removes.
 */
#include "desktop/tabs/tab_controller.h"

#include "generated_bridge/velmora_impl.h"

#include <QDebug>
#include <QEasingCurve>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <exception>

namespace velmora {

QString toString(DesktopTabType type) {
    switch (type) {
    case DesktopTabType::main:
        return QStringLiteral("DesktopTabType.main");
    case DesktopTabType::cm:
        return QStringLiteral("DesktopTabType.cm");
    case DesktopTabType::remoteScreen:
        return QStringLiteral("DesktopTabType.remoteScreen");
    case DesktopTabType::fileTransfer:
        return QStringLiteral("DesktopTabType.fileTransfer");
    case DesktopTabType::viewCamera:
        return QStringLiteral("DesktopTabType.viewCamera");
    case DesktopTabType::portForward:
        return QStringLiteral("DesktopTabType.portForward");
    case DesktopTabType::terminal:
        return QStringLiteral("DesktopTabType.terminal");
    case DesktopTabType::install:
        return QStringLiteral("DesktopTabType.install");
    }
    return {};
}

// Each call asks the core anew, so `impl` must outlive the returned object. A failing query counts
// as false, which leaves the build treated as neither kind.
BuildKind BuildKind::fromCore(VelmoraImpl &impl) {
    auto ask = [&impl](bool (VelmoraImpl::*op)()) {
        return [&impl, op] {
            try {
                return (impl.*op)();
            } catch (const std::exception &e) {
                qDebug().noquote() << "Failed to read the build kind:" << e.what();
                return false;
            }
        };
    };
    return BuildKind{ask(&VelmoraImpl::isIncomingOnly), ask(&VelmoraImpl::isOutgoingOnly)};
}

// Scrolls just far enough to show the whole tab, taking all tabs as equally wide. With 10 tabs, a
// viewport of 300 and a maximum offset of 700, a tab is 100 wide; tab 5 starts at 500 and is fully
// visible for offsets 300 to 500. From 0 the target is 300, from 600 it is 500, and 400 stays.
int TabStripScroll::targetOffset(int index, int itemCount, int offset, int viewport, int maxOffset) {
    if (itemCount <= 0 || index < 0 || index >= itemCount) return offset;
    const double extent = double(viewport + maxOffset) / itemCount;
    const double start = index * extent;
    const double alignEnd = start + extent - viewport;
    double target = offset;
    if (offset < alignEnd) target = alignEnd;
    else if (offset > start) target = start;
    return std::clamp(int(std::lround(target)), 0, std::max(0, maxOffset));
}

void TabStripScroll::scrollToIndex(int index) {
    if (!bar_) return;
    const int viewport = bar_->pageStep();
    const int target = targetOffset(index, itemCount, bar_->value(), viewport, bar_->maximum());
    // Stopped even if no new scroll is needed, so an earlier animation cannot carry the bar away
    // from the target.
    if (animation_) animation_->stop();
    if (target == bar_->value()) return;
    auto *anim = new QVariantAnimation(this);
    anim->setStartValue(bar_->value());
    anim->setEndValue(target);
    anim->setDuration(300);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    QPointer<QScrollBar> bar = bar_;
    connect(anim, &QVariantAnimation::valueChanged, this, [bar](const QVariant &v) {
        if (bar) bar->setValue(v.toInt());
    });
    animation_ = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void TabPageController::jumpToPage(int index) {
    if (stack_ && index >= 0 && index < stack_->count()) stack_->setCurrentIndex(index);
}

DesktopTabController::DesktopTabController(DesktopTabType tabType, BuildKind buildKind, QObject *parent)
    : QObject(parent), tabType_(tabType), buildKind_(std::move(buildKind)) {
    // The state points at members of this controller, so these pointers must not be used after it
    // is gone.
    state_.scrollController = &scroll_;
    state_.pageController = &pages_;
}

DesktopTabController::~DesktopTabController() {
    // Deletes at once, without waiting for the event loop. A page that is already gone reads as
    // null, which delete ignores.
    for (auto &tab : state_.tabs) delete tab.page.data();
}

int DesktopTabController::indexOf(const QString &key) const {
    for (size_t i = 0; i < state_.tabs.size(); ++i)
        if (state_.tabs[i].key == key) return int(i);
    return -1;
}

bool DesktopTabController::isBackgroundTab(const QString &key) const {
    const int index = indexOf(key);
    return index >= 0 && index != state_.selected;
}

// Adding a key that is already there selects the existing tab instead of making a second one.
void DesktopTabController::add(TabInfo tab) {
    int index = indexOf(tab.key);
    if (index < 0) {
        state_.tabs.push_back(std::move(tab));
        scroll_.itemCount = length();
        index = length() - 1;
        emit stateChanged();
    } else if (tab.page && tab.page != state_.tabs[index].page) {
        // The existing tab keeps its page; the offered one goes.
        tab.page->deleteLater();
    }
    // Selecting can run outside code through the signal and onSelected; an exception from there is
    // logged, and the tab stays added.
    try {
        jumpTo(index, false);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to jumpTo: " << e.what();
    } catch (...) {
        qDebug().noquote() << "Failed to jumpTo: unknown error";
    }
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
    if (index < 0) return false;
    state_.selected = index;
    emit stateChanged();
    QTimer::singleShot(100, this, [this, index] { followSelection(index); });
    // In an incoming-only or outgoing-only build onSelected runs even if the caller did not ask
    // for it.
    if (!buildKind_.incomingOnly() && !buildKind_.outgoingOnly() && !callOnSelected) return true;
    // The index can lie past the end: removing the last remaining tab jumps to 0 in an empty list.
    // The key is copied so that it stays valid if the callback changes the tabs.
    if (index < length() && onSelected) {
        const QString key = state_.tabs[index].key;
        onSelected(key);
    }
    return true;
}

// Takes the index from 100 ms ago; jumpToPage and the test below ignore it if it no longer exists.
void DesktopTabController::followSelection(int index) {
    if (pages_.isAttached()) pages_.jumpToPage(index);
    scroll_.itemCount = length();
    if (scroll_.isAttached() && index < scroll_.itemCount) scroll_.scrollToIndex(index);
}

// An unknown key becomes index -1, which jumpTo refuses with false.
bool DesktopTabController::jumpToByKey(const QString &key) { return jumpTo(indexOf(key), true); }

// Goes on past a tab that has the key but another page kind or display, since a later one may
// match. When none does, the selection is untouched.
bool DesktopTabController::jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera) {
    const auto wanted = isCamera ? SessionTabPage::Kind::viewCamera : SessionTabPage::Kind::remoteDesktop;
    for (int i = 0; i < length(); ++i) {
        const auto &tab = state_.tabs[i];
        if (tab.key != key) continue;
        auto *page = dynamic_cast<SessionTabPage *>(tab.page.data());
        // A page without a session yet shows no display.
        if (!page || page->sessionPageKind() != wanted) continue;
        const auto current = page->currentDisplay();
        if (current && *current == display) return jumpTo(i, true);
    }
    return false;
}

void DesktopTabController::remove(int index) {
    const int n = length();
    if (index < 0 || index > n - 1) return;
    const int s = state_.selected;
    // Moved out before the erase, because the page and key are still needed below.
    TabInfo removed = std::move(state_.tabs[index]);
    // A background tab goes without moving the user: the selected tab stays
    // selected. The selected tab itself gives way to its left neighbour when
    // it is the last one, else to the first tab.
    int t;
    // With four tabs and tab 2 selected, removing 0 gives 1, which is the same tab moved left;
    // removing 3 keeps 2; removing 2 itself gives 0. With tab 3 selected, removing it gives 2.
    if (index < s) t = s - 1;
    else if (index > s) t = s;
    else if (index == n - 1) t = std::max(0, s - 1);
    else t = 0;
    state_.tabs.erase(state_.tabs.begin() + index);
    scroll_.itemCount = length();
    emit stateChanged();
    // Deferred to the event loop, so code of the page that is still running can return first.
    if (removed.page) removed.page->deleteLater();
    jumpTo(t, true);
    // Comes last, when the list and selection are already updated; the index passed is the tab's
    // former place.
    if (onRemoved) onRemoved(index, removed.key);
}

void DesktopTabController::closeBy(const std::optional<QString> &key) {
    if (!key) {
        // The selected index can point past the end when no tab is left.
        if (state_.selected < length()) remove(state_.selected);
        return;
    }
    remove(indexOf(*key));
}

void DesktopTabController::clear() {
    // The tabs are moved out first, so listeners see an empty list while the pages still exist.
    // Unlike remove(), this calls neither onSelected nor onRemoved.
    auto tabs = std::move(state_.tabs);
    state_.tabs.clear();
    emit stateChanged();
    for (auto &tab : tabs)
        if (tab.page) tab.page->deleteLater();
}

// Null both for an unknown key and for a tab whose page is gone.
QWidget *DesktopTabController::pageOf(const QString &key) const {
    const int i = indexOf(key);
    return i < 0 ? nullptr : state_.tabs[i].page.data();
}

} // namespace velmora
