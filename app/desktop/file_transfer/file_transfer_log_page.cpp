/*
 * Shows the file actions of the current connection as a list of painted cards, or a placeholder
 * card when there are none. CmFileLogListModel points at the log rows held by CmFileModel, and on
 * currentLogsChanged compares them with the row count it last announced, to tell its view about a
 * reset, new rows or changed rows. LogCardDelegate reads those rows directly from the model
 * instead of through item roles. The page swaps between list and placeholder when the model resets
 * or gains rows.
 */
#include "desktop/file_transfer/file_transfer_log_page.h"

#include "common/small_functions.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "desktop/file_transfer/file_pane_icons.h"
#include "desktop/instance_services.h"
#include "models/cm_file_model.h"
#include "models/model.h"
#include "platform/app_instance.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr int kGap = 5;
constexpr int kIconColumn = 50;

// The label is a translation key in plain Latin-1, not text ready for the screen; paint()
// translates it.
struct ActionFace {
    PaneIcon icon;
    const char *label;
};

ActionFace faceOf(CmFileAction action) {
    switch (action) {
    case CmFileAction::remoteToLocal:
        return {PaneIcon::arrowRight, "Send"};
    case CmFileAction::localToRemote:
        return {PaneIcon::arrowLeft, "Receive"};
    case CmFileAction::remove:
        return {PaneIcon::remove, "Delete"};
    case CmFileAction::createDir:
        return {PaneIcon::newFolder, "Create Folder"};
    case CmFileAction::rename:
        return {PaneIcon::moveFile, "Rename"};
    case CmFileAction::none:
        break;
    }
    // An action without a face of its own gets an empty label, which paint() tests for so that it
    // does not translate an empty key.
    return {PaneIcon::transfer, ""};
}

// The labels above, as keys the wording check finds.
[[maybe_unused]] const QString kActionLabels[] = {textKey("Send"), textKey("Receive"), textKey("Delete"),
                                                  textKey("Create Folder"), textKey("Rename")};

// Holds references to the row model and the theme, so both must outlive it. The theme is asked at
// each paint, so a changed look appears with the next repaint.
class LogCardDelegate : public QStyledItemDelegate {
public:
    LogCardDelegate(CmFileLogListModel &rows, UiServices ui, const MyTheme &theme, QObject *parent)
        : QStyledItemDelegate(parent), rows_(rows), ui_(std::move(ui)), theme_(theme) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        // The row is kGap taller than the card, and paint() leaves that strip bare at the bottom,
        // which separates the cards.
        return {200, FileTransferLogPage::kCardHeight + kGap};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const CmFileLog *row = rows_.rowAt(index.row());
        if (!row) return;
        const LookDetails &look = theme_.currentLook().details;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect card = option.rect.adjusted(0, 0, 0, -kGap);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(card), 15, 15);
        p->fillPath(shape, look.card);

        const ActionFace face = faceOf(row->action);
        const QColor ink = option.palette.color(QPalette::Text);
        const QColor grey = look.hint.isValid() ? look.hint : QColor(Qt::gray);
        // Centres the 24 pixel icon in its column: for a card at x = 0 it starts at 8 + (50 - 24)
        // / 2 = 21, so its middle is at 33. The label box below runs from 4 with a width of 58 and
        // has the same middle.
        const QRect iconRect(card.left() + 8 + (kIconColumn - 24) / 2, card.top() + 12, 24, 24);
        paneIcon(face.icon, ink).paint(p, iconRect);
        QFont small = option.font;
        small.setPixelSize(12);
        p->setFont(small);
        p->setPen(ink);
        // Two short lines at most: "Create Folder" does not fit in one.
        QFont label = small;
        label.setPixelSize(11);
        p->setFont(label);
        p->drawText(QRect(card.left() + 4, iconRect.bottom() + 2, kIconColumn + 8, 28),
                    Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                    face.label[0] ? ui_.tr(QString::fromLatin1(face.label)) : QString());

        const int left = card.left() + 8 + kIconColumn + 8;
        // For a card 300 wide at x = 0, left is 66 and right() is 299, so the text gets 299 - 12 -
        // 66 = 221 pixels.
        const int width = card.right() - 12 - left;
        // y is the top of the next line. Optional lines move it only when they are drawn, so a
        // missing one leaves no hole.
        int y = card.top() + 8;
        p->setFont(option.font);
        const QFontMetrics fm(option.font);
        p->drawText(QRect(left, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(row->fileName, Qt::ElideMiddle, width));
        y += fm.height() + 2;
        p->setFont(small);
        p->setPen(grey);
        const QFontMetrics sm(small);
        const bool sized = row->totalSize > 0;
        // Running implies a known size, which keeps the division for the progress bar away from a
        // zero total.
        const bool running = sized && row->state == JobState::inProgress;
        if (sized) {
            p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        ui_.tr(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(double(row->totalSize)));
            y += sm.height() + 2;
        }
        if (running) {
            p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        ui_.tr(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(row->speed) +
                            QStringLiteral("/s"));
            y += sm.height() + 2;
        }
        const bool transfer = row->action == CmFileAction::remoteToLocal || row->action == CmFileAction::localToRemote;
        // The outcome line needs a state other than inProgress, so it cannot appear together with
        // speed and progress bar.
        if (transfer && row->state != JobState::inProgress) {
            p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        ui_.tr(ui_.tr(row->display())));
            y += sm.height() + 2;
        }
        if (running) {
            // With 50 of 200 bytes done, share is 0.25: a bar 221 wide is filled for 55.25 pixels
            // and reads "25%".
            const double share = double(row->finishedSize) / double(row->totalSize);
            const QRect bar(left, y + 1, width, 12);
            QPainterPath track;
            track.addRoundedRect(QRectF(bar), 6, 6);
            p->fillPath(track, withAlpha(grey, 0.3));
            QPainterPath fill;
            fill.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * share, bar.height()), 6, 6);
            p->fillPath(fill, look.accent);
            QFont tiny = small;
            tiny.setPixelSize(10);
            p->setFont(tiny);
            p->setPen(ink);
            p->drawText(bar, Qt::AlignCenter, QString::number(share * 100, 'f', 0) + QLatin1Char('%'));
        }
        p->restore();
    }

private:
    CmFileLogListModel &rows_;
    UiServices ui_;
    const MyTheme &theme_;
};

} // namespace

CmFileLogListModel::CmFileLogListModel(CmFileModel &model, QObject *parent)
    : QAbstractListModel(parent), model_(&model) {
    connect(&model, &CmFileModel::currentLogsChanged, this, [this] { sync(); });
    shown_ = model.currentLogs();
    count_ = shown_ ? shown_->size() : 0;
}

// Reports the count last announced to the views, not the live size of the log, because Qt expects
// the number to change only between the begin and end calls in sync(). The list is flat, so a
// valid parent has no children.
int CmFileLogListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count_; }

QVariant CmFileLogListModel::data(const QModelIndex &index, int role) const {
    const CmFileLog *row = rowAt(index.row());
    if (!row || role != Qt::DisplayRole) return {};
    return row->fileName;
}

const CmFileLog *CmFileLogListModel::rowAt(int row) const {
    // Both limits are tested because the log can grow or shrink before sync() runs: count_ is what
    // the views know of, size() is what can be read. The returned pointer refers to the log's own
    // row and should not be kept across changes.
    if (!shown_ || row < 0 || row >= count_ || row >= shown_->size()) return nullptr;
    return &shown_->rows()[size_t(row)];
}

void CmFileLogListModel::sync() {
    const CmFileLogRows *now = model_ ? model_->currentLogs() : nullptr;
    const int size = now ? now->size() : 0;
    // A reset also covers shrinking: with 3 rows announced and 2 left, nothing tells which one
    // went, so the views read everything again.
    if (now != shown_ || size < count_) {
        // Another connection, or rows dropped: start over.
        beginResetModel();
        shown_ = now;
        count_ = size;
        endResetModel();
        return;
    }
    if (size > count_) {
        // New rows are taken to be at the end: going from 3 to 5 announces rows 3 to 4.
        beginInsertRows({}, count_, size - 1);
        count_ = size;
        endInsertRows();
    }
    // Rows change in place: one repaint of what is in sight.
    if (count_ > 0) emit dataChanged(index(0), index(count_ - 1));
}

FileTransferLogPage::FileTransferLogPage(AppInstance &app, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FileTransferLogPage"));
    CmFileModel &model = app.globalFFI().cmFileModel();
    const UiServices ui = uiServicesOf(app);
    const LookDetails &look = app.theme().currentLook().details;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    stack_ = new QStackedLayout;
    outer->addLayout(stack_);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("transferLogEmpty"));
    empty_->setAutoFillBackground(true);
    QPalette pal = empty_->palette();
    pal.setColor(QPalette::Window, look.card);
    empty_->setPalette(pal);
    empty_->setStyleSheet(QStringLiteral("#transferLogEmpty{background:%1;border-radius:15px;}").arg(look.card.name()));
    auto *emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->addStretch(1);
    auto *icon = new QLabel(empty_);
    icon->setPixmap(paneIcon(PaneIcon::transfer, look.tabLabel).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    auto *text = new QLabel(empty_);
    text->setObjectName(QStringLiteral("transferLogEmptyText"));
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    liveText(ui, text, QStringLiteral("No transfers in progress"));
    emptyLayout->addWidget(text);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty_);

    rows_ = new CmFileLogListModel(model, this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("transferLogList"));
    // Lets the view measure one row for the whole list, which holds because sizeHint() gives the
    // same size for every row.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAutoFillBackground(false);
    // The delegate binds to *rows_, so the model has to be created before it.
    list_->setItemDelegate(new LogCardDelegate(*rows_, ui, app.theme(), list_));
    list_->setModel(rows_);
    stack_->addWidget(list_);

    // These two signals are enough: a shrinking log arrives as a reset, and changes in place leave
    // the row count alone.
    auto choose = [this] { stack_->setCurrentWidget(rows_->rowCount() > 0 ? static_cast<QWidget *>(list_) : empty_); };
    connect(rows_, &QAbstractItemModel::modelReset, this, choose);
    connect(rows_, &QAbstractItemModel::rowsInserted, this, choose);
    // Rows that were there before the page was built send no signal, so the first choice is made
    // here.
    choose();
}

bool FileTransferLogPage::showsEmptyCard() const { return stack_->currentWidget() == empty_; }

} // namespace velmora
