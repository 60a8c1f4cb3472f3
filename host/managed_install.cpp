/*
 * Handles an installation laid out as a root folder with one folder per revision and a link named
 * current to the one in use. ofExecutableFolder() recognises that layout from the running
 * program's folder, and the other methods work on the root it found. An update changes only the
 * link, so revision folders stay untouched until removeAllBut() clears them.
 */
#include "managed_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace velmora::host {

std::optional<ManagedInstall> ManagedInstall::ofExecutableFolder(const QString &folder) {
    // Links are resolved first: started through root/current pointing to r12, self is root/r12,
    // which gives the root and the revision r12.
    const QFileInfo self(QFileInfo(folder).canonicalFilePath());
    if (!self.isDir()) return std::nullopt;
    const QString root = self.absolutePath();
    const QFileInfo rootInfo(root);
    const QFileInfo current(QDir(root).filePath(QStringLiteral("current")));
    if (!current.isSymLink() || QFileInfo(current.canonicalFilePath()) != self) return std::nullopt;
    // Write access alone is not enough; the root must also belong to the user running the program.
    if (rootInfo.ownerId() != ::getuid() || ::access(QFile::encodeName(root).constData(), W_OK) != 0)
        return std::nullopt;
    return ManagedInstall{root, self.fileName()};
}

QString ManagedInstall::folderOf(const QString &rev) const { return QDir(root).filePath(rev); }

QString ManagedInstall::currentLink() const { return QDir(root).filePath(QStringLiteral("current")); }

QString ManagedInstall::currentRevision() const {
    const QString target = QFile::symLinkTarget(currentLink());
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

bool ManagedInstall::switchCurrent(const QString &rev) const {
    if (!QFileInfo(folderOf(rev)).isDir()) return false;
    // A link left by an interrupted switch is removed first, as symlink() fails on an existing
    // name.
    const QByteArray fresh = QFile::encodeName(QDir(root).filePath(QStringLiteral(".current.new")));
    ::unlink(fresh.constData());
    // Relative, so the whole root can be moved.
    if (::symlink(QFile::encodeName(rev).constData(), fresh.constData()) != 0) return false;
    // Renaming replaces the old link in one step, so current names either the old or the new
    // revision, never nothing.
    if (std::rename(fresh.constData(), QFile::encodeName(currentLink()).constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

// Spares the link but not its target, so kept must list the current revision. Files and folders it
// does not recognise stay.
void ManagedInstall::removeAllBut(const QStringList &kept) const {
    const QDir dir(root);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        if (name == QLatin1String("current") || kept.contains(name) || entry.isSymLink()) continue;
        const bool staging = name.startsWith(QLatin1String(".staging-")) || name.endsWith(QLatin1String(".partial"));
        const bool revisionFolder = entry.isDir() && QFileInfo(entry.filePath() + QStringLiteral("/velmora")).exists();
        if (staging && entry.isFile()) QFile::remove(entry.filePath());
        else if (staging || revisionFolder) QDir(entry.filePath()).removeRecursively();
    }
}

} // namespace velmora::host
