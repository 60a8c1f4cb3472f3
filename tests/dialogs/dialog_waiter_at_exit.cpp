// A dialog dismissed after the event loop has run for the last time, as a
// window closing at exit dismisses what it shows: its waiter's turn is posted
// and never comes. The waiter is not run as the application object goes (its
// task would start new work while everything goes), and its frame is kept,
// not lost: the leak check of the sanitizer build sees one that is dropped.
// Exits 0 when the waiter ran neither inside the dismissal nor at the end.
#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <memory>

using namespace velmora;

namespace {

int ended = 0;

QCoro::Task<void> waitFor(OverlayDialogManager &manager, QString tag) {
    OverlayDialogManager::ShowOptions o;
    o.tag = tag;
    const auto result = co_await manager.show<int>(
        [](std::function<void()>, OverlayDialogManager::Close<int>, QWidget *context) -> QWidget * {
            return new QLabel(QStringLiteral("waiting"), context);
        },
        o);
    if (!result) ++ended;
}

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        {
            QWidget overlay;
            overlay.resize(400, 300);
            overlay.show();
            OverlayDialogManager manager{UiServices{}};
            manager.setOverlayState(std::make_shared<OverlayKeyState>(&overlay));
            runDetached(waitFor(manager, QStringLiteral("tour")), QStringLiteral("tour: "));
            QCoreApplication::processEvents();
            if (ended != 0) {
                std::fprintf(stderr, "the dialog ended before it was answered\n");
                return 2;
            }
            // After the last turn of the event loop.
            manager.dismissByTag(QStringLiteral("tour"));
            if (ended != 0) {
                std::fprintf(stderr, "the waiter ran inside the dismissal\n");
                return 3;
            }
        }
    }
    if (ended != 0) {
        std::fprintf(stderr, "the waiter ran as the application object went\n");
        return 1;
    }
    std::puts("the waiter was kept");
    return 0;
}
