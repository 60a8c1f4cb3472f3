// The rows of one pane: the controller's listing, narrowed by the search
// text to the entries whose name holds it. The narrowing is a list of
// positions into the listing, so that a search over a large folder copies
// no entries and the views keep pointing at the listing's own entries.
#pragma once

#include "models/file_records.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>

namespace velmora {

class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FileListModel(QObject *parent = nullptr);

    void setListing(QList<std::shared_ptr<Entry>> entries);
    // Case-sensitive, over names; empty shows every entry.
    void setSearchText(const QString &text);
    const QString &searchText() const { return search_; }
    // The whole folder, hidden rows included, in the listing's order.
    const QList<std::shared_ptr<Entry>> &listing() const { return listing_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The entry of a shown row.
    const std::shared_ptr<Entry> &entryAt(int row) const { return listing_.at(shown_.at(row)); }
    // The shown row of the entry, -1 when it is hidden or not listed.
    int rowOf(const std::shared_ptr<Entry> &entry) const;

private:
    void refilter();

    QList<std::shared_ptr<Entry>> listing_;
    QString search_;
    QVector<int> shown_;
};

// The positions of the entries whose name contains the text.
QVector<int> matchingPositions(const QList<std::shared_ptr<Entry>> &entries, const QString &text);

// "YYYY-MM-DD HH:MM:SS" in local time and three blanks; one blank for a drive.
QString modifiedCellText(const Entry &entry);
// The readable size of a file; empty for folders and drives.
QString sizeCellText(const Entry &entry);

} // namespace velmora
