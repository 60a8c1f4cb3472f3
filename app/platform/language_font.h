// The system's preferred face for text in a given language.
#pragma once

#include <QFont>
#include <QString>

namespace velmora {

// The sans-serif family the system's font configuration prefers for text in
// `language` (an RFC 3066 tag such as "zh-tw"); empty when no installed face
// covers that language. Answered once per language, then from memory.
QString preferredSansFamily(const QString &language);

// `base` drawn first with the preferred face for `language`, then with
// base's own families: text mostly in that language then needs one face per
// size and weight instead of a Latin face plus a fallback looked up for each.
// `base` unchanged when no face covers the language.
QFont fontForLanguage(const QFont &base, const QString &language);

} // namespace velmora
