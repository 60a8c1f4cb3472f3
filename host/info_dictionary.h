// The build's information dictionary: velmora-info.json beside the
// executable, written by the build from its CMake settings. It is read once
// at start and only from there, never from the environment or the user's
// folders, so nothing but the installed build decides where updates come from.
#pragma once

#include <QString>
#include <QVariantMap>

namespace velmora::host {

inline constexpr char kInfoDictionaryFile[] = "velmora-info.json";

// The text members of the dictionary in the folder; a member of another type
// counts as absent. No file, or no JSON object: an empty dictionary.
QVariantMap readInfoDictionary(const QString &folder);

} // namespace velmora::host
