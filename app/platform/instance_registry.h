// Objects of one window instance found by type and tag (a tag may be empty).
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace velmora {

class InstanceRegistry {
public:
    // Registers obj under (T, tag). An existing non-permanent entry is
    // replaced; a permanent one stays and is answered instead.
    template <typename T> T *put(std::shared_ptr<T> obj, const QString &tag = {}, bool permanent = false) {
        Key key{std::type_index(typeid(T)), tag};
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.permanent) return static_cast<T *>(it->second.object.get());
        T *raw = obj.get();
        entries_[key] = Entry{std::shared_ptr<void>(std::move(obj)), permanent};
        return raw;
    }

    template <typename T> T *find(const QString &tag = {}) const {
        auto it = entries_.find(Key{std::type_index(typeid(T)), tag});
        return it == entries_.end() ? nullptr : static_cast<T *>(it->second.object.get());
    }

    template <typename T> bool isRegistered(const QString &tag = {}) const { return find<T>(tag) != nullptr; }

    // Removes (T, tag); a permanent entry is kept unless force is set.
    // Answers whether something was removed.
    template <typename T> bool remove(const QString &tag = {}, bool force = false) {
        auto it = entries_.find(Key{std::type_index(typeid(T)), tag});
        if (it == entries_.end() || (it->second.permanent && !force)) return false;
        auto keepAlive = std::move(it->second.object); // destroyed after the map is consistent
        entries_.erase(it);
        return true;
    }

    // Drops every entry, newest type last; used when the instance ends.
    void clear() { entries_.clear(); }

private:
    using Key = std::pair<std::type_index, QString>;
    struct Entry {
        std::shared_ptr<void> object;
        bool permanent = false;
    };
    std::map<Key, Entry> entries_;
};

} // namespace velmora
