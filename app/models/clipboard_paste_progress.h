// One report of a paste the peer runs by its own copy of the clipboard's
// files ("brisel_paste_progress"), accepted only when its byte counts make
// sense: 0 <= copied <= total and total above 0.
#pragma once

#include "models/event_fields.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

struct ClipboardPasteProgress {
    QString generation; // one paste operation; reports without one share the empty one
    QString fileName;   // the file copied now, or empty
    qint64 copied = 0;
    qint64 total = 0;
    int fileCount = 1;
    QStringList names;

    bool finished() const { return copied == total; }
    bool operator==(const ClipboardPasteProgress &) const = default;

    // "copied", "total" and "file_count" may be numbers or decimal texts.
    static std::optional<ClipboardPasteProgress> parse(const EventMap &report);
};

} // namespace velmora
