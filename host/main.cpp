// The velmora executable: starts the core, loads the app and runs the loop.
#include "main_app_window.h"
#include "velmora_core.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <dlfcn.h>

namespace {

using AppMain = int (*)(int, char **, VelmoraHostServices *);

AppMain loadApp() {
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libApp.so"));
    void *handle = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "velmora: cannot load %s: %s\n", qPrintable(path), dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<AppMain>(dlsym(handle, "velmora_app_main"));
    if (!entry) std::fprintf(stderr, "velmora: libApp.so has no velmora_app_main\n");
    return entry;
}

} // namespace

int main(int argc, char **argv) {
    // The host's objects outlive the QApplication: the app's window instances
    // belong to the application object and may use their host channels until
    // they are gone.
    velmora::host::TarrowUpdater updater;
    velmora::host::RelativeMouseService relativeMouse;
    // The core is linked, so its symbols are in the process for the app's lookups.
    velmora::host::CoreExports core{&velmora_core_main, &brisel_tarrow_update_ready,
                                    &handle_applicationShouldOpenUntitledFile};
    velmora::host::MainAppWindow window(core, updater, relativeMouse);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setQuitOnLastWindowClosed(window.delegate().applicationShouldTerminateAfterLastWindowClosed());

    int rc = window.awakeFromNib(argc, argv, [](int c, char **v, VelmoraHostServices *host) {
        AppMain entry = loadApp();
        return entry ? entry(c, v, host) : 1;
    });
    if (rc != 0) return rc;
    return app.exec();
}
