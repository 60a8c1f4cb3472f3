/*
 * Unpacks a zip through libarchive into the process's working folder and tests whether a folder
 * holds a whole release. An entry's name, kind and declared size are tested before its header is
 * written, then copyData counts the bytes that really arrive. A refusal is thrown as UnpackError,
 * which runUnpackerMode turns into a message on stderr and an exit code. Entry paths stay
 * relative, so the target folder has to be entered first, which changes the whole process.
 */
#include "release_archive.h"

#include "info_dictionary.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::host {

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

[[noreturn]] void refuse(const std::string &what) { throw UnpackError(what); }

// A relative path of plain components: no "..", no empty or "." parts.
bool isPlainRelative(const std::string &path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // Runs up to and including size(), so the part after a trailing slash is looked at too. "a/b/"
    // ends with an empty part at the path's end and passes; "a//b" has an empty part that ends at
    // 2 of 4 and is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // A trailing "/" (a folder entry) leaves one empty last part.
        if (part.empty() && end != path.size()) return false;
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// A link's target read from the link's own folder must stay in the tree.
// ".." is taken only at the start: after a component that is itself a link
// it would climb from wherever that link points.
bool linkStaysInside(const std::string &entry, const std::string &target) {
    if (target.empty() || target.front() == '/') return false;
    // The slashes count the folders above the link, which is how many ".." its target may take.
    // For the entry "a/b/link" the depth is 2: "../../x" ends at 0 and passes, "../../../x"
    // reaches -1 and is refused. "x/../y" is refused because a name came before the "..".
    int depth = int(std::count(entry.begin(), entry.end(), '/'));
    bool descended = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (descended || --depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        start = end + 1;
    }
    return true;
}

// The count runs on over all entries, so the limit holds for their sum. It is tested before the
// block is written, and it also catches entries whose declared size is missing or too small.
void copyData(archive *in, archive *out, int64_t &written, int64_t limit) {
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return;
        if (r != ARCHIVE_OK) refuse(archive_error_string(in) ? archive_error_string(in) : "unreadable entry");
        written += int64_t(size);
        if (written > limit) refuse("the archive unpacks to more than its size limit");
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            refuse(archive_error_string(out) ? archive_error_string(out) : "cannot write");
    }
}

} // namespace

void unpackIntoCurrentDirectory(const QString &archivePath, UnpackLimits limits) {
    ReadArchive in(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK)
        refuse(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open the archive");
    WriteArchive out(archive_write_disk_new(), &archive_write_free);
    // Permissions keep the executables runnable; owners are never taken.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    int64_t entries = 0;
    int64_t written = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) refuse(archive_error_string(in.get()) ? archive_error_string(in.get()) : "bad archive");
        if (++entries > limits.maxEntries) refuse("the archive has too many entries");
        const char *name = archive_entry_pathname(entry);
        const std::string path = name ? name : "";
        if (!isPlainRelative(path)) refuse("entry outside the tree: " + path);
        // Tested apart from the type, since a hard link entry can carry the type of a regular file
        // while its contents come from another path.
        if (archive_entry_hardlink(entry)) refuse("hard link: " + path);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(path, target)) refuse("link out of the tree: " + path);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse("not a file, folder or link: " + path);
        }
        // Refuses by the declared size before anything of the entry is written: with a limit of
        // 100 and 90 written, 10 more may come and 11 may not. Subtracting from the limit keeps a
        // huge declared size from overflowing a sum.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.maxBytes - written)
            refuse("the archive unpacks to more than its size limit");
        // No set-id or sticky bits from a download.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            refuse(archive_error_string(out.get()) ? archive_error_string(out.get()) : "cannot write " + path);
        if (type == AE_IFREG) copyData(in.get(), out.get(), written, limits.maxBytes);
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            refuse(archive_error_string(out.get()) ? archive_error_string(out.get()) : "cannot write " + path);
    }
    if (entries == 0) refuse("the archive is empty");
    // Closing applies what libarchive puts off until the end, such as the final permissions of
    // folders, so a failure here still means an unfinished tree.
    if (archive_write_close(out.get()) != ARCHIVE_OK) refuse("cannot finish the unpacked tree");
}

int runUnpackerMode(int argc, char **argv) {
    if (argc != 4 || std::strcmp(argv[1], "--unpack-release") != 0) return -1;
    // Made absolute before the chdir; a relative path would afterwards be looked up in the target
    // folder.
    const QString archivePath = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    if (::chdir(argv[3]) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", argv[3]);
        return 2;
    }
    try {
        unpackIntoCurrentDirectory(archivePath);
    } catch (const UnpackError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

bool isCompleteRelease(const QString &folder, const QString &revision) {
    const QDir dir(folder);
    const QFileInfo launcher(dir.filePath(QStringLiteral("velmora")));
    if (!launcher.isFile() || !launcher.isExecutable()) return false;
    for (const char *file : {"libApp.so", "liblibvelmora.so", kInfoDictionaryFile})
        if (!QFileInfo(dir.filePath(QLatin1String(file))).isFile()) return false;
    // The dictionary in the folder must name the revision asked for, so a whole release of another
    // revision fails too.
    return readInfoDictionary(folder).value(QStringLiteral("TarrowRevision")).toString() == revision;
}

} // namespace velmora::host
