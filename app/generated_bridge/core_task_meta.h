#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// What a core call says about itself: its core name and argument names.
struct CoreTaskMeta {
    QString debugName;
    QStringList argNames;
};

} // namespace velmora
