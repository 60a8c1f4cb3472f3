/*
 * Turns ids, links and argument lists into a StartArgs and passes it to the ConnectionRouter. A
 * link is first rewritten as an argument list by urlLinkToCmdArgs and then read by
 * parseConnectionArgs, so links and command lines share one reading of kinds and options.
 * handleUriLink and connect both open sessions through connectMainDesktop, except that connect in
 * another window sends its request to the main one. The administrator mark for terminals lives in
 * the core's environment, set before the request is queued and cleared by openTerminal after its
 * attempt.
 */
#include "common/connect_entry.h"

#include "common/formatter/id_formatter.h"
#include "generated_bridge/core_call_error.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace velmora {

QCoro::Task<void> connect(VelmoraImpl &impl, ConnectionRouter &router, StartArgs request) {
    if (request.id.isEmpty()) co_return;
    if (router.isMainWindow()) {
        // The field gets the id as it was given, before the core call below suspends, so the user
        // sees it at once.
        if (auto *controller = router.idTextController()) controller->setId(request.id);
    }
    const QString id = trimID(request.id);
    request.id = co_await impl.mainHandleRelayId(id);
    // The core's answer differs from the blank-free id only when it took something off, and that
    // difference is what asks for a relay. Comparing with request.id before trimming would make
    // "123 456" look like a relay id.
    request.forceRelay = request.id != id;
    if (router.isMainWindow()) {
        request.connToken.reset(); // a token only travels from other windows
        connectMainDesktop(impl, router, std::move(request));
        co_return;
    }
    co_await router.callMainConnect(toConnectMessage(request));
}

void connectMainDesktop(VelmoraImpl &impl, ConnectionRouter &router, StartArgs request) {
    // Both branches run detached: this returns before the session is open, so callers learn
    // nothing about its outcome here.
    if (request.kind == ConnType::terminal)
        runDetached(openTerminal(impl, router, std::move(request)), QStringLiteral("opening a terminal: "));
    else runDetached(router.openSession(std::move(request)), QStringLiteral("opening a session: "));
}

namespace {
// Words accepted as the authority of a link. Each becomes an option by putting "--" before it, so
// a new word also needs an entry in the kinds map of parseConnectionArgs, or its links end up
// refused there.
const QStringList kLinkCommands = {QStringLiteral("connect"),       QStringLiteral("play"),
                                   QStringLiteral("file-transfer"), QStringLiteral("view-camera"),
                                   QStringLiteral("port-forward"),  QStringLiteral("rdp"),
                                   QStringLiteral("terminal"),      QStringLiteral("terminal-admin")};
}

namespace {
struct LinkParts {
    QString authority, path, query;
};

// scheme ":" ["//" authority] path ["?" query] ["#" fragment]; captures 3
// (authority), 4 (path), 5 ("?" and query), 6 (query) and 7 (fragment).
QRegularExpressionMatch matchLink(const QString &link) {
    static const QRegularExpression re(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#.*)?$"));
    return re.match(link);
}

std::optional<LinkParts> splitLink(const QString &link) {
    const auto m = matchLink(link);
    if (!m.hasMatch()) return std::nullopt;
    // The query stays percent-encoded until it has been split into items; decoding it here would
    // let a "%26" inside a password act as a separator.
    return LinkParts{QUrl::fromPercentEncoding(m.captured(3).toUtf8()),
                     QUrl::fromPercentEncoding(m.captured(4).toUtf8()), m.captured(6)};
}

// The name of a query item as urlLinkToCmdArgs compares it.
QString queryItemName(const QString &item) {
    return QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8()).toLower();
}
} // namespace

std::optional<QStringList> urlLinkToCmdArgs(const QString &uri) {
    const auto parts = splitLink(uri);
    if (!parts) return std::nullopt;
    const QString &authority = parts->authority;
    const QString &path = parts->path;
    if (authority.isEmpty() && (path.isEmpty() || path.count(QLatin1Char('/')) == path.size())) return QStringList{};

    std::optional<QString> id;
    std::optional<QString> command;
    if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
        id = path.mid(5);
        command = QStringLiteral("--connect");
    } else if (authority == QLatin1String("config") || authority == QLatin1String("password")) {
        return std::nullopt;
    } else if (kLinkCommands.contains(authority)) {
        command = QStringLiteral("--") + authority;
        // Without at least one character after the slash the id stays unset, and the link is
        // refused further down.
        if (path.size() >= 2) id = path.mid(1);
    } else if (authority.size() < 3) {
        return std::nullopt;
    } else if (path.size() < 2 || path == QLatin1String("/r") || path.startsWith(QLatin1String("/r@"))) {
        // A relay marker stays part of the id ("123456789/r"), but a lone trailing slash is
        // dropped.
        id = authority + (path.size() > 1 ? path : QString());
        command = QStringLiteral("--connect");
    } else {
        return std::nullopt;
    }

    QMap<QString, QString> query;
    // Names are compared in lower case, and a repeated name keeps its last value.
    for (const auto &item : QUrlQuery(parts->query).queryItems(QUrl::FullyDecoded))
        query.insert(item.first.toLower(), item.second);
    // The key travels inside the id, as in "123?key=abc", not as an option of its own.
    if (id && query.contains(QStringLiteral("key")))
        *id += QStringLiteral("?key=") + query.value(QStringLiteral("key"));
    if (!command || !id) return std::nullopt;
    QStringList args{*command, *id};
    if (query.contains(QStringLiteral("password")))
        args << QStringLiteral("--password") << query.value(QStringLiteral("password"));
    if (query.contains(QStringLiteral("switch_uuid")))
        args << QStringLiteral("--switch_uuid") << query.value(QStringLiteral("switch_uuid"));
    // The presence of the name is enough; its value is not read.
    if (query.contains(QStringLiteral("relay"))) args << QStringLiteral("--relay");
    return args;
}

std::optional<StartArgs> parseConnectionArgs(const QStringList &args) {
    static const QMap<QString, ConnType> kinds{
        {QStringLiteral("--connect"), ConnType::defaultConn},
        {QStringLiteral("--play"), ConnType::defaultConn},
        {QStringLiteral("--file-transfer"), ConnType::fileTransfer},
        {QStringLiteral("--view-camera"), ConnType::viewCamera},
        {QStringLiteral("--port-forward"), ConnType::portForward},
        {QStringLiteral("--rdp"), ConnType::rdp},
        {QStringLiteral("--terminal"), ConnType::terminal},
        {QStringLiteral("--terminal-admin"), ConnType::terminal},
    };
    bool kindGiven = false;
    StartArgs req;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool takesValue =
            kinds.contains(a) || a == QLatin1String("--password") || a == QLatin1String("--switch_uuid");
        // This check is what makes each args[++i] below stay within the list.
        if (takesValue && i + 1 >= args.size()) return std::nullopt; // a value option without its value
        if (kinds.contains(a)) {
            kindGiven = true;
            req.kind = kinds.value(a);
            // The next argument is taken as the id whatever it looks like. The reference a still
            // names the option after i has moved, which the terminalAdmin line relies on. If
            // several kinds are given, the last one wins; unknown arguments are passed over.
            req.id = args[++i];
            req.terminalAdmin = a == QLatin1String("--terminal-admin");
        } else if (a == QLatin1String("--password")) {
            req.password = args[++i];
        } else if (a == QLatin1String("--switch_uuid")) {
            req.switchUuid = args[++i];
        } else if (a == QLatin1String("--relay")) {
            req.forceRelay = true;
        }
    }
    if (!kindGiven || req.id.isEmpty()) return std::nullopt;
    return req;
}

bool handleUriLink(VelmoraImpl &impl, ConnectionRouter &router, const QStringList &cmdArgs,
                   const std::optional<QString> &uri, const QString &uriString) {
    // Stays empty when there is no input or the link is refused. cmdArgs goes before uri, and uri
    // before uriString.
    std::optional<QStringList> args;
    if (cmdArgs.isEmpty()) {
        if (uri) args = urlLinkToCmdArgs(*uri);
        else if (!uriString.isEmpty()) args = urlLinkToCmdArgs(uriString);
    } else {
        const QString prefix = impl.mainUriPrefixSync();
        // Every text starts with an empty prefix, so without the first test an unknown prefix
        // would send ordinary command lines through the link reader.
        if (!prefix.isEmpty() && cmdArgs.first().startsWith(prefix)) args = urlLinkToCmdArgs(cmdArgs.first());
        else args = cmdArgs;
    }
    if (!args) return false;
    if (args->isEmpty()) {
        router.windowOnTop();
        return true;
    }
    const auto req = parseConnectionArgs(*args);
    if (!req) return false;
    // Set before the request is queued, because openTerminal reads the mark as soon as it starts.
    // The queued call keeps its own copy of the request but only references to impl and router,
    // which must still exist on the next turn.
    if (req->terminalAdmin) setEnvTerminalAdmin(impl);
    // Opened on the next turn of the event loop, after the caller has its answer.
    QTimer::singleShot(0, [&impl, &router, r = *req] { connectMainDesktop(impl, router, r); });
    return true;
}

void setEnvTerminalAdmin(VelmoraImpl &impl) {
    impl.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
}

void clearEnvTerminalAdmin(VelmoraImpl &impl) { impl.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString()); }

QCoro::Task<void> openTerminal(VelmoraImpl &impl, ConnectionRouter &router, StartArgs request) {
    // Read before the wait, so that a mark set while an ordinary terminal is opening is not
    // cleared by that terminal.
    const bool admin = impl.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")) == QLatin1String("Y");
    try {
        // A failure is logged and goes no further, so the mark is cleared after a failed opening
        // too.
        co_await router.openSession(std::move(request));
    } catch (const std::exception &e) {
        qWarning() << "Failed to open a terminal window:" << e.what();
    }
    // The mark was for this terminal only; a later ordinary terminal must not
    // ask for administrator rights.
    if (admin) clearEnvTerminalAdmin(impl);
}

QString linkForLog(const QString &link) {
    const auto m = matchLink(link);
    if (!m.hasMatch()) {
        // Not a link the app reads, but what follows a "?" may still be a secret.
        const qsizetype query = link.indexOf(QLatin1Char('?'));
        // For an unreadable link everything after the first "?" is dropped, not just one item.
        return query < 0 ? link : link.left(query) + QStringLiteral("?…");
    }
    if (!m.hasCaptured(5)) return link;
    // Read with the same split as urlLinkToCmdArgs, so whatever it would take
    // as the password is what is left out.
    QStringList items = m.captured(6).split(QLatin1Char('&'));
    // Names are decoded and lower-cased before comparing, so "Pass%77ord=ab" is caught as well and
    // logged as "Pass%77ord=". Other items and the fragment keep their original spelling.
    for (QString &item : items)
        if (queryItemName(item) == QLatin1String("password"))
            item = item.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
    return link.left(m.capturedStart(5)) + QLatin1Char('?') + items.join(QLatin1Char('&')) + m.captured(7);
}

} // namespace velmora

namespace velmora {

namespace {

// A launch from a terminal or a desktop launcher: the user reads stderr.
void tellUser(const QString &text) { std::fprintf(stderr, "velmora: %s\n", text.toLocal8Bit().constData()); }

} // namespace

QCoro::Task<std::optional<int>> handOverStartLink(VelmoraImpl &impl, QStringList bootArgs) {
    // value(0) gives an empty text for an empty list, which then fails the prefix test and leaves
    // the launch to go on normally.
    const QString link = bootArgs.value(0);
    QString prefix;
    try {
        prefix = impl.mainUriPrefixSync();
    } catch (const std::exception &e) {
        qWarning().noquote() << "the link prefix is unknown:" << e.what();
        co_return std::nullopt;
    }
    if (prefix.isEmpty() || !link.startsWith(prefix)) co_return std::nullopt;
    const std::optional<QStringList> args = urlLinkToCmdArgs(link);
    // A bare link counts as usable, since it asks for the window to come forward.
    const bool usable = args && (args->isEmpty() || parseConnectionArgs(*args));
    if (!usable) tellUser(QStringLiteral("%1 names no peer to connect to.").arg(linkForLog(link)));
    try {
        // Even an unusable link is sent, so the running window still reacts; only the exit code
        // tells the two cases apart. Any failure to send returns nothing, and this launch carries
        // on.
        co_await impl.sendUrlScheme(link);
    } catch (const CoreCallError &e) {
        // Without a running main window this launch is the one.
        if (e.code() != QLatin1String("no-running-instance"))
            tellUser(QStringLiteral("the link could not be handed to the running Velmora (%1); this launch opens it.")
                         .arg(e.message()));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        tellUser(QStringLiteral("the link could not be handed to the running Velmora (%1); this launch opens it.")
                     .arg(QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
    if (!usable) co_return 2;
    tellUser(QStringLiteral("the link went to the Velmora that is already running."));
    co_return 0;
}

bool initUniLinks(VelmoraImpl &impl, ConnectionRouter &router, const UniLinkSource &source) {
    const QString link = source.initialLink();
    qDebug().noquote() << "initialLink: " + linkForLog(link);
    if (link.isEmpty()) return false;
    try {
        // An exception becomes false, the same answer as for a link that was not taken.
        return handleUriLink(impl, router, {}, std::nullopt, link);
    } catch (const std::exception &e) {
        qWarning() << "initUniLinks failed:" << e.what();
        return false;
    }
}

QMetaObject::Connection listenUniLinks(VelmoraImpl &impl, ConnectionRouter &router, UniLinkSource &source,
                                       bool handleByUi) {
    // This connection is separate from the returned one, so disconnecting the returned one leaves
    // error logging in place.
    QObject::connect(&source, &UniLinkSource::linkError,
                     [](const QString &error) { qDebug().noquote() << "uni links error: " + error; });
    // The lambda holds impl and router by reference and has no context object, so both must
    // outlive the source or the returned connection must be cut first.
    return QObject::connect(&source, &UniLinkSource::linkReceived, [&impl, &router, handleByUi](const QString &link) {
        if (link.isEmpty()) {
            qDebug() << "uni listen error: uri is empty.";
            return;
        }
        qDebug().noquote() << "A uri was received: " + linkForLog(link) << handleByUi;
        if (handleByUi) handleUriLink(impl, router, {}, link);
        else impl.sendUrlScheme(link);
    });
}

} // namespace velmora
