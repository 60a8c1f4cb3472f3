/*
 * Shows a session's transfer jobs as painted cards and turns clicks on them into calls to the job
 * controller. Changes to the job table reach the model, which either resets (the row count
 * changed) or schedules a delayed repaint; the view then repaints and moves its support-code
 * buttons. Painting, hit testing, tooltips and button placement share one layout function, so they
 * agree on where a part lies. The panel wires these together, switches between the empty page and
 * the list, and passes clicks on to the session as long as it still exists.
 */
#include "desktop/file_transfer/job_list_view.h"
#include "desktop/instance_services.h"

#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "desktop/file_transfer/file_pane_icons.h"
#include "desktop/widgets/delayed_tooltip.h"
#include "desktop/widgets/orvo_support_code.h"
#include "generated_bridge/velmora_impl.h"
#include "models/file_model.h"
#include "models/job_controller.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/transfer_texts.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Pixel sizes that layoutOf adds up. The tallest content, a running transfer, comes to 110, which
// has to stay below kCardHeight (152) or the buttons would leave the card.
constexpr int kPad = 12;
constexpr int kButtonWidth = 76;
constexpr int kButtonHeight = 28;
constexpr int kIconSize = 22;
constexpr int kBarHeight = 18;

QColor cardColor(const QPalette &palette) { return palette.color(QPalette::Base); }

// The shaft runs 3 pixels inside the rectangle at mid height; the two strokes of the head go 6
// pixels back from whichever end the arrow points to.
void drawArrow(QPainter &p, const QRect &r, bool pointsLeft, const QColor &color) {
    p.save();
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const int y = r.center().y();
    const int l = r.left() + 3, rt = r.right() - 3;
    p.drawLine(l, y, rt, y);
    if (pointsLeft) {
        p.drawLine(l, y, l + 6, y - 6);
        p.drawLine(l, y, l + 6, y + 6);
    } else {
        p.drawLine(rt, y, rt - 6, y - 6);
        p.drawLine(rt, y, rt - 6, y + 6);
    }
    p.restore();
}

// Three strokes relative to the rectangle: the lid line, the body below it and a short handle on
// top. With a 22-pixel icon the body is 10 wide and 12 high.
void drawBin(QPainter &p, const QRect &r, const QColor &color) {
    p.save();
    p.setPen(QPen(color, 2));
    p.drawLine(r.left() + 3, r.top() + 5, r.right() - 3, r.top() + 5);
    p.drawRect(QRect(r.left() + 6, r.top() + 7, r.width() - 12, r.height() - 10));
    p.drawLine(r.center().x() - 2, r.top() + 2, r.center().x() + 2, r.top() + 2);
    p.restore();
}

} // namespace

// ---- model ----------------------------------------------------------------------

JobListModel::JobListModel(JobController &jobs, QObject *parent) : QAbstractListModel(parent), jobs_(jobs) {
    // The model keeps its own row count, because views must see the old number until a reset
    // announces the new one.
    rows_ = jobs_.jobTable.size();
    repaint_ = new QTimer(this);
    // Single shot and not restarted while active: the first change starts the wait and later ones
    // join it, so steady progress still repaints about every 100 ms instead of being put off again
    // and again.
    repaint_->setSingleShot(true);
    repaint_->setInterval(kRepaintMs);
    connect(repaint_, &QTimer::timeout, this, &JobListModel::emitRowsChanged);
    connect(&jobs_.jobTable, &JobTable::changed, this, &JobListModel::tableChanged);
}

// A flat list: a valid parent is a row, and rows have no children.
int JobListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_); }

QVariant JobListModel::data(const QModelIndex &index, int role) const {
    const JobProgress *row = job(index.row());
    if (!row) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row->path;
    if (role == Qt::UserRole) return row->id;
    return {};
}

// Checks both the announced count and the live table, which can differ between a change to the
// table and tableChanged. The pointer leads into the table, so use it at once and don't keep it
// across a change there.
const JobProgress *JobListModel::job(int row) const {
    if (row < 0 || row >= rows_ || row >= jobs_.jobTable.size()) return nullptr;
    return &jobs_.jobTable.at(row);
}

// Compares sizes only. If one row left and another came before the signal, the size is equal and a
// delayed repaint is enough, since data() and paint() read the live table.
void JobListModel::tableChanged() {
    const qsizetype now = jobs_.jobTable.size();
    if (now != rows_) {
        // Rows came or went somewhere: the cards all have one height, so a
        // new layout is cheap even for a very long list.
        repaint_->stop();
        // rows_ has to change between the begin and end calls, so that the view drops its old
        // indexes before it asks for the new count.
        beginResetModel();
        rows_ = now;
        endResetModel();
        return;
    }
    // A busy transfer reports many times a second; the cards follow at a
    // pace the eye can read, and the GUI thread stays free.
    if (!repaint_->isActive()) repaint_->start();
}

// With no rows there is no valid last index to report, hence the guard.
void JobListModel::emitRowsChanged() {
    if (rows_ > 0) emit dataChanged(index(0), index(int(rows_ - 1)));
}

// ---- delegate -------------------------------------------------------------------

JobCardDelegate::JobCardDelegate(std::function<QString(const QString &)> translate,
                                 std::function<std::optional<QString>()> route, QObject *parent)
    : QStyledItemDelegate(parent), translate_(std::move(translate)), route_(std::move(route)) {}

// The height is the same 157 pixels for each row, which setUniformItemSizes in the view depends
// on. A height that varied by job state would misplace the rows.
QSize JobCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {std::max(option.rect.width(), 200), kCardHeight + kGap};
}

// The gap belongs to the item but not to the card: it is cut off at the bottom, so a 157-pixel
// item holds a 152-pixel card.
QRect JobCardDelegate::cardRect(const QRect &item) { return item.adjusted(0, 0, 0, -kGap); }

// The one source of a card's geometry for painting, clicks, tooltips and support buttons. Parts
// the job doesn't have keep a null rectangle; paint() relies on that for the progress bar.
JobCardDelegate::Layout JobCardDelegate::layoutOf(const QRect &item, const JobProgress &job) {
    constexpr int kLine = 18, kSmall = 15, kSupport = 26;
    const bool running = job.type == JobType::transfer && job.state == JobState::inProgress;
    Layout l;
    l.card = cardRect(item);
    // This sum must mirror the steps of y below; a line added there has to be added here too, or
    // the content is no longer centred.
    const int content = (showsSupportCode(job) ? kSupport + 4 : 0) + kLine + 2 + kSmall +
                        (running ? 2 + kSmall + 4 + kBarHeight : 0) + 8 + kButtonHeight;
    // A running transfer needs 18+2+15, then 39 for route and bar, then 8+28, together 110: it
    // starts (152-110)/2 = 21 below the card's top. Content too tall for the card would start 6
    // below it.
    int y = l.card.top() + std::max(kPad / 2, (l.card.height() - content) / 2);
    const int left = l.card.left() + kPad, right = l.card.right() - kPad;
    if (showsSupportCode(job)) {
        l.support = QRect(left, y, std::min(260, right - left), kSupport);
        y += kSupport + 4;
    }
    l.icon = QRect(left, y, kIconSize, kIconSize);
    const int textLeft = l.icon.right() + 10;
    const int textWidth = std::max(10, right - textLeft);
    l.path = QRect(textLeft, y, textWidth, kLine);
    y += kLine + 2;
    l.status = QRect(textLeft, y, textWidth, kSmall);
    y += kSmall;
    if (running) {
        l.route = QRect(textLeft, y + 2, textWidth, kSmall);
        y += 2 + kSmall + 4;
        l.bar = QRect(textLeft, y, textWidth, kBarHeight);
        y += kBarHeight;
    }
    y += 8;
    // Both button rectangles are set whatever the job's state, so a caller has to ask shows()
    // before it draws or tests Resume.
    l.remove = QRect(right - kButtonWidth, y, kButtonWidth, kButtonHeight);
    l.resume = QRect(l.remove.left() - 8 - kButtonWidth, y, kButtonWidth, kButtonHeight);
    return l;
}

bool JobCardDelegate::shows(const JobProgress &job, Button button) {
    return button == Button::remove || job.state == JobState::paused;
}

bool JobCardDelegate::showsSupportCode(const JobProgress &job) {
    return job.type == JobType::transfer && job.state == JobState::error && job.err != QLatin1String("cancel") &&
           job.err != QLatin1String("skipped");
}

// Drops characters from the front until the rest fits beside the dots. In a fixed-width font with
// room for 10 characters, "folder/a.txt" becomes "...r/a.txt". If not even the dots fit, the loop
// runs to the end and the dots alone are returned.
QString JobCardDelegate::elidedPath(const QString &path, const QFontMetrics &metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    const QString dots = QStringLiteral("...");
    const int room = width - metrics.horizontalAdvance(dots);
    qsizetype start = 0;
    while (start < path.size() && metrics.horizontalAdvance(path.mid(start)) > room) ++start;
    return dots + path.mid(start);
}

// An index from another model, or a row already gone from the table, paints nothing.
void JobCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const JobListModel *>(index.model());
    const JobProgress *row = model ? model->job(index.row()) : nullptr;
    if (!row) return;
    JobProgress job = *row;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(card, 15, 15);
    p->fillPath(shape, cardColor(option.palette));

    const QColor text = option.palette.color(QPalette::Text);
    const QColor grey = option.palette.color(QPalette::PlaceholderText);
    const Layout l = layoutOf(option.rect, job);
    p->setPen(QPen(option.palette.color(QPalette::Mid), 1));
    p->drawPath(shape);
    // A job that isn't a transfer gets the bin; for a transfer the arrow points left when isRemote
    // is set.
    if (job.type == JobType::transfer) drawArrow(*p, l.icon, job.isRemote, option.palette.color(QPalette::Highlight));
    else drawBin(*p, l.icon, text);

    QFont font = option.font;
    p->setFont(font);
    p->setPen(text);
    const QFontMetrics fm(font);
    p->drawText(l.path, Qt::AlignLeft | Qt::AlignVCenter, elidedPath(job.path, fm, l.path.width()));

    QFont small = font;
    // The status lines use 85% of the list's font, 8.5 points for a font of 10, but not less than
    // 6.
    small.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
    const QFontMetrics sm(small);
    p->setFont(small);
    p->setPen(grey);
    p->drawText(l.status, Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(job.getStatus(translate_), Qt::ElideRight, l.status.width()));

    // The layout gives a bar only to a transfer in progress, so this test also decides about the
    // route line.
    if (!l.bar.isNull()) {
        // The route callback may be empty or return nothing. The remainder is held at zero in case
        // more bytes are reported finished than the total.
        const QString status = TransferTexts::transferStatus(
            route_ ? route_() : std::nullopt, std::max<qint64>(0, job.totalSize - job.finishedSize), job.speed);
        p->drawText(l.route, Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(status, Qt::ElideRight, l.route.width()));
        const QRect bar = l.bar;
        // A total below 1 would divide by zero and counts as no progress; the clamp keeps the fill
        // inside the track.
        const double fraction =
            job.totalSize < 1 ? 0.0 : std::clamp(double(job.finishedSize) / double(job.totalSize), 0.0, 1.0);
        QPainterPath track;
        track.addRoundedRect(bar, 4, 4);
        p->fillPath(track, option.palette.color(QPalette::AlternateBase));
        // The fill is the whole track clipped to this width, so its left corners stay round and
        // its right edge straight. At 25% of a 300-pixel bar it is 75 wide.
        const QRect filled(bar.left(), bar.top(), int(bar.width() * fraction), bar.height());
        p->save();
        p->setClipRect(filled);
        p->fillPath(track, option.palette.color(QPalette::Highlight));
        p->restore();
        // The percentage reads white over the filled part and plain over the rest.
        const QString percent = job.percentText();
        // Both passes draw the same text in the same rectangle and differ only in clip and pen, so
        // the two halves of a digit meet exactly at the edge of the fill.
        p->save();
        p->setClipRect(bar.adjusted(filled.width(), 0, 0, 0));
        p->setPen(text);
        p->drawText(bar, Qt::AlignCenter, percent);
        p->restore();
        p->save();
        p->setClipRect(filled);
        p->setPen(Qt::white);
        p->drawText(bar, Qt::AlignCenter, percent);
        p->restore();
    }

    // The painter still holds the small font of the status lines; the button labels use the full
    // size.
    p->setFont(font);
    for (Button b : {Button::resume, Button::remove}) {
        if (!shows(job, b)) continue;
        QStyleOptionButton button;
        button.rect = b == Button::resume ? l.resume : l.remove;
        button.text = translate_(b == Button::resume ? QStringLiteral("Resume") : QStringLiteral("Delete"));
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        button.palette = option.palette;
        // The style's draw call wants a non-const widget, while the option holds a const one.
        // Without a widget the application's style draws the button.
        QWidget *widget = const_cast<QWidget *>(option.widget);
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, p, widget);
    }
    p->restore();
}

// The buttons are only painted, so their clicks are found here from the layout. Returning false
// leaves the event to the view's normal handling.
bool JobCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto *jobs = qobject_cast<const JobListModel *>(model);
    const JobProgress *row = jobs ? jobs->job(index.row()) : nullptr;
    if (!row) return false;
    const QPoint at = mouse->position().toPoint();
    const Layout l = layoutOf(option.rect, *row);
    if (shows(*row, Button::resume) && l.resume.contains(at)) {
        emit resumeClicked(row->id);
        return true;
    }
    if (l.remove.contains(at)) {
        // The receiver may remove the row during this emit, so nothing may read the row pointer
        // after it.
        emit deleteClicked(index.row(), row->id);
        return true;
    }
    return false;
}

// ---- view -----------------------------------------------------------------------

JobListView::JobListView(JobListModel &model, JobCardDelegate &delegate, std::shared_ptr<UiClock> clock,
                         QWidget *parent)
    : QListView(parent), model_(model) {
    setObjectName(QStringLiteral("jobList"));
    // Lets the view work out positions from one size hint instead of asking for thousands.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // The view takes ownership of neither the delegate nor the model; both have to outlive it.
    setItemDelegate(&delegate);
    setModel(&model);
    // Connected after setModel, so the view's own handlers run first and visualRect answers for
    // the new rows. A job that fails without a change in row count arrives through dataChanged,
    // hence the second connection.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { placeSupportButtons(); });
    connect(&model, &QAbstractItemModel::dataChanged, this, [this] { placeSupportButtons(); });
    new DelayedTooltip(
        viewport(), kTooltipDelayMs, [this](const QPoint &at) { return tooltipAt(at); }, std::move(clock));
}

// Uses the card's layout in viewport coordinates, so the icon, the bar, the buttons and the gap
// between cards give an empty tooltip.
QString JobListView::tooltipAt(const QPoint &viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    const JobProgress *job = index.isValid() ? model_.job(index.row()) : nullptr;
    if (!job) return {};
    // The whole path, which the card may show shortened.
    const JobCardDelegate::Layout l = JobCardDelegate::layoutOf(visualRect(index), *job);
    return l.path.contains(viewportPos) || l.status.contains(viewportPos) ? job->path : QString();
}

// Tests isHidden rather than isVisible, so buttons count even while the window itself isn't shown
// yet.
QList<SupportCodeButton *> JobListView::supportButtons() const {
    QList<SupportCodeButton *> out;
    for (const auto &b : pool_)
        if (b && !b->isHidden()) out << b.data();
    return out;
}

// In this and the next two overrides the base class goes first, because the buttons are placed
// from the item positions it has just updated.
void JobListView::updateGeometries() {
    QListView::updateGeometries();
    placeSupportButtons();
}

void JobListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placeSupportButtons();
}

void JobListView::resizeEvent(QResizeEvent *e) {
    QListView::resizeEvent(e);
    placeSupportButtons();
}

// The support buttons are real child widgets of the viewport, so they don't move with the painted
// cards and have to be placed anew after each reset, data change, scroll or resize.
void JobListView::placeSupportButtons() {
    // Only the cards in sight get a button; a long list of failures costs
    // as many buttons as fit on the screen.
    size_t used = 0;
    const int count = model_.rowCount();
    if (count > 0) {
        // Finds the topmost card in sight, so that rows scrolled past aren't visited. If no item
        // lies at that point, the walk starts from row 0.
        const QModelIndex first = indexAt(QPoint(1, 1));
        int row = first.isValid() ? first.row() : 0;
        for (; row < count; ++row) {
            const QRect item = visualRect(model_.index(row));
            if (item.top() > viewport()->height()) break;
            const JobProgress *job = model_.job(row);
            if (!job || !JobCardDelegate::showsSupportCode(*job)) continue;
            // A new button is made when the pool is used up, or when a pooled one was deleted
            // elsewhere and its pointer went null; the latter is replaced in its slot.
            if (used == pool_.size() || !pool_[used]) {
                auto *button = new SupportCodeButton(QStringLiteral("TRW-FILE"), viewport());
                if (used == pool_.size()) pool_.emplace_back(button);
                else pool_[used] = button;
            }
            SupportCodeButton *button = pool_[used++];
            const QRect at = JobCardDelegate::layoutOf(item, *job).support;
            button->setGeometry(at.left(), at.top(), std::min(at.width(), button->sizeHint().width()), at.height());
            button->show();
        }
    }
    // Spare buttons are hidden, not deleted, and serve again when other failed cards scroll into
    // sight.
    for (size_t i = used; i < pool_.size(); ++i)
        if (pool_[i]) pool_[i]->hide();
}

// ---- panel ----------------------------------------------------------------------

JobListPanel::JobListPanel(FFI &session, QWidget *parent, std::shared_ptr<UiClock> clock) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("jobListPanel"));
    VelmoraImpl &core = session.instance().platformFFI().ffiBind();
    const UiServices ui = uiServicesOfCore(core);
    auto translate = [ui](const QString &key) { return ui.tr(key); };

    auto *empty = new QFrame(this);
    empty->setObjectName(QStringLiteral("jobListEmpty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto *icon = new QLabel(empty);
    icon->setObjectName(QStringLiteral("jobListEmptyIcon"));
    icon->setAlignment(Qt::AlignCenter);
    // Drawn in the text colour of the look shown, and again when it changes.
    auto drawIcon = [icon] {
        const qreal ratio = icon->devicePixelRatioF();
        QPixmap pixmap =
            paneIcon(PaneIcon::transfer, icon->palette().color(QPalette::WindowText)).pixmap(QSize(40, 40), ratio);
        icon->setPixmap(pixmap);
    };
    drawIcon();
    onRebuild(icon, drawIcon);
    emptyLayout->addWidget(icon);
    auto *label = new QLabel(empty);
    liveText(ui, label, QStringLiteral("No transfers in progress"));
    label->setObjectName(QStringLiteral("jobListEmptyText"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont labelFont = label->font();
    labelFont.setPointSizeF(labelFont.pointSizeF() * 1.2);
    label->setFont(labelFont);
    emptyLayout->addWidget(label);
    emptyLayout->addStretch();
    // The order of adding matters: the empty card must be page 0 and the list page 1, as follow()
    // and showsEmptyCard() count on these indexes.
    addWidget(empty);

    // The callbacks below hold a guarded pointer, so a repaint or click after the session's end
    // finds null instead of a dead object.
    QPointer<FFI> bundle(&session);
    // No route is given once the session is gone or the quality model reports it lost; the status
    // text is then built without one.
    auto route = [bundle]() -> std::optional<QString> {
        if (!bundle) return std::nullopt;
        QualityMonitorModel &quality = bundle->qualityMonitorModel();
        if (quality.lost()) return std::nullopt;
        return TransferTexts::route(bundle->ffiModel().direct, quality.node());
    };
    JobController &jobs = session.fileModel().jobController;
    model_ = new JobListModel(jobs, this);
    delegate_ = new JobCardDelegate(translate, route, this);
    view_ = new JobListView(*model_, *delegate_, std::move(clock), this);
    addWidget(view_);

    // The job is named by its id, which stays right even if rows have moved since the card was
    // painted.
    connect(delegate_, &JobCardDelegate::resumeClicked, this, [bundle](int id) {
        if (bundle) bundle->fileModel().jobController.resumeJob(id);
    });
    // The row number may be out of date, so the row is removed only if it still carries the
    // clicked id. The cancel request goes out either way.
    connect(delegate_, &JobCardDelegate::deleteClicked, this, [bundle](int row, int id) {
        if (!bundle) return;
        JobController &jobs = bundle->fileModel().jobController;
        // The row goes at once; the core is told afterwards.
        if (row >= 0 && row < jobs.jobTable.size() && jobs.jobTable.at(row).id == id) {
            jobs.jobTable.removeAt(row);
            jobs.jobTable.notify();
        }
        runDetached(jobs.cancelJob(id), QStringLiteral("cancelJob: "));
    });
    // Only a reset can change the row count. The view handled the same signal before this, so
    // scrollTo works on the new rows.
    connect(model_, &QAbstractItemModel::modelReset, this, &JobListPanel::follow);
    // The route is fetched while painting and isn't model data, so a change in quality needs just
    // a repaint.
    connect(&session.qualityMonitorModel(), &QualityMonitorModel::changed, view_->viewport(),
            qOverload<>(&QWidget::update));
    // The table may already hold jobs when the panel is made, and no reset announces those.
    follow();
}

// Compares the new count with the one last seen. Going from 3 to 5 rows scrolls to row 3, the
// first new one; a shrinking list stays where it is.
void JobListPanel::follow() {
    const int rows = model_->rowCount();
    setCurrentIndex(rows == 0 ? 0 : 1);
    // A job just started is shown, wherever the list was scrolled to (the
    // first of several started at once).
    if (rows > shownRows_) view_->scrollTo(model_->index(shownRows_), QAbstractItemView::EnsureVisible);
    // Stored after a shrink as well, so that the next added job is measured against the current
    // length.
    shownRows_ = rows;
}

} // namespace velmora
