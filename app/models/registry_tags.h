// The window's instance registry in the form the per-peer shared states use
// (lookup / get / put / remove by tag).
#pragma once

#include "platform/instance_registry.h"

#include <memory>
#include <stdexcept>

namespace velmora {

class RegistryTags {
public:
    explicit RegistryTags(InstanceRegistry &registry) : registry_(registry) {}
    template <typename T> T *lookup(const QString &tag) { return registry_.find<T>(tag); }
    template <typename T> T &get(const QString &tag) {
        if (T *v = registry_.find<T>(tag)) return *v;
        throw std::out_of_range(("nothing registered under " + tag).toStdString());
    }
    template <typename T> void put(const QString &tag, std::shared_ptr<T> v) { registry_.put<T>(std::move(v), tag); }
    template <typename T> void remove(const QString &tag) { registry_.remove<T>(tag); }

private:
    InstanceRegistry &registry_;
};

} // namespace velmora
