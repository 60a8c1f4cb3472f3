/*
 * Turns a drag of local files onto the wrapped view into one call of the session's open function,
 * and shows progress or failure on top of the view. The drag events only switch hovering_;
 * dropEvent hands the paths to the coroutine drop(), which holds opening_ for as long as the open
 * runs and leaves a failure in error_. Whatever changes these three fields calls refresh()
 * afterwards, which derives both layers from them. While opening_ is set, further drags and drops
 * are turned away, so at most one open runs at a time.
 */
#include "desktop/session/remote_file_drop.h"

#include "models/dropped_paths.h"
#include "platform/async_util.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {

namespace {
const QString kNoLocalFile = QStringLiteral("請先將檔案存到本機，再拖入遠端視窗。");
const QString kOpenFailed = QStringLiteral("無法開啟傳檔，請確認連線、ORVO 登入與檔案傳輸權限後重試。");
} // namespace

RemoteFileDrop::RemoteFileDrop(QWidget *child, OnDrop onDrop, QWidget *parent)
    : QWidget(parent), child_(child), onDrop_(std::move(onDrop)) {
    setObjectName(QStringLiteral("remoteFileDrop"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child_) layout->addWidget(child_);

    // The cover and the error card are children of this widget but in no layout, so they can lie
    // over the view; refresh() places them by hand.
    cover_ = new QWidget(this);
    cover_->setObjectName(QStringLiteral("remoteFileDropCover"));
    // The layer never takes the pointer from the view below.
    cover_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover_->setAutoFillBackground(true);
    QPalette shade = cover_->palette();
    shade.setColor(QPalette::Window, QColor(0, 0, 0, 140));
    shade.setColor(QPalette::WindowText, Qt::white);
    cover_->setPalette(shade);
    auto *coverLayout = new QVBoxLayout(cover_);
    coverLayout->addStretch();
    auto *icon = new QLabel(QStringLiteral("⇪"), cover_);
    QFont big = icon->font();
    big.setPixelSize(48);
    icon->setFont(big);
    icon->setAlignment(Qt::AlignCenter);
    coverLayout->addWidget(icon);
    coverTitle_ = new QLabel(cover_);
    coverTitle_->setObjectName(QStringLiteral("remoteFileDropTitle"));
    coverTitle_->setAlignment(Qt::AlignCenter);
    coverHint_ = new QLabel(QStringLiteral("下一步選擇遠端儲存位置"), cover_);
    coverHint_->setObjectName(QStringLiteral("remoteFileDropHint"));
    coverHint_->setAlignment(Qt::AlignCenter);
    coverLayout->addWidget(coverTitle_);
    coverLayout->addWidget(coverHint_);
    coverLayout->addStretch();
    cover_->hide();

    errorCard_ = new QFrame(this);
    errorCard_->setObjectName(QStringLiteral("remoteFileDropError"));
    static_cast<QFrame *>(errorCard_)->setFrameShape(QFrame::StyledPanel);
    errorCard_->setAutoFillBackground(true);
    // A card of the window's look, not of the black view it lies on.
    errorCard_->setBackgroundRole(QPalette::Base);
    errorCard_->setForegroundRole(QPalette::Text);
    auto *cardLayout = new QHBoxLayout(errorCard_);
    errorText_ = new QLabel(errorCard_);
    errorText_->setObjectName(QStringLiteral("remoteFileDropErrorText"));
    // Plain text, so a reason that happens to hold markup characters is shown literally.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setForegroundRole(QPalette::Text);
    auto *close = new QPushButton(QStringLiteral("關閉"), errorCard_);
    close->setObjectName(QStringLiteral("remoteFileDropErrorClose"));
    // The view keeps the keyboard: Tab goes to the peer.
    close->setFocusPolicy(Qt::NoFocus);
    cardLayout->addWidget(errorText_, 1);
    cardLayout->addWidget(close);
    connect(close, &QPushButton::clicked, this, [this] {
        error_.reset();
        refresh();
    });
    errorCard_->hide();
}

// Switching off ends a hover at once, but a drop that is already opening runs on and keeps its
// cover.
void RemoteFileDrop::setEnabledForDrops(bool enabled) {
    enabled_ = enabled;
    if (!enabled_) hovering_ = false;
    refresh();
}

QString RemoteFileDrop::coverText() const { return cover_->isVisible() ? coverTitle_->text() : QString(); }

// A non-local item stays in the list as an empty string instead of being skipped, because drop()
// uses that to refuse the whole drop. Repeats are removed there too.
QStringList RemoteFileDrop::droppedPaths(const QMimeData *mime) {
    QStringList out;
    if (!mime) return out;
    for (const QUrl &url : mime->urls()) out << (url.isLocalFile() ? url.toLocalFile() : QString());
    return out;
}

// The drag's content is not looked at here: dragged text is accepted as well, and drop() then
// reports that it holds no local file.
void RemoteFileDrop::dragEnterEvent(QDragEnterEvent *e) {
    if (!enabledForDrops() || opening_) return;
    e->acceptProposedAction();
    hovering_ = true;
    error_.reset();
    refresh();
}

// Asks again on each move, since the allowing condition can change in the middle of a drag.
void RemoteFileDrop::dragMoveEvent(QDragMoveEvent *e) {
    if (enabledForDrops() && !opening_) e->acceptProposedAction();
}

void RemoteFileDrop::dragLeaveEvent(QDragLeaveEvent *) {
    hovering_ = false;
    refresh();
}

void RemoteFileDrop::dropEvent(QDropEvent *e) {
    if (!enabledForDrops() || opening_) return;
    e->acceptProposedAction();
    // The paths are copied out first, so the coroutine needs nothing from the event once this
    // handler has returned.
    runDetached(drop(droppedPaths(e->mimeData())), QStringLiteral("File drop: "));
}

QCoro::Task<void> RemoteFileDrop::drop(QStringList items) {
    if (!enabledForDrops() || opening_) co_return;
    // The widget may be destroyed while the open is awaited; after that point members are touched
    // only if this pointer is still set.
    QPointer<RemoteFileDrop> self(this);
    // No leave event follows a drop, so the hover is ended here.
    hovering_ = false;
    opening_ = true;
    error_.reset();
    refresh();
    try {
        QStringList paths;
        QSet<QString> seen;
        // Keeps the first of equal paths and their order: a, b, a becomes a, b.
        for (const QString &p : items)
            if (!seen.contains(p)) {
                seen.insert(p);
                paths << p;
            }
        // One item without a local file refuses the whole drop, so nothing is sent in part. The
        // throw is caught below and its message goes on the card.
        if (paths.isEmpty() || paths.contains(QString())) throw DropFormatError(kNoLocalFile);
        if (!onDrop_) throw std::runtime_error("nothing opens drops here");
        QCoro::Task<void> open = onDrop_(paths);
        co_await std::move(open);
    } catch (const DropFormatError &e) {
        if (self) error_ = e.message();
    } catch (const std::exception &) {
        // The exception's own text is not shown; the card gets the general message.
        if (self) error_ = kOpenFailed;
    }
    if (!self) co_return;
    opening_ = false;
    refresh();
}

void RemoteFileDrop::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    refresh();
}

void RemoteFileDrop::refresh() {
    // A hover counts only while drops are still allowed; an open in progress is covered
    // regardless.
    const bool covered = (hovering_ && enabledForDrops()) || opening_;
    coverTitle_->setText(opening_ ? QStringLiteral("正在開啟檔案傳輸…") : QStringLiteral("放開以傳送檔案到這台電腦"));
    coverHint_->setVisible(!opening_);
    cover_->setGeometry(rect());
    cover_->setVisible(covered);
    if (covered) cover_->raise();
    errorText_->setText(error_.value_or(QString()));
    errorCard_->setVisible(error_.has_value());
    if (error_) {
        // 12 pixels stay free on each side, up to 520 wide: a view of 800 gives 520, one of 300
        // gives 276. Below 184 the floor of 160 wins.
        const int width = std::min(this->width() - 24, 520);
        errorCard_->setFixedWidth(std::max(width, 160));
        // The width is fixed first, so that this finds the height of the wrapped text, which the
        // move below needs to sit 12 pixels above the bottom.
        errorCard_->adjustSize();
        errorCard_->move((this->width() - errorCard_->width()) / 2, this->height() - errorCard_->height() - 12);
        errorCard_->raise();
    }
}

} // namespace velmora
