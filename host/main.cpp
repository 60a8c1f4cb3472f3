// The velmora executable: starts the core, loads the app and runs the loop.
#include "app_entry.h"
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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setQuitOnLastWindowClosed(true);

    // The core is linked, so its symbols are in the process for the app's lookups.
    velmora_core_main();

    AppMain entry = loadApp();
    if (!entry) return 1;
    int rc = entry(argc, argv, nullptr);
    if (rc != 0) return rc;
    return app.exec();
}
