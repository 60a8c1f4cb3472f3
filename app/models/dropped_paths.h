// Local paths dropped or pasted for a peer, checked and turned into the
// entries a transfer sends: absolute, normalised, no duplicates, only
// regular files and folders (never what a link points to), never a whole
// volume.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace velmora {

// A failure whose message is the text to show the user.
class DropFormatError : public std::runtime_error {
public:
    explicit DropFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct DroppedEntry {
    bool directory = false;
    QString name;
    QString path; // absolute and normalised
    qint64 size = 0;
    bool operator==(const DroppedEntry &) const = default;
};

// The entries of the paths, in their order, each path once. Fails with a
// DropFormatError; an error reading a file's length is passed on as it is.
QCoro::Task<QList<DroppedEntry>> readDroppedPaths(QStringList paths);
// The same checks, done at once.
QList<DroppedEntry> readDroppedPathsNow(const QStringList &paths);

// Sizes of the regular files of the entries, folders listed without
// following links. `keepGoing` is asked before each listed item; a false
// answer ends the walk and the result is not to be used.
struct DroppedTotals {
    qint64 totalBytes = 0;
    int fileCount = 0;
    bool complete = true;
};
// Yields to the event loop of context now and then, so a large folder does
// not hold the window; throws when a folder cannot be read.
QCoro::Task<DroppedTotals> countDroppedFiles(QList<DroppedEntry> entries, QObject *context,
                                             std::function<bool()> keepGoing);

} // namespace velmora
