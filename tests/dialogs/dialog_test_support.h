// Service records and a small window fixture for the dialog tests.
#pragma once

#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace velmora::testing {

// Records what the window-level services were asked to do.
struct ServiceLog {
    // Filled by a test; a key that is not in here is answered with an empty string.
    std::map<QString, QString> translations;
    std::map<QString, QString> uiOptions;
    // Writes made through the service, in order. Values a test puts straight into uiOptions do not
    // appear here, so set-up and stored changes can be told apart.
    std::vector<std::pair<QString, QString>> uiOptionWrites;
    std::vector<QUrl> opened;
    int closeConnection = 0;
    // An input and not a record: it is read at each call, so a test can change it after the
    // services are built.
    bool portForward = false;
    std::vector<std::tuple<QString, QString, QString>> sessionCommon;
};

// Builds services that share one log. Each callback holds the shared pointer, so copies of the
// returned object report to the same place and the log lives as long as any of them.
inline UiServices makeServices(std::shared_ptr<ServiceLog> log, std::shared_ptr<FakeClock> clock) {
    UiServices s;
    s.coreTranslate = [log](const QString &k) {
        auto it = log->translations.find(k);
        return it == log->translations.end() ? QString() : it->second;
    };
    s.getLocalUiOption = [log](const QString &k) { return log->uiOptions[k]; };
    // There is nothing to await in the body, so both records are complete when the call returns,
    // and the reference parameters are not used after it.
    s.setLocalUiOption = [log](const QString &k, const QString &v) -> QCoro::Task<void> {
        log->uiOptions[k] = v;
        log->uiOptionWrites.emplace_back(k, v);
        co_return;
    };
    s.openUrl = [log](const QUrl &u) { log->opened.push_back(u); };
    s.closeConnection = [log] { ++log->closeConnection; };
    s.isPortForwardWindow = [log] { return log->portForward; };
    s.sessionSetCommon = [log](const QString &sid, const QString &k, const QString &v) -> QCoro::Task<void> {
        log->sessionCommon.emplace_back(sid, k, v);
        co_return;
    };
    s.clock = clock;
    return s;
}

// A shown window whose content is the overlay of a dialog manager.
class DialogFixture : public ::testing::Test {
protected:
    // The overlay state is set before any test runs, so a test can show dialogs straight away. A
    // window that is not exposed in time fails the test here.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(800, 560);
        window->setObjectName(QStringLiteral("testWindow"));
        services = makeServices(log, clock);
        manager = std::make_unique<OverlayDialogManager>(services, [this] { ++shown; });
        manager->setOverlayState(std::make_shared<OverlayKeyState>(window.get()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        // Keys are routed to the focus widget even where the platform never activates windows.
        (void)QTest::qWaitForWindowActive(window.get());
    }
    // The manager goes first, while the window it draws in still exists. The last line then runs
    // deletions still queued, so they do not spill into the next test.
    void TearDown() override {
        manager.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets queued work (focus requests, resumed awaiters, deletions) run.
    static void settle(int ms = 20) {
        runFor(ms);
        // Qt may hold back deleteLater() requests while events are processed by hand, so they are
        // sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The dialog masks currently drawn over the window.
    int visibleMasks() const {
        // Hidden masks are skipped, so one that is merely waiting for its deletion does not count.
        int n = 0;
        for (auto *w : window->findChildren<QWidget *>(QStringLiteral("dialogMask")))
            if (w->isVisible()) ++n;
        return n;
    }
    // Labels of the visible buttons of the top dialog, left to right.
    QStringList buttonLabels() const {
        QStringList out;
        auto masks = window->findChildren<QWidget *>(QStringLiteral("dialogMask"));
        QWidget *top = nullptr;
        for (auto *m : masks)
            if (m->isVisible()) top = m;
        if (!top) return out;
        auto buttons = top->findChildren<QPushButton *>();
        // Compares positions within the window, because child order says nothing about the order
        // on screen.
        std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) {
            return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
        });
        for (auto *b : buttons)
            if (b->isVisible()) out << b->text();
        return out;
    }
    // Takes the last visible mask among the window's children as the top one; null when no dialog
    // is visible.
    QWidget *topMask() const {
        QWidget *top = nullptr;
        for (auto *m : window->findChildren<QWidget *>(QStringLiteral("dialogMask")))
            if (m->isVisible()) top = m;
        return top;
    }
    // A visible button of the top dialog whose label starts with prefix.
    QPushButton *button(const QString &prefix) const {
        // Gives null when there is no dialog or no match. clickAt() does not check for that, so a
        // missing button has to be ruled out first.
        QWidget *top = topMask();
        if (!top) return nullptr;
        for (auto *b : top->findChildren<QPushButton *>())
            if (b->isVisible() && b->text().startsWith(prefix)) return b;
        return nullptr;
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Sent to the window and not to a widget, so the key takes the real route through focus
        // and mask.
        QTest::keyClick(window->windowHandle(), k, mods);
        settle(5);
    }
    void typeText(const QString &text) {
        // Each character is sent as Latin-1, so text outside that range cannot be typed with this.
        for (QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
        settle(5);
    }
    void clickAt(QWidget *w, QPoint pos = {}) {
        // A null position means the centre, so the exact corner (0, 0) cannot be asked for. The
        // click goes to whatever lies on top at that point, which may be a mask and not w.
        const QPoint p = w->mapTo(window.get(), pos.isNull() ? w->rect().center() : pos);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
        settle(5);
    }

    std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    UiServices services;
    std::unique_ptr<QWidget> window;
    // Declared after the window, so it is destroyed before it even if TearDown did not run.
    std::unique_ptr<OverlayDialogManager> manager;
    int shown = 0;
};

} // namespace velmora::testing
