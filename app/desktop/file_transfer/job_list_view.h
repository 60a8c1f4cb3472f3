// The job list of a file-transfer session as model and view: one card per
// row of the session's job table, painted by a delegate so that a folder
// selected whole (many thousands of rows) costs only the cards in sight.
// A card shows the direction, the path (its end kept visible), the status,
// while running the route, speed and a progress bar, and its Resume and
// Delete buttons; a failed transfer carries the support code.
#pragma once

#include "models/file_records.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class FFI;
class JobController;
class SupportCodeButton;

class JobListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit JobListModel(JobController &jobs, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const JobProgress *job(int row) const;
    JobController &jobs() const { return jobs_; }

    // Progress repaints at most this often; rows that come or go show at once.
    static constexpr int kRepaintMs = 100;

private:
    void tableChanged();
    void emitRowsChanged();
    JobController &jobs_;
    qsizetype rows_ = 0;
    QTimer *repaint_ = nullptr;
};

class JobCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 152;
    static constexpr int kGap = 5;
    enum class Button { resume, remove };
    // Where a card's parts are: the content sits in the middle of the card,
    // so a card with fewer lines has no hole at its end.
    struct Layout {
        QRect card, support, icon, path, status, route, bar, resume, remove;
    };
    static Layout layoutOf(const QRect &item, const JobProgress &job);

    JobCardDelegate(std::function<QString(const QString &)> translate, std::function<std::optional<QString>()> route,
                    QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    static QRect cardRect(const QRect &item);
    // Resume is offered only for a paused job.
    static bool shows(const JobProgress &job, Button button);
    // A transfer that failed for a reason of its own (not cancelled or skipped).
    static bool showsSupportCode(const JobProgress &job);
    // The path with its start replaced by "..." so that its end fits.
    static QString elidedPath(const QString &path, const QFontMetrics &metrics, int width);

signals:
    void resumeClicked(int jobId);
    void deleteClicked(int row, int jobId);

private:
    std::function<QString(const QString &)> translate_;
    std::function<std::optional<QString>()> route_;
};

// The list with the support-code buttons of the failed cards in sight.
class JobListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kTooltipDelayMs = 500;

    JobListView(JobListModel &model, JobCardDelegate &delegate, std::shared_ptr<UiClock> clock,
                QWidget *parent = nullptr);
    // The support-code buttons shown now.
    QList<SupportCodeButton *> supportButtons() const;
    // The tooltip at a point of the viewport: a card's whole path over its
    // path and status lines, nothing elsewhere.
    QString tooltipAt(const QPoint &viewportPos) const;

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void placeSupportButtons();
    JobListModel &model_;
    std::vector<QPointer<SupportCodeButton>> pool_;
};

// The session's job list: an empty card, or the list.
class JobListPanel : public QStackedWidget {
    Q_OBJECT
public:
    explicit JobListPanel(FFI &session, QWidget *parent = nullptr, std::shared_ptr<UiClock> clock = makeQtUiClock());
    JobListView *listView() const { return view_; }
    JobListModel *model() const { return model_; }
    bool showsEmptyCard() const { return currentIndex() == 0; }

private:
    void follow();
    int shownRows_ = 0;
    JobListModel *model_ = nullptr;
    JobCardDelegate *delegate_ = nullptr;
    JobListView *view_ = nullptr;
};

} // namespace velmora
