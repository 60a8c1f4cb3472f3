// The types of which one window instance holds at most one (the core
// transport, ...). Kept apart from the instance itself so that the layers
// below the shell can claim without knowing the composition root.
#pragma once

#include <QSet>
#include <QString>

#include <stdexcept>

namespace velmora {

class SingletonClaims {
public:
    // A second claim of the same type in the same instance throws.
    void claimSingleton(const QString &typeName) {
        if (singletons_.contains(typeName))
            throw std::logic_error(("a second " + typeName + " in the same app instance").toStdString());
        singletons_.insert(typeName);
    }
    void releaseSingleton(const QString &typeName) { singletons_.remove(typeName); }

private:
    QSet<QString> singletons_;
};

} // namespace velmora
