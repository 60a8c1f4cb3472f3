// A window that drags the files named on its command line, as a file manager
// does: a press on it starts the drag and the drop's outcome is printed
// ("dropped copy" or "dropped none"). The end-to-end tests move the pointer
// from here onto the remote view with real X events.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(QList<QUrl> urls) : QLabel(QStringLiteral("drag me")), urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("velmora-e2e-drag-source"));
        setAlignment(Qt::AlignCenter);
        resize(160, 100);
    }

protected:
    void mousePressEvent(QMouseEvent *) override {
        auto *mime = new QMimeData;
        // Offered as text/uri-list; the target asks for it at the drop.
        mime->setUrls(urls_);
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("dropped %s\n", done == Qt::CopyAction ? "copy" : "none");
        std::fflush(stdout);
        // The drag ends at the release, but the target asks for the files
        // only then: the program must go on answering for a while.
        QTimer::singleShot(30000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString &path : QApplication::arguments().mid(1)) urls << QUrl::fromLocalFile(path);
    DragSource source(urls);
    source.move(0, 0);
    source.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
