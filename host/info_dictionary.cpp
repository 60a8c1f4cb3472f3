#include "info_dictionary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::host {

QVariantMap readInfoDictionary(const QString &folder) {
    QFile file(QDir(folder).filePath(QLatin1String(kInfoDictionaryFile)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A dictionary is a few short texts; anything large is not one.
    const QByteArray bytes = file.read(1 << 20);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return {};
    QVariantMap out;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) out.insert(it.key(), it.value().toString());
    return out;
}

} // namespace velmora::host
