// One AppInstance per window: everything that would otherwise be a process
// global of the window lives here, so two windows in one process (and two
// in one test) never share state.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <stdexcept>

namespace velmora {

class AppInstance : public QObject {
    Q_OBJECT
public:
    explicit AppInstance(QObject *parent = nullptr) : QObject(parent) {}

    // Types of which an instance holds at most one (the core transport, ...).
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
