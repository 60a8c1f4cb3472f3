// The velmora start path of the host (core start, app library loaded, entry
// called), reporting when the main window is first shown.
#include "app_entry.h"
#include "first_show_probe.h"
#include "velmora_core.h"

#include <QApplication>
#include <QDir>

#include <dlfcn.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    FirstShowProbe probe;
    app.installEventFilter(&probe);
    velmora_core_main();
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libApp.so"));
    void *handle = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) return 1;
    using AppMain = int (*)(int, char **, VelmoraHostServices *);
    auto entry = reinterpret_cast<AppMain>(dlsym(handle, "velmora_app_main"));
    if (!entry) return 1;
    if (int rc = entry(argc, argv, nullptr)) return rc;
    return app.exec();
}
