// A process that starts the main window through the app's real entry and
// then ends without ever running the event loop to its end, as a harness or
// a benchmark does: the application object is destroyed with the window
// instances still alive. Exits 0 when the teardown went cleanly; a crash in
// it fails the test that runs this program.
#include "app_entry.h"
#include "velmora_core.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home, runtime;
    qputenv("VELMORA_HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    {
        QApplication app(argc, argv);
        velmora_core_main();
        char name[] = "velmora";
        char *args[] = {name, nullptr};
        velmora_app_main(1, args, nullptr);
        auto shown = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible()) return true;
            return false;
        };
        QElapsedTimer t;
        t.start();
        while (!shown() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!shown()) {
            std::fprintf(stderr, "the main window was not shown\n");
            return 2;
        }
        // A moment of the window's own start-up work, as a user would see it.
        while (t.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    } // the application object goes here, the window instances with it
    std::puts("ended cleanly");
    return 0;
}
