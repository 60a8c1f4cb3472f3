// The member portal's plainer wording of some stock translations, and the
// member's message for a member session that failed to start.
#pragma once

#include <QString>

namespace velmora {

// The text to show for the key: the portal's wording when the core gave the
// stock Traditional Chinese translation, else the translation unchanged
// (other languages, and stock texts changed in the core, pass through).
QString orvoTranslation(const QString &key, const QString &translated);

// The core's own expiry sentence when the error carries it (alone or after
// ", "), else the portal's generic hint.
QString orvoLaunchError(const QString &error);

} // namespace velmora
