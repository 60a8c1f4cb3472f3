// Shared main of the test programs: a QApplication on the offscreen platform
// and a fresh VELMORA_HOME and XDG_RUNTIME_DIR (where the main window's link
// socket lives) per program run.
#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>

#include "platform/async_util.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// A test program ends promptly after its last case: a thread or a wait that
// holds the exit up fails the run instead of hanging it.
constexpr unsigned kExitLimitSeconds = velmora::testing::kExitLimitMs / 1000;

void onExitTooSlow(int) {
    static const char message[] = "\nthe test program did not exit within its time limit after the last case\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(3);
}

void armExitDeadline() {
    std::signal(SIGALRM, onExitTooSlow);
    ::alarm(kExitLimitSeconds);
}

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VELMORA_HOME", home.path().toUtf8());
    QTemporaryDir runtime; // mode 0700, as the link socket wants its folder
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QApplication app(argc, argv);
    // The core's wording follows the system language; the tests read English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    armExitDeadline();
    // What the last cases left running (texture releases, closing menus)
    // finishes before the program ends, as it does in the app.
    velmora::finishDetachedTasks(std::chrono::milliseconds(velmora::testing::kExitLimitMs / 2));
    return result;
}
