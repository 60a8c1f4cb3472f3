// The stage of the host's X11 tests: the window that owns the capture,
// active with the pointer resting inside it, another window of the process
// beside it to take the activation, and another client of the display.
// Skips off an X server (QT_QPA_PLATFORM=xcb).
#pragma once

#include "host_fixture.h"
#include "x11_other_client.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace velmora::host::testing {

class X11WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        owner.setGeometry(100, 100, 400, 300);
        other.setGeometry(600, 100, 200, 200);
        other.show();
        owner.show();
        activate(owner);
        // The pointer rests inside the window.
        QCursor::setPos(owner.mapToGlobal(QPoint(200, 150)));
        runUntil([&] { return client.pointer() == owner.mapToGlobal(QPoint(200, 150)); }, 2000);
    }
    static void activate(QWidget &w) {
        w.activateWindow();
        w.raise();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    QWidget owner;
    QWidget other;
    OtherClient client;
};

} // namespace velmora::host::testing
