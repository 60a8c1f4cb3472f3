// The baseline: a minimal Qt widget program, started like the velmora host.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1000, 640);
    window.show();
    return app.exec();
}
