/*
 * Gives screens their texts and opens web links, through functions that a window fills in.
 * fromCore() binds them to one core by pointer, so the core must outlive the UiServices and its
 * copies. A text goes through coreTranslate, falls back to itself when the answer is empty, and
 * last passes the wording overrides.
 */
#include "common/ui_services.h"

#include "common/orvo_wording.h"
#include "generated_bridge/velmora_impl.h"

#include <QDebug>
#include <QDesktopServices>
#include <QStringList>
#include <QUuid>

namespace velmora {

QString UiServices::tr(const QString &key) const { return translate(key, coreTranslate, wording); }

UiClock &UiServices::uiClock() const {
    if (!clock) throw std::logic_error("UiServices.clock read before it was set");
    return *clock;
}

UiServices UiServices::fromCore(VelmoraImpl &impl, const QString &localeName, TranslateFn wording) {
    UiServices s;
    s.wording = std::move(wording);
    VelmoraImpl *core = &impl;
    // An exception becomes an empty answer, which translate() takes as an unknown key, so the text
    // is shown as it stands.
    s.coreTranslate = [core, localeName](const QString &key) -> QString {
        try {
            return orvoTranslation(key, core->translate(key, localeName));
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to translate:" << e.what();
            return {};
        }
    };
    s.getLocalUiOption = [core](const QString &key) -> QString {
        try {
            return core->getLocalUiOption(key);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to read local UI option" << key << ":" << e.what();
            return {};
        }
    };
    // Hands back the core's task and catches nothing: unlike in the two reads above, a failure is
    // left to the caller.
    s.setLocalUiOption = [core](const QString &key, const QString &value) -> QCoro::Task<void> {
        return core->setLocalUiOption(key, value);
    };
    // Text that is not a UUID becomes the null UUID and is passed on as such.
    s.sessionSetCommon = [core](const QString &sessionId, const QString &key,
                                const QString &value) -> QCoro::Task<void> {
        return core->sessionSetCommon(QUuid::fromString(sessionId), key, value);
    };
    s.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return s;
}

// Split pieces hold no further ": ", so the recursion goes one level deep. "Failed to open:
// denied" looks up "Failed to open" and "denied" and joins the results.
QString translate(const QString &text, const TranslateFn &coreTranslate, const TranslateFn &wording) {
    static const QString sep = QStringLiteral(": ");
    if (text.startsWith(QLatin1String("Failed to")) && text.contains(sep)) {
        QStringList pieces = text.split(sep);
        for (QString &piece : pieces) piece = translate(piece, coreTranslate, wording);
        return pieces.join(sep);
    }
    QString out = coreTranslate ? coreTranslate(text) : QString();
    if (out.isEmpty()) out = text; // a key the core does not know stays as it is
    return wording ? wording(out) : out;
}

// Splits more texts than translate() does: "Failed: denied" is taken apart here but looked up
// whole there.
QString translateMsgText(const QString &text, const TranslateFn &coreTranslate, const TranslateFn &wording) {
    static const QString sep = QStringLiteral(": ");
    if (text.startsWith(QLatin1String("Failed")) && text.indexOf(sep) > 0) {
        QStringList pieces = text.split(sep);
        for (QString &piece : pieces) piece = translate(piece, coreTranslate, wording);
        return pieces.join(sep);
    }
    const QStringList words = text.split(QLatin1Char(' '));
    // For "wait_tip 5 min" the key is "wait_tip" and the rest, from position 9, is "5 min". A tip
    // key with nothing after it takes the plain path below.
    if (words.size() >= 2 && words.first().endsWith(QLatin1String("_tip"))) {
        const QString &key = words.first();
        return translate(key, coreTranslate, wording) + QLatin1Char(' ') +
               translate(text.mid(key.size() + 1), coreTranslate, wording);
    }
    return translate(text, coreTranslate, wording);
}

// Strict parsing rejects malformed text instead of repairing it, and the log line leaves the URL
// out.
bool openHttpUrl(const UiServices &services, const QString &url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
        qDebug().noquote() << "Not opening a link that is not an http(s) URL";
        return false;
    }
    if (!services.openUrl) return false;
    services.openUrl(u);
    return true;
}

} // namespace velmora
