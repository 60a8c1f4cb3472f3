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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/time.h>
#include <unistd.h>

namespace {

// A test program ends promptly after its last case: a thread or a wait that
// holds the exit up fails the run instead of hanging it.
constexpr std::chrono::milliseconds kExitLimit(velmora::testing::kExitLimitMs);

void onExitTooSlow(int) {
    static const char message[] = "\nthe test program did not exit within its time limit after the last case\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(3);
}

// Arms the limit for what is left of it; answers when it was armed.
std::chrono::steady_clock::time_point armExitDeadline(std::chrono::milliseconds left) {
    std::signal(SIGALRM, onExitTooSlow);
    const auto ms = std::max<long long>(1, left.count());
    itimerval timer{};
    timer.it_value.tv_sec = time_t(ms / 1000);
    timer.it_value.tv_usec = suseconds_t(ms % 1000 * 1000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    return std::chrono::steady_clock::now();
}

void disarmExitDeadline() {
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VELMORA_HOME", home.path().toUtf8());
    QTemporaryDir runtime; // mode 0700, as the link socket wants its folder
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    int result = 0;
    std::chrono::steady_clock::time_point armed;
    {
        QApplication app(argc, argv);
        // The core's wording follows the system language; the tests read English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ::testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
        armed = armExitDeadline(kExitLimit);
        // What the last cases left running (texture releases, closing menus)
        // finishes before the program ends, as it does in the app.
        velmora::finishDetachedTasks(std::chrono::milliseconds(velmora::testing::kExitLimitMs / 2));
    }
    // The program's own temporary folders (the peers' seeded homes of every
    // case) go outside the limit: on a busy machine their removal alone can
    // take longer than it, and it is no part of the exit being watched. The
    // limit holds again, with what is left of it, for what ends after main.
    disarmExitDeadline();
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - armed);
    runtime.remove();
    home.remove();
    armExitDeadline(kExitLimit - spent);
    return result;
}
