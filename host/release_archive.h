// Unpacking a downloaded release archive into a folder, and the test that a
// folder holds a whole release. The unpacking takes only regular files,
// folders and symbolic links that stay inside the tree, within entry and size
// limits; anything else ends it with an error.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace velmora::host {

struct UnpackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UnpackLimits {
    int64_t maxEntries = 20000;
    // Of all unpacked file contents together.
    int64_t maxBytes = int64_t(1) << 30;
};

// Unpacks the zip archive into the process's current folder, which must be
// empty. Throws UnpackError at the first refused entry; what was written so
// far stays for the caller to remove.
void unpackIntoCurrentDirectory(const QString &archivePath, UnpackLimits limits = {});

// The executable's hidden mode "--unpack-release ARCHIVE FOLDER"; answers the
// exit code, or -1 when the arguments are not that mode.
int runUnpackerMode(int argc, char **argv);

// The files a release cannot start without, and its information dictionary
// naming that revision.
bool isCompleteRelease(const QString &folder, const QString &revision);

} // namespace velmora::host
