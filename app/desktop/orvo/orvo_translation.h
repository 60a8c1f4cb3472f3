// The member portal's own wording of stock texts. Until the portal brings its
// table, every translation passes unchanged.
#pragma once

#include <QString>

namespace velmora {

inline QString orvoTranslation(const QString &name, const QString &translation) {
    (void)name;
    return translation;
}

} // namespace velmora
