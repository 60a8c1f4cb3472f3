/*
 * Asks Fontconfig for the sans-serif face that suits a language and puts it at the head of a
 * font's family list. fontForLanguage goes through preferredSansFamily, whose process-wide table
 * keeps matchSansFamily's answer for each language string.
 */
#include "platform/language_font.h"

#include <QFontInfo>
#include <QHash>
#include <QMutex>

#include <fontconfig/fontconfig.h>

namespace velmora {
namespace {

QString matchSansFamily(const QByteArray &language) {
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>("sans-serif"));
    FcLangSet *languages = FcLangSetCreate();
    FcLangSetAdd(languages, reinterpret_cast<const FcChar8 *>(language.constData()));
    FcPatternAddLangSet(pattern, FC_LANG, languages);
    FcLangSetDestroy(languages);
    // Both substitutions must precede FcFontMatch: the first applies the configuration's rules,
    // the second fills in properties left unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    QString family;
    if (match) {
        // The best match is any face when none covers the language: only a
        // face that really has the language's letters is an answer.
        FcLangSet *covered = nullptr;
        FcChar8 *name = nullptr;
        // The language set and the name belong to match, so neither is freed here and the name is
        // copied before match is destroyed. The comparison is exact: for zh-tw, a face covering
        // only zh-cn is turned down.
        if (FcPatternGetLangSet(match, FC_LANG, 0, &covered) == FcResultMatch &&
            FcLangSetHasLang(covered, reinterpret_cast<const FcChar8 *>(language.constData())) == FcLangEqual &&
            FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
            family = QString::fromUtf8(reinterpret_cast<const char *>(name));
        FcPatternDestroy(match);
    }
    return family;
}

} // namespace

QString preferredSansFamily(const QString &language) {
    static QMutex lock;
    static QHash<QString, QString> known;
    const QMutexLocker locked(&lock);
    if (auto it = known.constFind(language); it != known.constEnd()) return *it;
    const QString family = matchSansFamily(language.toLatin1());
    // An empty answer is stored too, so a language without a face is also matched only once.
    known.insert(language, family);
    return family;
}

QFont fontForLanguage(const QFont &base, const QString &language) {
    const QString face = preferredSansFamily(language);
    if (face.isEmpty()) return base;
    QStringList families = base.families();
    if (families.isEmpty()) families << QFontInfo(base).family();
    // With base families A, B and face B the result is B, A, without a duplicate.
    families.removeAll(face);
    families.prepend(face);
    QFont font = base;
    font.setFamilies(families);
    return font;
}

} // namespace velmora
