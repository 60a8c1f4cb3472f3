// The two entry points of every connection: connect (an id and a kind, from
// the connection entry, peer cards and the toolbar) and handleUriLink (a link
// of the app's scheme or a command line). Both end in the window registry.
#pragma once

#include "common/start_args.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class VelmoraImpl;
class IDTextEditingController;

// What the entry points need of the window registry of their window.
class ConnectionRouter {
public:
    virtual ~ConnectionRouter() = default;
    virtual bool isMainWindow() const = 0;
    // Opens the session window of the request's kind, or brings forward the
    // one that holds the peer. Completes when that window has taken the
    // request (a terminal's has then started its session).
    virtual QCoro::Task<void> openSession(StartArgs request) = 0;
    // Sends "connect" with this message to the main window.
    virtual QCoro::Task<void> callMainConnect(QVariantMap message) = 0;
    // Brings the main window to the front.
    virtual void windowOnTop() = 0;
    // The id field of the main window, when it has one.
    virtual IDTextEditingController *idTextController() { return nullptr; }
};

// Opens a connection to request.id as the user gave it (blanks and a relay
// marker are taken off here). Completes when the request has been handed on.
QCoro::Task<void> connect(VelmoraImpl &impl, ConnectionRouter &router, StartArgs request);

// Main window only: hands the request to the registry (a terminal through
// openTerminal).
void connectMainDesktop(VelmoraImpl &impl, ConnectionRouter &router, StartArgs request);

// The argument list of a link; an empty list for a bare link; none when the
// link asks for nothing this app does. Links are read as text: a URL parser
// would take an all-digit peer id for an IPv4 address and rewrite it.
std::optional<QStringList> urlLinkToCmdArgs(const QString &uri);

// The connection request of an argument list; none when it names no kind
// with a peer id.
std::optional<StartArgs> parseConnectionArgs(const QStringList &args);

// Handles a command line, a link or a link text; true when taken.
bool handleUriLink(VelmoraImpl &impl, ConnectionRouter &router, const QStringList &cmdArgs = {},
                   const std::optional<QString> &uri = {}, const QString &uriString = {});

// Marks the next terminal as an administrator terminal.
void setEnvTerminalAdmin(VelmoraImpl &impl);
// Clears the mark, so later terminals are ordinary ones.
void clearEnvTerminalAdmin(VelmoraImpl &impl);
// Opens a terminal and, once its window has started it, clears the
// administrator mark that was set for it.
QCoro::Task<void> openTerminal(VelmoraImpl &impl, ConnectionRouter &router, StartArgs request);

// A link text for the log, without the value of its "password" parameter.
QString linkForLog(const QString &link);

} // namespace velmora

namespace velmora {

// Where links come from: the one the app was started with, and those the
// running app receives later.
class UniLinkSource : public QObject {
    Q_OBJECT
public:
    explicit UniLinkSource(QString initialLink = {}, QObject *parent = nullptr)
        : QObject(parent), initialLink_(std::move(initialLink)) {}
    const QString &initialLink() const { return initialLink_; }

signals:
    void linkReceived(const QString &link);
    void linkError(const QString &error);

private:
    QString initialLink_;
};

// A main window started with a link of the app's scheme first hands it to
// the main window that already runs (through the core). Answers the exit
// code of this launch when that one took it: 0, or 2 when the link names
// nothing to open (the running window only comes to the front). Nothing
// when this launch is to open it itself; every problem is told on stderr.
QCoro::Task<std::optional<int>> handOverStartLink(VelmoraImpl &impl, QStringList bootArgs);

// Handles the start link; true when one was taken.
bool initUniLinks(VelmoraImpl &impl, ConnectionRouter &router, const UniLinkSource &source);

// Follows links received while the app runs: handled here when handleByUi,
// otherwise handed to the core for the running main instance. The returned
// connection is the subscription.
QMetaObject::Connection listenUniLinks(VelmoraImpl &impl, ConnectionRouter &router, UniLinkSource &source,
                                       bool handleByUi = true);

} // namespace velmora
