#include "host_start.h"

#include "font_warm_up.h"
#include "info_dictionary.h"
#include "session_bus_warm_up.h"
#include "x11_game_input.h"
#include "x11_relative_mouse.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <dlfcn.h>

namespace velmora::host {

AppEntry loadAppEntry(const QString &dir) {
    using AppMain = int (*)(int, char **, VelmoraHostServices *);
    const QString path = QDir(dir).filePath(QStringLiteral("libApp.so"));
    // Lazily bound: only the functions the start calls are looked up, not
    // the whole library's imports across every loaded library.
    void *handle = dlopen(path.toUtf8().constData(), RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "velmora: cannot load %s: %s\n", qPrintable(path), dlerror());
        return {};
    }
    auto entry = reinterpret_cast<AppMain>(dlsym(handle, "velmora_app_main"));
    if (!entry) {
        std::fprintf(stderr, "velmora: libApp.so has no velmora_app_main\n");
        return {};
    }
    return entry;
}

namespace {

// The stand-in core's threads end while the process's objects are all still
// there; a core without the export ends its own way.
void endCore() {
    using End = void (*)();
    if (auto end = reinterpret_cast<End>(dlsym(RTLD_DEFAULT, "velmora_standin_end"))) end();
}

int runApp(int argc, char **argv, CoreExports core) {
    // The host's objects outlive the QApplication: the app's window instances
    // belong to the application object and may use their host channels until
    // they are gone.
    TarrowUpdater updater;
    // Refuses off xcb: its back end needs Qt's X connection.
    X11RelativeMouseService relativeMouse;
    TarrowGameMouse gameMouse;
    MainAppWindow window(core, updater, relativeMouse, gameMouse);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setQuitOnLastWindowClosed(window.delegate().applicationShouldTerminateAfterLastWindowClosed());
    // Ends before the application object: the reading uses its font database.
    const FontWarmUp fonts;
    const SessionBusWarmUp sessionBus;

    window.infoDictionary = readInfoDictionary(QCoreApplication::applicationDirPath());
    updater.bundleFolder = QCoreApplication::applicationDirPath();
    AppEntry entry = loadAppEntry(QCoreApplication::applicationDirPath());
    const int rc = window.awakeFromNib(argc, argv,
                                       entry ? entry : AppEntry([](int, char **, VelmoraHostServices *) { return 1; }));
    if (rc != 0) return rc;
    const int exitCode = app.exec();
    // The new revision starts only once this one has stopped serving.
    updater.finishPendingInstallation();
    return exitCode;
}

} // namespace

int runHost(int argc, char **argv, CoreExports core) {
    // The app and its windows are gone by now; what they asked of the core
    // on their way out has been asked.
    const int rc = runApp(argc, argv, core);
    endCore();
    return rc;
}

} // namespace velmora::host
