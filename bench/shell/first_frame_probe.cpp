// Loaded into a program with LD_PRELOAD: once the program's application
// object exists, reports on stdout the first show and the first paint of a
// top-level window, then ends the process at once. The program itself is
// started unchanged (velmora as it ships, the minimal Qt program beside it).
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

class FirstFrameProbe : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type t = event->type();
        if (t != QEvent::Show && t != QEvent::Paint) return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w || !w->isWindow()) return false;
        if (t == QEvent::Show && !shown_) {
            shown_ = true;
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
        } else if (t == QEvent::Paint && shown_) {
            // The window's first picture is being drawn: the start is over.
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }

private:
    bool shown_ = false;
};

void installProbe() {
    static FirstFrameProbe probe;
    QCoreApplication::instance()->installEventFilter(&probe);
}

// Runs when the application object is made.
const bool installed = [] {
    qAddPreRoutine(installProbe);
    return true;
}();

} // namespace
