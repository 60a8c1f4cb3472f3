// The keys the app and the core hand to translate, found in their sources,
// and the stand-in core's wording tables.
#pragma once

#include "velmora_sim.h"
#include "wording/source_keys.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace velmora::testing {

inline QString sourceRoot() { return QStringLiteral(VELMORA_SOURCE_DIR); }

// The functions that translate one of their arguments, with its position.
inline QMap<QString, QList<int>> appTranslatingCalls() {
    return {{QStringLiteral("tr"), {0}},
            {QStringLiteral("translate"), {0}},
            {QStringLiteral("translate_"), {0}},
            {QStringLiteral("translateText"), {0}},
            {QStringLiteral("translateMsgText"), {0}},
            {QStringLiteral("dialogButton"), {1}},
            {QStringLiteral("CountDownButton"), {1}},
            {QStringLiteral("FixedWidthButton"), {1}},
            {QStringLiteral("RegexValidationRule"), {1}},
            {QStringLiteral("showLoading"), {0}},
            {QStringLiteral("msgBox"), {2, 3}},
            {QStringLiteral("msgBoxCommon"), {1}},
            {QStringLiteral("msgboxContent"), {2, 3}},
            {QStringLiteral("entryText"), {1}},
            {QStringLiteral("liveText"), {2}},
            {QStringLiteral("liveToolTip"), {2}},
            {QStringLiteral("livePlaceholder"), {2}},
            {QStringLiteral("titleLabel"), {1}},
            {QStringLiteral("SettingsCard"), {1}},
            {QStringLiteral("SettingsRadio"), {3}},
            {QStringLiteral("settingsButton"), {1}},
            {QStringLiteral("SubLabeledRow"), {1}},
            {QStringLiteral("SettingsCountDownButton"), {1}},
            {QStringLiteral("OptionCheckBox"), {1}},
            {QStringLiteral("addSwitch"), {0}}};
}

// The title and the text of the message boxes the core posts.
inline QMap<QString, QList<int>> coreTranslatingCalls() { return {{QStringLiteral("msgbox"), {1, 2}}}; }

inline SourceKeys appSourceKeys() {
    return scanSourceKeys({sourceRoot() + "/app"}, appTranslatingCalls(), sourceRoot());
}
inline SourceKeys coreSourceKeys() {
    return scanSourceKeys({sourceRoot() + "/core/src"}, coreTranslatingCalls(), sourceRoot());
}

// Keys such as "desk_tip" or "password-hidden-tip", as opposed to texts the
// app writes in English; shown as they are, they are a fault.
inline bool looksLikeKey(const QString &text) {
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9{}]+([_-][A-Za-z0-9{}]+)+$"));
    return key.match(text).hasMatch();
}

// The brand's own texts are written in Traditional Chinese and shown as they are.
inline bool isFixedBrandText(const QString &text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return true;
    return false;
}

inline nlohmann::json wordingTables() {
    char *text = velmora_sim_wording_tables();
    auto j = nlohmann::json::parse(text ? text : "{}");
    velmora_sim_free(text);
    return j;
}

inline QString wording(const nlohmann::json &tables, const char *lang, const QString &key) {
    const auto &table = tables.at(lang);
    auto it = table.find(key.toStdString());
    return it == table.end() ? QString() : QString::fromStdString(it->get<std::string>());
}

} // namespace velmora::testing
