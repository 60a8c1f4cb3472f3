#include "models/session_events.h"

#include <stdexcept>
#include <string_view>

namespace velmora {

namespace {

// Names the core posts that this window knows and deliberately does not act
// on. A model that comes to handle one registers it and takes it off here.
constexpr std::string_view kIgnoredSessionEvents[] = {
    // A session's password for the personal address book: this client does
    // not copy session passwords into a book.
    "sync_peer_hash_password_to_personal_ab",
    // File-transfer names that carry nothing the panes show: the panes keep
    // their own selection, and empty folders arrive as "empty_dirs".
    "selected_files",
    "send_emptry_dirs",
};

} // namespace

bool isIgnoredSessionEvent(const QString &name) {
    const QByteArray latin = name.toLatin1();
    const std::string_view text(latin.constData(), size_t(latin.size()));
    for (std::string_view ignored : kIgnoredSessionEvents)
        if (ignored == text) return true;
    return false;
}

QStringList ignoredSessionEvents() {
    QStringList out;
    for (std::string_view ignored : kIgnoredSessionEvents)
        out << QString::fromLatin1(ignored.data(), qsizetype(ignored.size()));
    return out;
}

const std::vector<SessionEvents::Handler> *SessionEvents::handlersOf(const QString &name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

void SessionEvents::add(QString name, Handler handler) {
    if (isIgnoredSessionEvent(name))
        throw std::logic_error(("\"" + name + "\" is on the list of ignored session events").toStdString());
    auto &list = handlers_[name];
    for (const Handler &h : list)
        if (h.owner == handler.owner)
            throw std::logic_error((handler.owner + " registers \"" + name + "\" twice").toStdString());
    list.push_back(std::move(handler));
}

} // namespace velmora
