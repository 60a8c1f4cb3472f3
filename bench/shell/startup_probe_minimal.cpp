// The baseline: a minimal Qt widget program, started like the velmora host.
#include "first_show_probe.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    FirstShowProbe probe;
    app.installEventFilter(&probe);
    QWidget window;
    window.resize(1000, 640);
    window.show();
    return app.exec();
}
