// The layout of an installation the app updates itself in:
//   <root>/<revision>/velmora   one folder per installed revision
//   <root>/current              a link to the running revision's folder
// <root> belongs to the user and is writable by them. The link is switched
// by renaming a new link over it, so it always names a whole revision.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::host {

struct ManagedInstall {
    QString root;
    // The running revision's folder name.
    QString revision;

    // The installation the executable's folder belongs to, when it is one:
    // <root>/<revision>/ with <root>/current resolving there, <root> owned by
    // this user and writable.
    static std::optional<ManagedInstall> ofExecutableFolder(const QString &folder);

    QString folderOf(const QString &revision) const;
    QString currentLink() const;
    // The folder name `current` points to, or empty.
    QString currentRevision() const;
    // Points `current` at the revision; false (and `current` as it was)
    // when that fails.
    bool switchCurrent(const QString &revision) const;
    // Removes every revision folder and leftover staging but those kept.
    void removeAllBut(const QStringList &kept) const;
};

} // namespace velmora::host
