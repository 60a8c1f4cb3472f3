/*
 * Keeps the connections made to this machine, a tab for each of them, and the login settings in
 * step with the core. A timer drives pollTick(), which reads the connection status, reloads the
 * clients when their number differs from the core's, and starts updatePasswordModel(). Between
 * ticks, addConnection(), onClientRemove() and updateVoiceCallState() apply single events. clients
 * and tabs are parallel lists that share one index, so a change to one must be matched in the
 * other, with a client added before its tab. The tasks can outlive the model, so they test for it
 * after a wait before touching it again.
 */
#include "models/server_model.h"

#include "common/option_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QDebug>

#include <stdexcept>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// A missing key, a null and a value of another kind all throw; the optional variant below accepts
// the first two as false.
bool requireBool(const Json &json, const char *key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
    return it->get<bool>();
}

bool optionalBool(const Json &json, const char *key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
    return it->get<bool>();
}

QString requireText(const Json &json, const char *key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

// A missing key or a null reads as empty text, but a value of another kind still throws.
QString optionalText(const Json &json, const char *key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

std::string utf8(const QString &s) { return s.toStdString(); }

const QString kClick = QStringLiteral("click");
const QString kPermanentOnly = QStringLiteral("use-permanent-password");

} // namespace

// ---------------------------------------------------------------- Client

ClientType Client::type() const {
    // The order decides when several marks are set: a record with both is_terminal and a
    // port_forward text is a terminal. Only a record with none of the four is an ordinary remote
    // session.
    if (isFileTransfer) return ClientType::file;
    if (isViewCamera) return ClientType::camera;
    if (isTerminal) return ClientType::terminal;
    if (!portForward.isEmpty()) return ClientType::portForward;
    return ClientType::remote;
}

// Takes a record whole or not at all: the first unfit field throws std::runtime_error, which the
// callers catch and log. Only is_terminal, avatar and privacy_mode may be missing or null.
Client Client::fromJson(const Json &json) {
    if (!json.is_object()) throw std::runtime_error("not an object");
    Client c;
    auto id = json.find("id");
    // Tests for an integer, not just a number, so 5.0 and "5" are both refused.
    if (id == json.end() || !id->is_number_integer()) throw std::runtime_error("\"id\" is not an integer");
    c.id = id->get<qint64>();
    c.authorized = requireBool(json, "authorized");
    c.isFileTransfer = requireBool(json, "is_file_transfer");
    c.isViewCamera = requireBool(json, "is_view_camera");
    c.isTerminal = optionalBool(json, "is_terminal");
    c.portForward = requireText(json, "port_forward");
    c.name = requireText(json, "name");
    c.avatar = optionalText(json, "avatar");
    c.peerId = requireText(json, "peer_id");
    c.keyboard = requireBool(json, "keyboard");
    c.clipboard = requireBool(json, "clipboard");
    c.audio = requireBool(json, "audio");
    c.file = requireBool(json, "file");
    c.restart = requireBool(json, "restart");
    c.recording = requireBool(json, "recording");
    c.blockInput = requireBool(json, "block_input");
    c.privacyMode = optionalBool(json, "privacy_mode");
    c.disconnected = requireBool(json, "disconnected");
    c.fromSwitch = requireBool(json, "from_switch");
    c.inVoiceCall = requireBool(json, "in_voice_call");
    c.incomingVoiceCall = requireBool(json, "incoming_voice_call");
    return c;
}

Client Client::fromJsonText(const QString &text) { return fromJson(parseJsonInput<Json>(text.toStdString())); }

// Uses the same keys as fromJson(), so a record written here can be read back. The unread count is
// local to this process and is not written.
Json Client::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["authorized"] = authorized;
    j["is_file_transfer"] = isFileTransfer;
    j["is_view_camera"] = isViewCamera;
    j["is_terminal"] = isTerminal;
    j["port_forward"] = utf8(portForward);
    j["name"] = utf8(name);
    j["avatar"] = utf8(avatar);
    j["peer_id"] = utf8(peerId);
    j["keyboard"] = keyboard;
    j["clipboard"] = clipboard;
    j["audio"] = audio;
    j["file"] = file;
    j["restart"] = restart;
    j["recording"] = recording;
    j["block_input"] = blockInput;
    j["privacy_mode"] = privacyMode;
    j["disconnected"] = disconnected;
    j["from_switch"] = fromSwitch;
    j["in_voice_call"] = inVoiceCall;
    j["incoming_voice_call"] = incomingVoiceCall;
    return j;
}

// Id 7 gives "LOGIN7". addConnection() and onClientRemove() build the same tag to dismiss the
// login notice of that connection.
QString getLoginDialogTag(qint64 id) { return QStringLiteral("LOGIN") + QString::number(id); }

// ---------------------------------------------------------------- ServerModel

namespace {

// What a task of the model checks after each wait: the model, its bundle and
// the core it asked can each have gone meanwhile (a bundle's close can run on
// after its window instance, and with it the core, has gone).
struct StillThere {
    QPointer<ServerModel> self;
    // Shared with the task, so it can still be read when the model is gone. ~ServerModel clears it
    // first, whereas self turns null only later, in the QObject part of the destruction.
    std::shared_ptr<bool> alive;
    std::weak_ptr<const void> core;
    explicit operator bool() const { return self && *alive && !core.expired(); }
};

} // namespace

// Both texts show a translated placeholder until updatePasswordModel() has read real values.
// Besides the timer, a single early tick is started so that these do not have to wait for the
// first timeout.
ServerModel::ServerModel(FFI &owner, std::shared_ptr<UiClock> clock)
    : owner_(&owner), instance_(&owner.instance()), clock_(std::move(clock)) {
    const QString generating = owner.uiServices().tr(QStringLiteral("Generating ..."));
    serverId = generating;
    oneTimePasswordText = generating;
    // The first tick waits for the option store: before it is synced the
    // core would answer the defaults.
    auto first = [](QPointer<ServerModel> self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        // Lets the constructor finish first. The poll timer is started only at its end, and
        // without it the polling() test below would fail.
        co_await nextTurn();
        if (!*alive || !self) co_return;
        VelmoraImpl &impl = self->core();
        const StillThere there{self, alive, impl.lifetime()};
        const bool synced = co_await impl.optionSynced();
        // A stopPolling() during the wait also cancels this first tick.
        if (!there || !synced || !self->polling()) co_return;
        co_await self->pollTick();
    };
    // The lambda takes the model and the flag as parameters because those are copied into the
    // coroutine. Captures would live in the closure, which is gone when the constructor returns.
    runDetached(first(this, alive_), QStringLiteral("server model: "));
    startPollTimer();
}

ServerModel::~ServerModel() { *alive_ = false; }

VelmoraImpl &ServerModel::core() const { return instance_->platformFFI().ffiBind(); }

void ServerModel::startPollTimer() {
    pollTimer_ = clock_->createTimer(false);
    pollTimer_->onTimeout = [this] { runDetached(pollTick(), QStringLiteral("server model tick: ")); };
    pollTimer_->start(kPollIntervalMs);
}

// The running timer belongs to the old clock, so it is dropped and made anew. Whether it ran is
// read before the reset, so a model whose polling was stopped stays stopped.
void ServerModel::setClock(std::shared_ptr<UiClock> clock) {
    const bool wasPolling = polling();
    clock_ = std::move(clock);
    pollTimer_.reset();
    if (wasPolling) startPollTimer();
}

void ServerModel::stopPolling() {
    if (pollTimer_) pollTimer_->stop();
    pollTimer_.reset();
}

bool ServerModel::polling() const { return pollTimer_ && pollTimer_->isActive(); }

// Maps an empty or unknown stored value to "use-both-passwords". The member keeps the raw text,
// because updatePasswordModel() compares it with what the core returns.
QString ServerModel::verificationMethod() const {
    for (const char *known : {"use-temporary-password", "use-permanent-password", "use-both-passwords"})
        if (verificationMethod_ == QLatin1String(known)) return verificationMethod_;
    return QStringLiteral("use-both-passwords");
}

// A stored "7" is answered as "6", for example. The raw member stays as read; while it is empty,
// updatePasswordModel() takes the next value for the first read.
QString ServerModel::temporaryPasswordLength() const {
    for (const char *known : {"6", "8", "10"})
        if (temporaryPasswordLength_ == QLatin1String(known)) return temporaryPasswordLength_;
    return QStringLiteral("6");
}

bool ServerModel::showOneTimeControls() const {
    return approveMode != kClick && verificationMethod() != kPermanentOnly;
}

// Like the setters below, this writes only to the core. The model's own value follows when
// updatePasswordModel() next reads the option, so until then the getter still gives the old one.
QCoro::Task<void> ServerModel::setVerificationMethod(QString method) {
    co_await core().mainSetOption(QStringLiteral("verification-method"), method);
}

QCoro::Task<void> ServerModel::setTemporaryPasswordLength(QString length) {
    co_await core().mainSetOption(QStringLiteral("temporary-password-length"), length);
}

QCoro::Task<void> ServerModel::setApproveMode(QString mode) {
    co_await core().mainSetOption(QStringLiteral("approve-mode"), mode);
}

// Sends the opposite of the value last read. The field itself changes with the next
// updatePasswordModel().
QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword() {
    co_await mainSetBoolOption(*instance_, QStringLiteral("allow-numeric-one-time-password"),
                               !allowNumericOneTimePassword);
}

QCoro::Task<void> ServerModel::pollTick() {
    VelmoraImpl &impl = core();
    const StillThere there{this, alive_, impl.lifetime()};
    const QString status = co_await impl.mainGetConnectStatus();
    if (!there) co_return;
    const Json map = parseJsonInputOrDiscard<Json>(status.toStdString());
    // find() is used only on an object; text that could not be parsed takes the end() branch and
    // throws below. That throw ends the tick, so the client check and the password update are
    // skipped this time.
    auto num = map.is_object() ? map.find("status_num") : map.end();
    if (!map.is_object() || num == map.end() || !num->is_number_integer())
        throw std::runtime_error("the connection status has no integer status_num");
    if (num->get<qint64>() != statusNum) {
        statusNum = num->get<qint64>();
        notify();
    }
    if (inCmProcess()) {
        // No value is taken as "the same number of clients" and leads to showing or hiding the
        // window. Any value leads to a full reload through updateClientState().
        const std::optional<QString> differs = co_await impl.cmCheckClientsLength(clients.size());
        if (!there) co_return;
        if (!differs) {
            if (!clients.empty()) {
                emptyTickCount = 0;
                if (!hideCm && cm_.show) cm_.show();
            } else {
                // The old value of emptyTickCount is compared before it is raised: after a reset
                // to 0 the first empty tick compares 0 and the 13th compares 12. Only a matching
                // tick with clients present sets it back to 0.
                if (cm_.hide) cm_.hide();
                // The 13th empty tick in a row ends the process; later ones
                // only go on counting.
                if (emptyTickCount++ == 12 && cm_.close) cm_.close();
            }
        } else {
            qDebug().noquote() << "clients not match!";
            runDetached(updateClientState(), QStringLiteral("updateClientState: "));
        }
    }
    // Runs detached and in every process, not only where inCmProcess() holds, so the tick ends
    // without waiting for the option reads.
    runDetached(updatePasswordModel(), QStringLiteral("updatePasswordModel: "));
}

// Reads the options one after another and collects the differences in changed, so that notify()
// goes out at most once in a run however many values are new.
QCoro::Task<void> ServerModel::updatePasswordModel() {
    VelmoraImpl &impl = core();
    const StillThere there{this, alive_, impl.lifetime()};
    AppInstance &app = *instance_;
    const QString password = co_await impl.mainGetTemporaryPassword();
    if (!there) co_return;
    const QString method = co_await impl.mainGetOption(QStringLiteral("verification-method"));
    if (!there) co_return;
    const QString length = co_await impl.mainGetOption(QStringLiteral("temporary-password-length"));
    if (!there) co_return;
    const QString approve = co_await impl.mainGetOption(QStringLiteral("approve-mode"));
    if (!there) co_return;
    const bool numeric = co_await mainGetBoolOption(app, QStringLiteral("allow-numeric-one-time-password"));
    if (!there) co_return;
    bool changed = false;
    if (approve != approveMode) {
        approveMode = approve;
        changed = true;
    }
    const bool stopped = co_await mainGetBoolOption(app, QStringLiteral("stop-service"));
    if (!there) co_return;
    // The flag the status line and the settings read follows the option.
    if (auto *flag = app.registry().find<ServiceStoppedFlag>(ServiceStoppedFlag::tag())) flag->set(stopped);
    const QString before = oneTimePasswordText;
    // Where no one-time password applies, the text is "-": service stopped, permanent password
    // only, or approval by click. It tests the method just read, since verificationMethod_ is
    // updated only below. Otherwise an empty password from the core leaves the text alone, so the
    // "Generating ..." placeholder stays until there is a real one.
    if (stopped || method == kPermanentOnly || approveMode == kClick) oneTimePasswordText = QStringLiteral("-");
    else if (!password.isEmpty() && password != oneTimePasswordText) oneTimePasswordText = password;
    if (oneTimePasswordText != before) changed = true;
    if (method != verificationMethod_) {
        verificationMethod_ = method;
        changed = true;
    }
    if (length != temporaryPasswordLength_) {
        // A new length needs a new password, but not at the first read.
        if (!temporaryPasswordLength_.isEmpty())
            runDetached(impl.mainUpdateTemporaryPassword(), QStringLiteral("mainUpdateTemporaryPassword: "));
        // Stored only after the test above, which needs the old value: going from empty to "6" at
        // the first read requests nothing, going from "6" to "8" requests a new password.
        temporaryPasswordLength_ = length;
        changed = true;
    }
    // The own id, read at each tick: it changes when the user changes it.
    const QString id = co_await impl.mainGetMyId();
    if (!there) co_return;
    if (!id.isEmpty() && id != serverId) {
        serverId = id;
        changed = true;
    }
    if (numeric != allowNumericOneTimePassword) {
        allowNumericOneTimePassword = numeric;
        notify();
    } else if (changed) {
        notify();
    }
}

QCoro::Task<void> ServerModel::startService() {
    notify();
    FFI *owner = owner_;
    if (owner) owner->ffiModel().updateEventListener(owner->sessionId(), QString());
    // Taken before the wait, because afterwards the model may be gone and its members must not be
    // touched.
    QPointer<ServerModel> self(this);
    co_await core().mainStartService();
    if (!self) co_return;
    runDetached(updateClientState(), QStringLiteral("updateClientState: "));
}

// Replaces the whole list with the core's. Text that is not a JSON list leaves the present clients
// and tabs as they are, while a single unreadable record is logged and left out.
QCoro::Task<void> ServerModel::updateClientState() {
    VelmoraImpl &impl = core();
    const StillThere there{this, alive_, impl.lifetime()};
    const QString text = co_await impl.cmGetClientsState();
    if (!there) co_return;
    Json list;
    try {
        list = parseJsonInput<Json>(text.toStdString());
        if (!list.is_array()) throw std::runtime_error("not a list");
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to decode clientsJson: '") + text + QStringLiteral("', error ") +
                                  QString::fromUtf8(e.what());
        co_return;
    }
    const size_t before = clients.size();
    // Both lists and the selection are emptied together, since an index into one must fit the
    // other. Each addTab() below selects its tab, so the last readable record ends up selected.
    clients.clear();
    tabs.clear();
    selectedTab = -1;
    for (const Json &element : list) {
        try {
            Client c = Client::fromJson(element);
            // Must come before addTab(), whose selectTab() looks up the client at the new tab's
            // index.
            clients.push_back(c);
            addTab(c);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to decode clientJson '") +
                                      QString::fromStdString(element.dump()) + QStringLiteral("', error ") +
                                      QString::fromUtf8(e.what());
        }
    }
    if (inCmProcess()) {
        if (clients.empty()) cm_.hide();
        else if (!hideCm && cm_.show) cm_.show();
    }
    if (clients.size() != before) notify();
}

// Selecting a tab that fails this test leaves the chat on the thread it had before.
bool takesChatThread(const Client &client) {
    // Files, terminals and tunnels carry no chat: replies there would be lost.
    const ClientType type = client.type();
    return type == ClientType::remote || type == ClientType::camera;
}

// Gives -1 for an id that is not listed. Callers have to test for that before indexing;
// selectTab() ignores it.
int ServerModel::indexOf(qint64 id) const {
    for (size_t i = 0; i < clients.size(); ++i)
        if (clients[i].id == id) return int(i);
    return -1;
}

// The index is checked against tabs but then also used on clients, which relies on the two lists
// running in parallel. tabSelected is emitted even when the tab was already the selected one.
void ServerModel::selectTab(int index) {
    if (index < 0 || index >= int(tabs.size())) return;
    selectedTab = index;
    // The operator sees this connection now.
    const Client &client = clients[size_t(index)];
    client.unreadCount->set(0);
    if (owner_ && takesChatThread(client)) owner_->chatModel().changeCurrentKey({client.peerId, client.id});
    emit tabSelected(index);
}

// Tabs are keyed by the connection id as decimal text. A listed client that is accepted later
// therefore reuses its tab, and only a new id appends one, at the same index as the client just
// pushed.
void ServerModel::addTab(const Client &client) {
    const QString key = QString::number(client.id);
    int existing = -1;
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].key == key) existing = int(i);
    if (existing < 0) {
        tabs.push_back(ClientTab{key, client.name});
        existing = int(tabs.size()) - 1;
    }
    // The peer's earlier thread belongs to this connection now.
    if (owner_ && takesChatThread(client)) owner_->chatModel().updateConnIdOfKey({client.peerId, client.id});
    selectTab(existing);
    if (!hideCm && cm_.toFront) {
        auto front = [](QPointer<ServerModel> self) -> QCoro::Task<void> {
            co_await nextTurn();
            // hideCm and the callback are tested again because either can have changed before this
            // turn.
            if (self && !self->hideCm && self->cm_.toFront) self->cm_.toFront();
        };
        runDetached(front(this), QStringLiteral("windowOnTop: "));
    }
    if (client.authorized) {
        // An accepted connection hides the manager after a while; a pointer
        // over its tabs cancels that (the window's part). A timer already
        // pending still fires.
        hideTimers_.push_back(clock_->createTimer(true));
        UiTimer *timer = hideTimers_.back().get();
        cmHiddenTimer_ = timer;
        // Each timer knows itself so that it clears cmHiddenTimer_ only while it is the newest. If
        // a second client is accepted one second after the first, the first timer fires at 3 s and
        // leaves the pointer on the second, which fires at 4 s.
        timer->onTimeout = [this, timer] {
            if (!hideCm && cm_.minimize) cm_.minimize();
            if (cmHiddenTimer_ == timer) cmHiddenTimer_ = nullptr;
        };
        timer->start(3000);
    }
}

// The pointer is null once the newest timer has fired or been cancelled, so a further call does
// nothing.
void ServerModel::cancelCmHiddenTimer() {
    if (cmHiddenTimer_) cmHiddenTimer_->stop();
    cmHiddenTimer_ = nullptr;
}

// The index must be valid, as nothing here checks it. Both lists lose the same position to stay
// parallel. A selection past the end moves to the last tab: with three tabs and the third
// selected, removing one gives index 1, and removing the only tab gives -1.
void ServerModel::removeAt(int index) {
    clients.erase(clients.begin() + index);
    tabs.erase(tabs.begin() + index);
    if (selectedTab >= int(tabs.size())) selectedTab = int(tabs.size()) - 1;
    if (tabs.empty() && inCmProcess() && cm_.close) cm_.close();
}

// Handles a new connection as well as news about a listed one. New and newly accepted clients go
// on to addTab(), which selects them; for the rest only the privacy mode is taken over, and the
// selection stays where the operator left it.
void ServerModel::addConnection(const QString &clientText) {
    try {
        Client client = Client::fromJsonText(clientText);
        const int listed = indexOf(client.id);
        if (client.authorized) {
            if (owner_ && owner_->notices()) owner_->notices()->dismissByTag(getLoginDialogTag(client.id));
            if (listed < 0) {
                clients.push_back(client);
            } else if (clients[size_t(listed)].authorized) {
                clients[size_t(listed)].privacyMode = client.privacyMode;
                notify();
                return;
            } else {
                // A waiting client has been accepted. Its record stays in place with just these
                // two fields changed, and addTab() below finds its existing tab.
                clients[size_t(listed)].authorized = true;
                clients[size_t(listed)].privacyMode = client.privacyMode;
            }
        } else {
            if (listed >= 0) {
                // A repeated request for a listed id never lowers its authorized mark and opens no
                // second tab.
                clients[size_t(listed)].privacyMode = client.privacyMode;
                notify();
                return;
            }
            clients.push_back(client);
        }
        // Gets the record just decoded, whose authorized mark decides whether the hide timer
        // starts.
        addTab(client);
        // A new connection of a peer replaces its ended one.
        for (size_t i = 0; i < clients.size(); ++i) {
            // Done after addTab() so that the tabs are not empty in between: removing a peer's
            // only, ended connection first would make removeAt() call cm_.close. With the ended
            // one at 0 and the new one selected at 1, removeAt(0) leaves the new one at 0 and the
            // selection follows. The loop stops there because the erase has shifted the indices.
            if (clients[i].disconnected && clients[i].peerId == client.peerId) {
                removeAt(int(i));
                break;
            }
        }
        if (inCmProcess() && !hideCm && cm_.show) cm_.show();
        notify();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to call loginRequest,error:") + QString::fromUtf8(e.what());
    }
}

// Both arguments arrive as text. Only the exact text "true" removes the client; with anything else
// its record and tab stay, marked disconnected, until addConnection() replaces them when the same
// peer returns.
void ServerModel::onClientRemove(const QString &idText, const QString &closeText) {
    try {
        bool ok = false;
        const qint64 id = idText.toLongLong(&ok, 10);
        // Caught below, so an unreadable id is logged and changes nothing.
        if (!ok) throw std::runtime_error("the id is not decimal text: " + idText.toStdString());
        const bool close = closeText == QLatin1String("true");
        const int index = indexOf(id);
        if (index >= 0) {
            if (close) removeAt(index);
            else clients[size_t(index)].disconnected = true;
            if (owner_ && owner_->notices()) owner_->notices()->dismissByTag(getLoginDialogTag(id));
        }
        if (inCmProcess() && clients.empty()) cm_.hide();
        notify();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("onClientRemove failed,error:") + QString::fromUtf8(e.what());
    }
}

// Copies just the two voice call fields from the decoded record. An id that is not listed is
// ignored without a notify().
void ServerModel::updateVoiceCallState(const QString &clientText) {
    try {
        const Client client = Client::fromJsonText(clientText);
        const int index = indexOf(client.id);
        if (index < 0) return;
        clients[size_t(index)].inVoiceCall = client.inVoiceCall;
        clients[size_t(index)].incomingVoiceCall = client.incomingVoiceCall;
        // An incoming call brings the window to the front even when hideCm is set, unlike a new
        // tab in addTab().
        if (client.incomingVoiceCall && cm_.toFront) {
            auto front = [](QPointer<ServerModel> self) -> QCoro::Task<void> {
                co_await nextTurn();
                if (self && self->cm_.toFront) self->cm_.toFront();
            };
            runDetached(front(this), QStringLiteral("windowOnTop: "));
        }
        notify();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("updateVoiceCallState failed: ") + QString::fromUtf8(e.what());
    }
}

void ServerModel::setShowElevation(bool show) {
    if (show == showElevation) return;
    showElevation = show;
    notify();
}

// An unknown id becomes index -1, which selectTab() ignores.
void ServerModel::jumpTo(qint64 connId) { selectTab(indexOf(connId)); }

// An accepted client is shown as such at once, before the core has answered;
// sendLoginResponseTask() reloads the list if the call fails. A refusal changes nothing in the
// record here.
void ServerModel::sendLoginResponse(const Client &client, bool accept) {
    const int index = indexOf(client.id);
    if (accept && index >= 0) {
        clients[size_t(index)].authorized = true;
        notify();
    }
    runDetached(sendLoginResponseTask(client.id, accept), QStringLiteral("cmLoginRes: "));
}

// Takes the id by value, since the task can still be running when the caller's Client reference is
// no longer valid.
QCoro::Task<void> ServerModel::sendLoginResponseTask(qint64 id, bool accept) {
    QPointer<ServerModel> self(this);
    bool failed = false;
    try {
        co_await core().cmLoginRes(int32_t(id), accept);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to answer the login request: ") + QString::fromUtf8(e.what());
        // Only noted here, because C++ does not allow co_await inside a catch block; the reload
        // follows after it.
        failed = true;
    }
    // The record was shown accepted before the core confirmed; the core's
    // list says what really holds.
    if (failed && self) co_await self->updateClientState();
}

QCoro::Task<void> ServerModel::closeAll() {
    QPointer<ServerModel> self(this);
    std::vector<QCoro::Task<void>> closing;
    // All requests are started before the first wait, so clients is not walked while events
    // arriving during a wait could change it. If one of the awaited requests throws, the task ends
    // before the lists are cleared.
    for (const Client &c : clients) closing.push_back(core().cmCloseConnection(int32_t(c.id)));
    for (auto &task : closing) co_await task;
    if (!self) co_return;
    clients.clear();
    tabs.clear();
    selectedTab = -1;
}

} // namespace velmora
