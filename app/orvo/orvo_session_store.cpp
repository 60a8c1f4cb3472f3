#include "orvo/orvo_session_store.h"

namespace velmora {

std::optional<QString> MacOrvoSessionStore::read() const {
    const QString answer = call_(QStringLiteral("read"));
    if (answer == QLatin1String("absent")) return std::nullopt;
    if (answer.startsWith(QLatin1String("ok:"))) return answer.mid(3);
    throw OrvoStoreError("無法讀取鑰匙圈");
}

void MacOrvoSessionStore::write(const QString &record) const {
    if (call_(QStringLiteral("write:") + record) != QLatin1String("ok")) throw OrvoStoreError("無法寫入鑰匙圈");
}

void MacOrvoSessionStore::clear() const {
    if (call_(QStringLiteral("clear")) != QLatin1String("ok")) throw OrvoStoreError("無法清除鑰匙圈");
}

} // namespace velmora
