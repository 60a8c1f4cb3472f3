/*
 * Serves one pane's rows through shown_, a list of positions in listing_. A new listing or search
 * text rebuilds it inside a model reset, so views never see positions that belong to another
 * listing.
 */
#include "desktop/file_transfer/file_list_model.h"

#include "common/small_functions.h"

#include <QDateTime>

namespace velmora {

FileListModel::FileListModel(QObject *parent) : QAbstractListModel(parent) {}

void FileListModel::setListing(QList<std::shared_ptr<Entry>> entries) {
    beginResetModel();
    listing_ = std::move(entries);
    refilter();
    endResetModel();
}

void FileListModel::setSearchText(const QString &text) {
    if (text == search_) return;
    beginResetModel();
    search_ = text;
    refilter();
    endResetModel();
}

// Call only between beginResetModel and endResetModel, as the row count may change. Without a
// search each row maps to itself; searching "b" in a, b, ab gives positions 1, 2.
void FileListModel::refilter() {
    if (search_.isEmpty()) {
        shown_.resize(listing_.size());
        for (int i = 0; i < listing_.size(); ++i) shown_[i] = i;
        return;
    }
    shown_ = matchingPositions(listing_, search_);
}

int FileListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant FileListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= shown_.size() || role != Qt::DisplayRole) return {};
    return entryAt(index.row())->name;
}

int FileListModel::rowOf(const std::shared_ptr<Entry> &entry) const {
    // Compares pointers, not names, so an equal entry from another listing is not found.
    for (int row = 0; row < shown_.size(); ++row)
        if (listing_.at(shown_.at(row)) == entry) return row;
    return -1;
}

QVector<int> matchingPositions(const QList<std::shared_ptr<Entry>> &entries, const QString &text) {
    QVector<int> out;
    for (int i = 0; i < entries.size(); ++i)
        if (entries.at(i)->name.contains(text, Qt::CaseSensitive)) out.append(i);
    return out;
}

QString modifiedCellText(const Entry &entry) {
    if (entry.isDrive()) return QStringLiteral(" ");
    const QDateTime local = QDateTime::fromSecsSinceEpoch(entry.modifiedTime).toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

QString sizeCellText(const Entry &entry) {
    // Types below 4 have no size to show; from 4 on, an empty file still gets a readable zero.
    if (entry.entryType < 4) return {};
    return readableFileSize(double(entry.size));
}

} // namespace velmora
