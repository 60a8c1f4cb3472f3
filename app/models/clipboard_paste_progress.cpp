/*
 * Turns a progress event into a checked value: the two byte counts decide whether there is a
 * report at all, while the other fields fall back to empty text, one file or no names when they
 * can't be read.
 */
#include "models/clipboard_paste_progress.h"

#include <limits>

namespace velmora {

namespace {

// The field's text form read as a decimal integer; none when absent or not one.
std::optional<qint64> decimalField(const EventMap &report, const char *key) {
    std::optional<QString> text;
    try {
        text = eventText(report, key);
    } catch (const EventFieldError &) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

QString textField(const EventMap &report, const char *key) {
    try {
        return eventTextOr(report, key);
    } catch (const EventFieldError &) {
        return {};
    }
}

} // namespace

std::optional<ClipboardPasteProgress> ClipboardPasteProgress::parse(const EventMap &report) {
    if (!report.is_object()) return std::nullopt;
    const std::optional<qint64> copied = decimalField(report, "copied");
    const std::optional<qint64> total = decimalField(report, "total");
    // Each null test stands before the dereference it guards. With a total of 5, 5 copied is
    // accepted and finished() holds, while 6 is refused.
    if (!total || *total <= 0 || !copied || *copied < 0 || *copied > *total) return std::nullopt;
    ClipboardPasteProgress out;
    out.copied = *copied;
    out.total = *total;
    out.generation = textField(report, "generation");
    out.fileName = textField(report, "file_name");
    const std::optional<qint64> count = decimalField(report, "file_count");
    // The range is tested before the cast, so 3000000000 becomes the default 1 and not a wrapped
    // int.
    out.fileCount = count && *count >= std::numeric_limits<int>::min() && *count <= std::numeric_limits<int>::max()
                        ? int(*count)
                        : 1;
    std::optional<nlohmann::ordered_json> names;
    try {
        names = eventJson(report, "names");
    } catch (const EventFieldError &) {
    }
    // Entries that are no text are skipped.
    if (names && names->is_array())
        for (const auto &n : *names)
            if (n.is_string()) out.names << QString::fromStdString(n.get<std::string>());
    return out;
}

} // namespace velmora
