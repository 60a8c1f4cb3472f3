/*
 * Turns JSON listings into directory records, orders them for display, words the status of
 * transfer jobs, hands out job ids and does path arithmetic in POSIX or Windows style. A listing
 * comes from FileDirectory::fromJson with empty entry paths; format then joins the paths and may
 * sort. Sorting builds temporary keys that point into the entry list, so the list is replaced
 * last. The path functions rest on one split of a path into root and names, and take the style as
 * an argument because the two sides of a transfer may differ.
 */
#include "models/file_records.h"

#include "common/small_functions.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <limits>
#include <string>
#include <string_view>

namespace velmora {

namespace {

// The result refers into map, so it is valid just as long as the caller keeps that JSON alive and
// unchanged.
const nlohmann::json &required(const nlohmann::json &map, const char *key) {
    if (!map.is_object()) throw FileRecordError("a listing item is not an object");
    auto it = map.find(key);
    if (it == map.end()) throw FileRecordError(std::string("missing \"") + key + "\"");
    return *it;
}

// A floating-point value is refused even when it is whole: 3.0 throws, 3 passes.
qint64 requiredInt(const nlohmann::json &map, const char *key) {
    const auto &v = required(map, key);
    if (!v.is_number_integer()) throw FileRecordError(std::string("\"") + key + "\" is not an integer");
    // The JSON library counts unsigned numbers as integers too, and its conversion to a signed
    // type does not check the range. A value above the qint64 maximum would turn negative without
    // this test.
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
            throw FileRecordError(std::string("\"") + key + "\" is out of range");
        return qint64(u);
    }
    return v.get<qint64>();
}

QString requiredText(const nlohmann::json &map, const char *key) {
    const auto &v = required(map, key);
    if (!v.is_string()) throw FileRecordError(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(v.get<std::string>());
}

// ---- path styles ----

bool isSep(QChar c, bool isWindows) { return c == u'/' || (isWindows && c == u'\\'); }
QChar sepOf(bool isWindows) { return isWindows ? u'\\' : u'/'; }

// The root of a path: "/" (POSIX); "C:\", "C:" or "\" (Windows); empty when relative.
QString rootOf(const QString &path, bool isWindows) {
    if (!isWindows) return path.startsWith(u'/') ? QStringLiteral("/") : QString();
    // The drive form comes before the lone separator. "C:\a" gives "C:\", while "C:a" gives "C:",
    // a root without a separator that join and sameRoot treat differently from "C:\".
    if (path.size() >= 2 && path[0].isLetter() && path[1] == u':') {
        if (path.size() >= 3 && isSep(path[2], true)) return path.left(3);
        return path.left(2);
    }
    if (!path.isEmpty() && isSep(path[0], true)) return path.left(1);
    return QString();
}

// The names after the root, without empty ones.
QStringList namesOf(const QString &path, bool isWindows) {
    const QString rest = path.mid(rootOf(path, isWindows).size());
    QStringList out;
    QString cur;
    for (QChar c : rest) {
        if (isSep(c, isWindows)) {
            // Doubled, leading and trailing separators end an empty name, which is dropped:
            // "/a//b/" gives "a" and "b".
            if (!cur.isEmpty()) out.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty()) out.append(cur);
    return out;
}

// Names with "." dropped and ".." applied (kept at the front of a relative path).
QStringList normalised(const QStringList &names, bool rooted) {
    QStringList out;
    for (const auto &n : names) {
        if (n == QLatin1String(".")) continue;
        if (n == QLatin1String("..")) {
            // A ".." takes back the name before it, but not an earlier ".." that was kept.
            // Relative "../a/../.." becomes "..", ".."; rooted "/../a" becomes just "a", as
            // nothing lies above the root.
            if (!out.isEmpty() && out.last() != QLatin1String("..")) out.removeLast();
            else if (!rooted) out.append(n);
            continue;
        }
        out.append(n);
    }
    return out;
}

// Windows roots match whatever their case and separator: "C:/" equals "c:\". "C:" and "C:\" still
// differ, and so do an empty root and any other.
bool sameRoot(const QString &a, const QString &b, bool isWindows) {
    if (!isWindows) return a == b;
    QString x = a, y = b;
    x.replace(u'/', u'\\');
    y.replace(u'/', u'\\');
    return x.compare(y, Qt::CaseInsensitive) == 0;
}

// ---- sorting ----

// Names sort as their lower-case forms compare, code unit by code unit. The
// lower-case keys of a listing are laid out in one buffer, and each carries
// its first eight code units as two numbers, so that most comparisons of a
// large folder are a compare of numbers.
struct SortKey {
    // The first code unit sits in the highest bits, so comparing the numbers gives the same order
    // as comparing the units. Missing units are zero, which puts "ab" before "abc".
    quint64 prefix[2] = {0, 0};
    // Offsets rather than pointers, because the buffer may move while later names are appended.
    quint32 offset = 0, size = 0; // in the buffer
    // Points at the list's own shared pointer, which saves a reference count per key. It dangles
    // once that list is changed or replaced, so keys must be used up before then.
    const std::shared_ptr<Entry> *entry = nullptr;
};

// With none the key stays empty and all such keys compare equal; the sort by size uses this for
// files, whose order does not come from text.
enum class KeyPart { name, extension, none };

struct SortKeys {
    std::u16string text;
    std::vector<SortKey> folders, files; // folders take drives too

    std::u16string_view of(const SortKey &k) const { return std::u16string_view(text).substr(k.offset, k.size); }
    bool less(const SortKey &a, const SortKey &b) const {
        if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
        if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
        // Reached when the first eight units agree, as with "document1" and "document2"; the whole
        // keys then decide.
        return of(a) < of(b);
    }
    void sort(std::vector<SortKey> &side) const {
        // Stable, so entries with equal keys, such as files of one extension, keep the order they
        // had before.
        std::stable_sort(side.begin(), side.end(), [this](const SortKey &a, const SortKey &b) { return less(a, b); });
    }

    void add(const std::shared_ptr<Entry> &e, bool folder, KeyPart part);
};

bool isAscii(const QString &s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The address of e is kept in the key, so e must be the element inside the list and not a local
// copy.
void SortKeys::add(const std::shared_ptr<Entry> &e, bool folder, KeyPart part) {
    SortKey k;
    k.entry = &e;
    if (part != KeyPart::none) {
        const size_t start = text.size();
        // Plain ASCII names are lowered straight into the buffer, without a temporary string for
        // each.
        if (isAscii(e->name)) {
            for (QChar c : e->name) {
                const char16_t u = c.unicode();
                text.push_back(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u);
            }
        } else {
            // Lowering may change the length (a dotted capital I becomes two units).
            const QString lower = e->name.toLower();
            text.append(reinterpret_cast<const char16_t *>(lower.constData()), size_t(lower.size()));
        }
        size_t from = start;
        if (part == KeyPart::extension) {
            // The extension of a name without a dot is the whole name.
            const size_t dot = std::u16string_view(text).substr(start).rfind(u'.');
            // Moves just the start of the key; the whole name stays in the buffer. "a.tar.gz"
            // sorts by "gz", ".profile" by "profile", and a name ending in a dot by an empty key.
            if (dot != std::u16string_view::npos) from = start + dot + 1;
        }
        k.offset = quint32(from);
        k.size = quint32(text.size() - from);
        // Units 0 to 3 fill the first number and 4 to 7 the second. "ab" gives 0x0061006200000000
        // and 0.
        for (size_t i = 0; i < 8; ++i)
            k.prefix[i / 4] = (k.prefix[i / 4] << 16) | (i < k.size ? quint64(text[from + i]) : 0);
    }
    (folder ? folders : files).push_back(k);
}

// The keys of a listing in its order, in one pass: folders by name, files
// by the part of the name the sort takes.
SortKeys keysOf(const QList<std::shared_ptr<Entry>> &entries, KeyPart filePart) {
    SortKeys out;
    const qsizetype n = entries.size();
    // Sixteen units a name is a starting size and no limit; longer names make the buffer grow.
    out.text.reserve(size_t(n) * 16);
    out.folders.reserve(size_t(n));
    out.files.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        // The entries of a sorted listing lie far apart in memory: those a
        // few steps ahead, and then their names, are fetched early.
        if (i + 16 < n) __builtin_prefetch(entries[i + 16].get());
        if (i + 8 < n) __builtin_prefetch(entries[i + 8]->name.constData());
        const auto &e = entries[i];
        const bool folder = e->entryType <= 3;
        out.add(e, folder, folder ? KeyPart::name : filePart);
    }
    return out;
}

} // namespace

Entry Entry::fromJson(const nlohmann::json &map) {
    Entry e;
    // Clamped rather than cast, so a huge type number stays above 3 and remains a file kind
    // instead of wrapping into a folder kind.
    e.entryType = int(std::clamp<qint64>(requiredInt(map, "entry_type"), INT_MIN, INT_MAX));
    e.modifiedTime = requiredInt(map, "modified_time");
    e.name = requiredText(map, "name");
    e.size = requiredInt(map, "size");
    return e;
}

QString sortByText(SortBy sort) {
    switch (sort) {
    case SortBy::name:
        return QStringLiteral("Name");
    case SortBy::modified:
        return QStringLiteral("Modified");
    case SortBy::type:
        return QStringLiteral("Type");
    case SortBy::size:
        return QStringLiteral("Size");
    }
    return QString();
}

namespace {

// Lets go of entries nothing else holds in list order, fetching those a few
// steps ahead: a sorted listing of a large folder lies scattered in memory,
// and freeing its entries one cache miss after another takes far longer.
void releaseEntries(QList<std::shared_ptr<Entry>> &entries) {
    // The test must come before the loop: indexing a shared list for writing would first make a
    // full copy of it.
    if (!entries.isDetached()) return; // a copy of the list keeps them
    const qsizetype n = entries.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i + 16 < n) __builtin_prefetch(entries[i + 16].get());
        if (i + 8 < n && entries[i + 8]) {
            __builtin_prefetch(entries[i + 8]->name.constData());
            __builtin_prefetch(entries[i + 8]->path.constData());
        }
        // Drops this list's hold; an entry that a selection or another listing still holds lives
        // on.
        entries[i].reset();
    }
    entries = {};
}

} // namespace

FileDirectory::~FileDirectory() { releaseEntries(entries); }

void FileDirectory::clear() {
    releaseEntries(entries);
    // Needed when the list was shared, as releaseEntries then returns without emptying it.
    entries = {};
    id = 0;
    path.clear();
}

// All or nothing: one bad entry throws and the part read so far is discarded. Entry paths stay
// empty until format is called.
FileDirectory FileDirectory::fromJson(const nlohmann::json &map) {
    FileDirectory d;
    d.id = int(std::clamp<qint64>(requiredInt(map, "id"), INT_MIN, INT_MAX));
    d.path = requiredText(map, "path");
    const auto &list = required(map, "entries");
    if (!list.is_array()) throw FileRecordError("\"entries\" is not a list");
    d.entries.reserve(qsizetype(list.size()));
    for (const auto &item : list) d.entries.append(std::make_shared<Entry>(Entry::fromJson(item)));
    return d;
}

// The entries are shared, so the new paths show in other listings and selections that hold them.
// Without a sort key the order is left as it is.
void FileDirectory::format(bool isWindows, std::optional<SortBy> sort, bool ascending) {
    for (auto &e : entries) e->path = PathUtil::join(path, e->name, isWindows);
    if (sort) changeSortStyle(*sort, ascending);
}

// For the modified time and the size, ascending means newest or largest first, as their
// comparisons use "greater than". Sorting by time mixes folders with files; the other orders put
// folders first, sorted by name.
void FileDirectory::changeSortStyle(SortBy sort, bool ascending) {
    QList<std::shared_ptr<Entry>> out;
    out.reserve(entries.size());
    if (sort == SortBy::modified) {
        std::vector<std::shared_ptr<Entry>> all(entries.begin(), entries.end());
        std::stable_sort(all.begin(), all.end(),
                         [](const auto &a, const auto &b) { return a->modifiedTime > b->modifiedTime; });
        // Reversing the finished order also reverses entries with equal times, which sorting with
        // the opposite comparison would not do.
        if (!ascending) std::reverse(all.begin(), all.end());
        for (auto &e : all) out.append(std::move(e));
        entries = std::move(out);
        return;
    }
    SortKeys keys = keysOf(entries, sort == SortBy::name   ? KeyPart::name
                                    : sort == SortBy::type ? KeyPart::extension
                                                           : KeyPart::none);
    keys.sort(keys.folders);
    if (sort == SortBy::size)
        std::stable_sort(keys.files.begin(), keys.files.end(),
                         [](const SortKey &a, const SortKey &b) { return (*a.entry)->size > (*b.entry)->size; });
    else keys.sort(keys.files);
    // The two groups are reversed apart, so folders stay ahead of files in descending order as
    // well.
    if (!ascending) {
        std::reverse(keys.folders.begin(), keys.folders.end());
        std::reverse(keys.files.begin(), keys.files.end());
    }
    for (const auto &k : keys.folders) out.append(*k.entry);
    for (const auto &k : keys.files) out.append(*k.entry);
    // Must follow both loops, since the keys point into the old list until here.
    entries = std::move(out);
}

QString jobStateLabel(JobState state) {
    switch (state) {
    case JobState::none:
        return QStringLiteral("Waiting");
    case JobState::inProgress:
        return QStringLiteral("Transfer file");
    case JobState::done:
        return QStringLiteral("Finished");
    case JobState::error:
        return QStringLiteral("Error");
    case JobState::paused:
        return QString();
    }
    return QString();
}

// A total below 1 reads as 0%, which avoids a division by zero. The result is rounded and not
// capped: 1 of 3 gives "33%".
QString JobProgress::percentText() const {
    const double percent = totalSize >= 1 ? double(finishedSize) / double(totalSize) * 100 : 0;
    return QString::number(percent, 'f', 0) + u'%';
}

QString JobProgress::display(const TranslateText &tr) const {
    // These two markers count for a transfer only once it is done, and are tested before the
    // general label, which would otherwise say "Finished".
    if (type == JobType::transfer && state == JobState::done) {
        if (err == QLatin1String("cancel")) return tr(QStringLiteral("Cancel"));
        if (err == QLatin1String("skipped")) return tr(QStringLiteral("Skipped"));
    }
    // A cancelled deletion, of a file or of a whole folder, says so in any state.
    if (type != JobType::transfer && err == QLatin1String("cancel")) return tr(QStringLiteral("Cancel"));
    // A transfer stopped by an error and offered again tells what stopped it.
    if (state == JobState::paused && !err.isEmpty()) return tr(err);
    const QString label = jobStateLabel(state);
    // An empty label is returned as it is, so the translator is not asked for an empty text.
    return label.isEmpty() ? label : tr(label);
}

// Not const: asking for the status of a done row also sets its finishedSize, which percentText
// reads afterwards.
QString JobProgress::getStatus(const TranslateText &tr) {
    // A reported file number counts from zero, so 2 shows as 3; an unreported one is shown
    // unchanged. The next line keeps the count within fileCount.
    const int shown = fileNumReported ? fileNum + 1 : fileNum;
    int count = std::min(shown, fileCount);
    if (state == JobState::done) {
        finishedSize = totalSize;
        count = fileCount;
    }
    // No count before the core tells one (a resume offer, a folder being read).
    const QString countPart = fileCount > 0 ? QStringLiteral("%1/%2 files").arg(count).arg(fileCount) : QString();
    const QString totalPart = totalSize >= 1 ? readableFileSize(double(totalSize)) : QString();
    const QString progressPart = finishedSize >= 1 && totalSize >= 1
                                     ? readableFileSize(double(finishedSize)) + QStringLiteral(" / ") + totalPart
                                     : QString();
    // Adds a separator just between two non-empty parts, so a missing count or size leaves no
    // stray comma.
    const auto append = [](QString &line, const QString &separator, const QString &part) {
        if (part.isEmpty()) return;
        if (!line.isEmpty()) line += separator;
        line += part;
    };
    QString line;
    switch (type) {
    case JobType::deleteFile:
        return display(tr);
    case JobType::deleteDir:
        // The state word appears once the deletion is done or has failed: a done folder of 5 files
        // starts "Finished 5/5 files", a running one with the bare count.
        if (state == JobState::done || state == JobState::error) line = display(tr);
        append(line, QStringLiteral(" "), countPart);
        append(line, QStringLiteral(", "), totalPart);
        return line;
    case JobType::transfer:
        // A waiting or running transfer shows no state word. While it runs, the finished and total
        // sizes take the place of the total alone.
        if (state != JobState::inProgress && state != JobState::none) line = display(tr);
        append(line, QStringLiteral(", "), countPart);
        if (state != JobState::inProgress) append(line, QStringLiteral(", "), totalPart);
        else append(line, QStringLiteral(", "), progressPart);
        return line;
    }
    return line;
}

// The counter is raised to each id returned, so ids strictly increase. With the counter at 7, a
// core id of 12 is accepted and a later failure yields 13; a core id of 5 is passed over and 8 is
// returned.
int JobID::next(VelmoraImpl &core) {
    try {
        const QString text = core.mainGetCommonSync(QStringLiteral("transfer-job-id"));
        bool ok = false;
        const int id = text.trimmed().toInt(&ok);
        // Caught by the handler below, so unreadable text ends in the counter's id like any other
        // failure.
        if (!ok) throw std::runtime_error("not a decimal integer: " + text.toStdString());
        // An id at or below one handed out already (by the counter) would name two jobs.
        if (id > counter_) {
            counter_ = id;
            return id;
        }
        qDebug().noquote() << QStringLiteral("Failed to get transfer job id: ") +
                                  QStringLiteral("the core's id %1 was handed out already").arg(id);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to get transfer job id: ") + QString::fromUtf8(e.what());
    }
    return ++counter_;
}

JobID &JobID::of(AppInstance &instance) {
    // The registered instance must be reused: a fresh one would count from 0 again and repeat ids.
    if (auto *id = instance.registry().find<JobID>()) return *id;
    return *instance.registry().put<JobID>(std::make_shared<JobID>(), QString(), true);
}

namespace PathUtil {

QString join(const QString &base, const QString &name, bool isWindows) {
    if (name.isEmpty()) return base;
    // A name with a root of its own replaces the base. In Windows style this includes names that
    // begin with a letter and a colon.
    if (base.isEmpty() || !rootOf(name, isWindows).isEmpty()) return name;
    // "C:" joined with "a" gives "C:a"; a separator there would turn a path relative to the
    // drive's current folder into one from the drive's root.
    if (isSep(base.back(), isWindows) || (isWindows && rootOf(base, true) == base && base.endsWith(u':')))
        return base + name;
    return base + sepOf(isWindows) + name;
}

// Trailing separators do not count as a level: "/a/b/" gives "/a". The parent of "/a" is "/", and
// that of a root is the root itself.
QString dirname(const QString &path, bool isWindows) {
    const QString root = rootOf(path, isWindows);
    QString rest = path.mid(root.size());
    while (!rest.isEmpty() && isSep(rest.back(), isWindows)) rest.chop(1);
    qsizetype cut = -1;
    for (qsizetype i = rest.size() - 1; i >= 0; --i)
        if (isSep(rest[i], isWindows)) {
            cut = i;
            break;
        }
    // No separator is left, so the parent is the root, or "." for a bare relative name or an empty
    // path.
    if (cut < 0) return root.isEmpty() ? QStringLiteral(".") : root;
    QString parent = rest.left(cut);
    while (!parent.isEmpty() && isSep(parent.back(), isWindows)) parent.chop(1);
    // Separators before the cut were removed as well: "/a//b" cuts "a//b" to "a/", then to "a",
    // and gives "/a".
    return root + parent;
}

// The root, when there is one, is the first part: "C:\a\b" gives "C:\", "a", "b". Parts "." and
// ".." are kept as written.
QStringList split(const QString &path, bool isWindows) {
    QStringList out;
    const QString root = rootOf(path, isWindows);
    if (!root.isEmpty()) out.append(root);
    out.append(namesOf(path, isWindows));
    return out;
}

// Climbs from the end of from to the last shared name, then descends: "/a/c/d" from "/a/b" shares
// "a" and gives "../c/d". Equal paths give ".". An absolute and a relative path have different
// roots and throw.
QString relative(const QString &path, const QString &from, bool isWindows) {
    const QString rootA = rootOf(path, isWindows), rootB = rootOf(from, isWindows);
    if (!sameRoot(rootA, rootB, isWindows))
        throw FileRecordError("\"" + path.toStdString() + "\" and \"" + from.toStdString() + "\" have different roots");
    // Both sides are normalised first, or a "." or ".." inside them would spoil the name-by-name
    // comparison.
    const QStringList a = normalised(namesOf(path, isWindows), !rootA.isEmpty());
    const QStringList b = normalised(namesOf(from, isWindows), !rootB.isEmpty());
    qsizetype common = 0;
    const auto same = [&](const QString &x, const QString &y) {
        return isWindows ? x.compare(y, Qt::CaseInsensitive) == 0 : x == y;
    };
    while (common < a.size() && common < b.size() && same(a[common], b[common])) ++common;
    QStringList parts;
    for (qsizetype i = common; i < b.size(); ++i) parts.append(QStringLiteral(".."));
    for (qsizetype i = common; i < a.size(); ++i) parts.append(a[i]);
    return parts.isEmpty() ? QStringLiteral(".") : parts.join(sepOf(isWindows));
}

bool validName(const QString &name, bool isWindows) {
    // Whole-text matches: a newline at the end is part of the name.
    static const QRegularExpression windows(QRegularExpression::anchoredPattern(QStringLiteral("[^<>:\"/\\\\|?*]+")));
    static const QRegularExpression posix(QRegularExpression::anchoredPattern(QStringLiteral("[^/\\x{0}]+")));
    // Both patterns need at least one character, so an empty name is invalid in either style.
    return (isWindows ? windows : posix).match(name).hasMatch();
}

// The path is cut in this side's style and rebuilt in the other's: "/home/u/docs/a.txt" with
// current path "/home/u" gives "docs" and "a.txt", and below "D:\in" becomes "D:\in\docs\a.txt".
// Throws FileRecordError, through relative, when the two paths on this side have different roots.
QString getOtherSidePath(const QString &currentPath, const QString &path, bool isWindows, const QString &otherPath,
                         bool otherIsWindows) {
    QString out = otherPath;
    for (const auto &part : split(relative(path, currentPath, isWindows), isWindows))
        out = join(out, part, otherIsWindows);
    return out;
}

} // namespace PathUtil

} // namespace velmora
