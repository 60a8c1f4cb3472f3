// Small functions many screens share, each by one exact rule: a point in a
// rectangle, sizes, durations and version labels as text, peer search, the
// colours of avatars and tags, the connection-type line, the local printers,
// a one-value holder, and the rule that holds local input back while a peer
// controls this machine.
//
// Version comparison lives beside the binding (versionCmp in
// generated_bridge/velmora_impl.h), since the core numbers the versions.
#pragma once

#include "common/ui_services.h"
#include "platform/rx.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <concepts>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class AppInstance;
class VelmoraImpl;

// left ≤ x ≤ right and top ≤ y ≤ bottom, edges included; a NaN anywhere
// answers false.
bool isPointInRect(QPointF point, QRectF rect);

// "1023.00 B", "1.00 KB", "1.00 MB", "1.00 GB" (an undefined size counts as
// gigabytes).
QString readableFileSize(double size);

// "hh:mm:ss" of the whole seconds; hours are not limited to a day.
QString formatDurationToTime(std::chrono::milliseconds duration);

// The first character in upper case, the rest unchanged.
QString toCapitalized(const QString &text);

// The version label of this edition: the app's version text and "-r37".
QString macTarrowVersionLabel(const QString &appVersionText);

// ---------------------------------------------------------------- peer search

// The lists of the peer browser, in the order of its tabs.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

// An answer that is there at once but is awaited like the answer of a
// longer operation, so that a search that one day asks the core keeps its
// callers. Trivially destructible, as awaiters must be.
template <typename T> struct ReadyFuture {
    T value;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    T await_resume() const noexcept { return value; }
};

// What the search reads of a peer record.
template <typename P>
concept SearchablePeer = requires(const P &p) {
    { p.id } -> std::convertible_to<QString>;
    { p.hostname } -> std::convertible_to<QString>;
    { p.username } -> std::convertible_to<QString>;
    { p.alias } -> std::convertible_to<QString>;
    { p.note } -> std::convertible_to<QString>;
};

// True for an empty search text, or when the lower-cased id, host name,
// user name or alias contains it (the note too in the address-book and
// group tabs). The search text is compared as given: callers lower-case it.
template <SearchablePeer P> ReadyFuture<bool> matchPeer(const QString &searchText, const P &peer, PeerTabIndex tab) {
    if (searchText.isEmpty()) return {true};
    auto has = [&searchText](const QString &field) { return field.toLower().contains(searchText); };
    if (has(peer.id) || has(peer.hostname) || has(peer.username) || has(peer.alias)) return {true};
    if ((tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && has(peer.note)) return {true};
    return {false};
}

// ---------------------------------------------------------------- colours

// The same text always gives the same colour (avatars, peer cards).
QColor str2color(const QString &text, int alpha = 255);

// An opaque colour of the twelve-colour palette for a tag name: a palette
// name (any case) or "yellow" gives that colour; other names are hashed to a
// palette colour, moved to the first one not in use when theirs is taken.
QColor str2color2(const QString &text, const std::vector<QRgb> &inUse = {});

// ---------------------------------------------------------------- texts

// "Direct and encrypted connection (TCP)" and its three siblings, translated;
// the stream type "Relay" is shown as "TCP".
QString getConnectionText(const UiServices &services, bool secure, bool direct, const QString &streamType);

// The local printers, without the app's own virtual printer.
QStringList getPrinterNames(AppInstance &app);
// The rule behind it, on the core's answer (a JSON list of names).
QStringList printerNamesFrom(const QString &answer, const QString &appName);

// ---------------------------------------------------------------- holders

// One changeable value shared between a callback or dialog and its creator.
template <typename T> struct SimpleWrapper { T value; };

// ---------------------------------------------------------------- local input

// Whether this machine's settings may be held back from local input while a
// peer controls it: the control permissions decide when they say so, else
// the access mode and "allow-remote-config-modification". The core belongs
// to the context's window: once the context has gone during a question, no
// further question is asked and the answer (false) is for nobody.
QCoro::Task<bool> canBeBlocked(VelmoraImpl &core, QObject *context);

// Sets blocked to whether the local mouse was used less than 120 ms before
// the check began (or during it). A check that answers false unblocks at
// once. Stops without touching blocked when the context goes meanwhile.
// The context owns blocked and outlives the core binding's window.
QCoro::Task<void> shouldBeBlocked(Rx<bool> &blocked, std::function<QCoro::Task<bool>()> check, VelmoraImpl &core,
                                  std::shared_ptr<UiClock> clock, QObject *context);

} // namespace velmora
