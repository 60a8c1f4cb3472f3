#include "app_entry.h"

#include <QMainWindow>

// The main window of the app; the shell replaces this with its roles.
extern "C" int velmora_app_main(int argc, char **argv, VelmoraHostServices *host) {
    (void)argc;
    (void)argv;
    (void)host;
    auto *window = new QMainWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Velmora"));
    window->resize(1000, 640);
    window->show();
    return 0;
}
