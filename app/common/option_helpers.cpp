/*
 * Reads option texts from the core's stores as booleans and writes booleans back as texts. Most
 * getters pass the stored text to option2bool and the setters build theirs with bool2option, so
 * the two functions must agree on every key. An ordinary build often stores a default as empty
 * text, while a custom client spells it out.
 */
#include "common/option_helpers.h"

#include "common/build_facts.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"

namespace velmora {
namespace {

// Both directions ask this, so adding a key here also flips how its empty stored text reads, from
// on to off.
bool isOffByDefault(const QString &key) {
    return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
           key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

VelmoraImpl &bind(AppInstance &app) { return app.core(); }

QString customOr(AppInstance &app, const char *text) {
    return isCustomClient(app) ? QString::fromLatin1(text) : QString();
}

} // namespace

// The match is exact and case-sensitive, and other texts fall to the key's default: "n" leaves an
// "enable-" key on, "y" leaves an "allow-" key off.
bool option2bool(const QString &key, const QString &value) {
    if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
    if (isOffByDefault(key)) return value == QLatin1String("Y");
    return value != QLatin1String("N");
}

QString bool2option(const QString &key, bool value, bool customClient) {
    // These keys skip the next branch and reach the last return, so on is stored as "Y" in an
    // ordinary build too.
    const bool alwaysExplicit = key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch") ||
                                key == QLatin1String("enable-webrtc");
    if (key.startsWith(QLatin1String("enable-")) && !alwaysExplicit)
        return value ? (customClient ? QStringLiteral("Y") : QString()) : QStringLiteral("N");
    // Off becomes "" in an ordinary build and "N" in a custom client; option2bool reads both as
    // off, so the value survives the round trip.
    if (isOffByDefault(key)) return value ? QStringLiteral("Y") : (customClient ? QStringLiteral("N") : QString());
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

QString bool2option(AppInstance &app, const QString &key, bool value) {
    return bool2option(key, value, isCustomClient(app));
}

QString defaultOptionYes(AppInstance &app) { return customOr(app, "Y"); }
QString defaultOptionNo(AppInstance &app) { return customOr(app, "N"); }
QString defaultOptionLang(AppInstance &app) { return customOr(app, "default"); }
QString defaultOptionTheme(AppInstance &app) { return customOr(app, "system"); }
QString defaultOptionWhitelist(AppInstance &app) { return customOr(app, ","); }
QString defaultOptionApproveMode(AppInstance &app) { return customOr(app, "password-click"); }
QString defaultOptionAccessMode(AppInstance &app) { return customOr(app, "custom"); }

// The key is taken by value because it is needed after the suspension, when the caller's string
// may be gone; app is a reference and must outlive the task.
QCoro::Task<bool> mainGetBoolOption(AppInstance &app, QString key) {
    const QString value = co_await bind(app).mainGetOption(key);
    co_return option2bool(key, value);
}

bool mainGetBoolOptionSync(AppInstance &app, const QString &key) {
    return option2bool(key, bind(app).mainGetOptionSync(key));
}

QCoro::Task<void> mainSetBoolOption(AppInstance &app, QString key, bool value) {
    co_await bind(app).mainSetOption(key, bool2option(app, key, value));
}

bool mainGetLocalBoolOptionSync(AppInstance &app, const QString &key) {
    return option2bool(key, bind(app).mainGetLocalOption(key));
}

QCoro::Task<void> mainSetLocalBoolOption(AppInstance &app, QString key, bool value) {
    co_await bind(app).mainSetLocalOption(key, bool2option(app, key, value));
}

// Compares directly instead of calling option2bool; for an "allow-" key the result is the same.
bool mainGetPeerBoolOptionSync(AppInstance &app, const QString &peerId) {
    return bind(app).mainGetPeerOptionSync(peerId, QStringLiteral("allow-wayland-keyboard")) == QLatin1String("Y");
}

bool isOptionFixed(AppInstance &app, const QString &key) { return bind(app).mainIsOptionFixed(key); }

// A lone comma counts as an empty list, since defaultOptionWhitelist gives that text in a custom
// client.
static bool listNotEmpty(const QString &v) { return !v.isEmpty() && v != QLatin1String(","); }

bool whitelistNotEmpty(AppInstance &app) {
    return listNotEmpty(bind(app).mainGetOptionSync(QStringLiteral("whitelist")));
}
bool idWhitelistNotEmpty(AppInstance &app) {
    return listNotEmpty(bind(app).mainGetOptionSync(QStringLiteral("id-whitelist")));
}
// Only an exact "Y" disables the PIN; an empty text leaves it available. The two getters below
// work the same way.
bool isUnlockPinDisabled(AppInstance &app) {
    return bind(app).mainGetBuildinOption(QStringLiteral("disable-unlock-pin")) == QLatin1String("Y");
}
bool isChangeIdDisabled(AppInstance &app) {
    return bind(app).mainGetBuildinOption(QStringLiteral("disable-change-id")) == QLatin1String("Y");
}
bool isChangePermanentPasswordDisabled(AppInstance &app) {
    return bind(app).mainGetBuildinOption(QStringLiteral("disable-change-permanent-password")) == QLatin1String("Y");
}

} // namespace velmora
