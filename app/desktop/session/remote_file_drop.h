// The drop target around a session's remote view: local files dragged onto
// the view are handed to the session's transfer. While a drag is over the
// view, and while a drop is being opened, a layer that ignores the pointer
// says what will happen; a failed open leaves a card with the reason.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;

namespace velmora {

class RemoteFileDrop : public QWidget {
    Q_OBJECT
public:
    using OnDrop = std::function<QCoro::Task<void>(QStringList paths)>;

    RemoteFileDrop(QWidget *child, OnDrop onDrop, QWidget *parent = nullptr);

    void setEnabledForDrops(bool enabled);
    // Asked at every drag and drop besides the switch above: the page's
    // conditions change without telling the target.
    void setDropsAllowedWhen(std::function<bool()> allowed) { allowedWhen_ = std::move(allowed); }
    bool enabledForDrops() const { return enabled_ && (!allowedWhen_ || allowedWhen_()); }
    bool hovering() const { return hovering_; }
    bool opening() const { return opening_; }
    std::optional<QString> error() const { return error_; }
    QWidget *child() const { return child_; }
    QWidget *coverLayer() const { return cover_; }
    QWidget *errorCard() const { return errorCard_; }
    // What the covering layer says now.
    QString coverText() const;

    // The paths of a drop, each once; an item without a local file is an empty text.
    static QStringList droppedPaths(const QMimeData *mime);
    // Opens a finished drop of these paths.
    QCoro::Task<void> drop(QStringList paths);

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void refresh();

    QWidget *child_;
    OnDrop onDrop_;
    bool enabled_ = true;
    std::function<bool()> allowedWhen_;
    bool hovering_ = false;
    bool opening_ = false;
    std::optional<QString> error_;
    QWidget *cover_ = nullptr;
    QLabel *coverTitle_ = nullptr;
    QLabel *coverHint_ = nullptr;
    QWidget *errorCard_ = nullptr;
    QLabel *errorText_ = nullptr;
};

} // namespace velmora
