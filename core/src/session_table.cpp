/*
 * Runs simulated remote sessions: a table maps ids to Session objects, and a started session has a
 * worker thread that goes through connect and then stays in stream. The operation handlers change
 * fields under the session's mutex and call notify; the worker wakes, reads those fields and posts
 * events and frames to the app's stream port. A generation number marks the current attempt, so
 * raising it makes the worker give up its waits and begin again. Events and frames are posted with
 * the mutex released, so state must be checked again after a post. A session is added first and
 * gets its stream afterwards.
 */
#include "session_table.h"

#include "core_config.h"
#include "member_bridge.h"

#include "core_runtime.h"
#include "file_jobs.h"
#include "peer_option_access.h"
#include "port_forward.h"
#include "random_text.h"
#include "state_files.h"
#include "terminal_sessions.h"
#include "thread_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

namespace velmora::core {
namespace {

using Clock = std::chrono::steady_clock;
using ojson = nlohmann::ordered_json;

// Guards the table, not the sessions in it, which have a mutex each. Where both are held the
// table's comes first, as in addExistedSession, so code that holds a session's mu must not call
// findSession.
std::mutex gTableMu;
// Shared ownership lets a session that has left the table live on until its worker and the running
// handlers let go of it.
std::map<std::string, std::shared_ptr<Session>> gTable;

// The sessions' workers. At exit every session still open is closed and its
// worker joined before the table goes.
struct SessionWorkers {
    ThreadGroup threads;
    ~SessionWorkers() { endAll(); }
    void endAll() {
        // The table is emptied into a local map, so its lock is not held while sessions are locked
        // one by one and their workers are joined. From the swap on, findSession finds none of
        // them.
        std::map<std::string, std::shared_ptr<Session>> open;
        {
            std::lock_guard lk(gTableMu);
            open.swap(gTable);
        }
        for (auto &[id, s] : open) {
            {
                std::lock_guard lk(s->mu);
                // Set under the session's mutex; otherwise a worker that has just tested the flag
                // and is about to sleep could miss the wake-up that follows.
                s->closed = true;
            }
            s->notify();
        }
        // Joined after the whole map has been marked, so the workers end side by side. One with a
        // frame still out takes 300 ms more, and those pauses do not add up.
        threads.joinAll();
    }
} gSessionWorkers;
// Raised before use, so the first session gets 1001. A reconnect draws a new number as well.
std::atomic<int64_t> gConnSessionCounter{1000};

// Text that begins this way in the password argument is no password: addSession trades it for a
// member grant, which holds the real one.
const std::string kLaunchPrefix = "orvo-launch:";
const std::string kLaunchExpired = "ORVO authorization expired; please reconnect from My computers";

// The cast matters: std::tolower is undefined for a negative char, and bytes from 0x80 up may be
// negative.
std::string lower(std::string s) {
    for (auto &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string randomHex(size_t n) { return randomText(n, "0123456789abcdef"); }

// hasRetry is text and not a boolean: callers pass "true" when the box offers a retry and leave it
// empty when it does not.
ojson msgbox(const std::string &type, const std::string &title, const std::string &text,
             const std::string &hasRetry = "") {
    return ojson{{"name", "msgbox"}, {"type", type}, {"title", title},
                 {"text", text},     {"link", ""},   {"hasRetry", hasRetry}};
}

// Sessions of the other kinds go through the same stream loop but draw nothing and have no cursor,
// pointer schedule or quality report.
bool showsPicture(ConnKind k) { return k == ConnKind::Desktop || k == ConnKind::ViewCamera; }

// Width and height are in pixels. A display 3840 pixels wide at scale 2 also gets a scaled_width
// of 1920; at scale 1 the field is left out.
ojson displayJson(const SimDisplayState &d) {
    ojson j{{"x", d.geometry.x},
            {"y", d.geometry.y},
            {"width", d.geometry.width},
            {"height", d.geometry.height},
            {"cursor_embedded", 0},
            {"original_width", d.originalWidth},
            {"original_height", d.originalHeight}};
    // A high-density display reports the width its desktop is laid out in.
    if (d.geometry.scale > 1) j["scaled_width"] = int(d.geometry.width / d.geometry.scale);
    return j;
}

std::string resolutionsText(const SimPeer &peer) { return ojson{{"resolutions", peer.resolutions}}.dump(); }

// A 32 x 32 arrow, RGBA: black outline, white inside, transparent elsewhere.
WireBytes arrowCursor() {
    // Zeros are transparent black, so only the pixels the loops touch become visible.
    std::vector<uint8_t> px(32 * 32 * 4, 0);
    for (int y = 0; y < 24; ++y) {
        // The head widens by one pixel a row, from 1 in row 0 to 16 in row 15. Below it the shape
        // narrows by two a row: row 16 has 16, row 20 has 8 and row 23 has 2, which ends the arrow
        // before the width could reach 0.
        int w = y < 16 ? y + 1 : 16 - (y - 16) * 2;
        for (int x = 0; x < std::max(0, w) && x < 32; ++x) {
            // The outline is the first and last pixel of a row plus two full rows, the widest one
            // at 15 and the bottom one at 23.
            bool edge = x == 0 || x == w - 1 || y == 23 || (y < 16 && y == 15);
            uint8_t c = edge ? 0 : 255;
            size_t i = size_t(y * 32 + x) * 4;
            px[i] = px[i + 1] = px[i + 2] = c;
            px[i + 3] = 255;
        }
    }
    return WireBytes{std::move(px)};
}

const WireBytes &cursorPixels() {
    // Built at the first call and kept. C++ runs the initialisation of a local static once even
    // when several workers arrive together.
    static const WireBytes bytes = arrowCursor();
    return bytes;
}

std::shared_ptr<Session> sessionOf(const Args &args) { return findSession(args.sessionId()); }

// The simulated peer as the session sees it (a camera session: its cameras).
std::optional<SimPeer> peerOf(const Session &s) {
    // Looked up afresh at each call, whereas the worker keeps one SimPeer for a whole attempt.
    std::optional<SimPeer> peer = findSimPeer(s.peerId);
    if (peer && s.kind == ConnKind::ViewCamera) return cameraView(std::move(*peer));
    return peer;
}

// A peer with rate 0 has no frame limit, and a stored choice does not give it one. Otherwise a
// stored "60" gives 60, while "200", text or nothing falls back to the peer's own rate.
int fpsFor(const SimPeer &peer, const std::string &peerId) {
    if (peer.fps == 0) return 0;
    const std::string custom = peerOption(peerId, "custom-fps");
    try {
        int v = std::stoi(custom);
        if (v >= 5 && v <= 120) return v;
    } catch (...) {
    }
    return peer.fps;
}

void applyDisplays(Session &s, const SimPeer &peer) {
    // Walks the longer of the two lists, so new displays are added and those the peer no longer
    // has are reached too. The caller holds s.mu.
    for (size_t i = 0; i < std::max(peer.displays.size(), s.displays.size()); ++i) {
        if (i >= s.displays.size()) s.displays.emplace_back();
        auto &d = s.displays[i];
        if (i < peer.displays.size()) {
            // A resolution the app asked for survives a reconnect.
            bool changed =
                d.originalWidth != 0 && (d.geometry.width != d.originalWidth || d.geometry.height != d.originalHeight);
            SimDisplay g = peer.displays[i];
            // A display of 1920 x 1080 that the app set to 1280 x 720 keeps that size but takes
            // the peer's position and scale. One that was absent comes back with the peer's size.
            if (changed && d.present) {
                g.width = d.geometry.width;
                g.height = d.geometry.height;
            }
            d.geometry = g;
            // The original size comes from the peer even when the geometry keeps the app's size;
            // the next reconnect compares the two to see that a change was asked for.
            d.originalWidth = peer.displays[i].width;
            d.originalHeight = peer.displays[i].height;
            d.present = true;
        } else if (d.virtualNumber == 0) {
            // The entry is marked and not erased, so the indexes of the displays after it stay the
            // same. Virtual displays are passed over here and survive the reconnect.
            d.present = false;
            d.shown = false;
        }
    }
}

// The two values of idd_impl that virtual displays work with. The first plugs and unplugs them by
// number, the second adds one at the end or takes the last one away.
const char *const kVelmoraIdd = "velmora_idd";
const char *const kAmyuniIdd = "amyuni_idd";

// Empty when the peer names no implementation or the value is not text; the toggle operation then
// does nothing.
std::string iddImpl(const SimPeer &peer) {
    auto it = peer.platformAdditions.find("idd_impl");
    return it != peer.platformAdditions.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The peer's additions with the virtual displays plugged in now.
nlohmann::json currentPlatformAdditions(const SimPeer &peer, const std::vector<SimDisplayState> &displays) {
    // The two implementations report differently: with virtual displays 1 and 3 plugged in, the
    // first sends the list [1, 3] and the second the number 2.
    nlohmann::json additions = fileTransferPlatformAdditions(peer);
    const std::string impl = iddImpl(peer);
    nlohmann::json plugged = nlohmann::json::array();
    for (const auto &d : displays)
        if (d.present && d.virtualNumber > 0) plugged.push_back(d.virtualNumber);
    if (impl == kVelmoraIdd) additions["velmora_virtual_displays"] = plugged;
    if (impl == kAmyuniIdd) additions["amyuni_virtual_displays"] = plugged.size();
    return additions;
}

} // namespace

// Keeps the last 64 bytes: 60 bytes plus 10 new ones lose the first 6. The cut goes by bytes and
// may split a character, one reason why simScreenJson encodes with the replacing error handler.
// The caller holds the session's mutex.
void SimScreen::addKeys(const std::string &text) {
    keys += text;
    constexpr size_t kKeep = 64;
    if (keys.size() > kKeep) keys.erase(0, keys.size() - kKeep);
}

// ---- posting -------------------------------------------------------------------

void Session::postEvent(const ojson &event) {
    // With this handler an invalid UTF-8 byte, which may come from a peer's texts, turns into a
    // replacement character; the default one would throw.
    postEventText(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Must be called without mu, which it takes to read the port and releases before the post.
void Session::postEventText(std::string text) {
    int64_t p = 0;
    {
        std::lock_guard lk(mu);
        // The port is 0 before the app opens a stream and again when the worker has finished. An
        // event in those times is dropped, not kept for later.
        if (closed || !port) return;
        p = port;
    }
    postItem(p, WireList{int32_t(0), std::move(text)});
}

// Posts without holding the lock: a post may call straight back into the core.
void Session::postUnlocked(std::unique_lock<std::mutex> &lk, const ojson &event) {
    // Expects lk held and returns with it held, but lets go of it in between. A close, a reconnect
    // or a change of the display list may have happened by then, so callers test closed and
    // generation again and keep no reference to a display across the call.
    if (closed || !port) return;
    int64_t p = port;
    std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    lk.unlock();
    postItem(p, WireList{int32_t(0), std::move(text)});
    lk.lock();
}

bool Session::waitFor(std::unique_lock<std::mutex> &lk, uint64_t gen, const std::function<bool()> &pred) {
    // Has no time limit. The result is false after a close or a reconnect even if pred holds as
    // well, so an answer meant for an older attempt is not used. pred runs with the lock held.
    cv.wait(lk, [&] { return closed || generation != gen || pred(); });
    return !closed && generation == gen;
}

// ---- the connect sequence ------------------------------------------------------

void Session::postPeerInfo(std::unique_lock<std::mutex> &lk, const SimPeer &peer) {
    // Lists the present displays only, while the session's own list keeps absent ones in place.
    ojson displaysJson = ojson::array();
    for (const auto &d : displays)
        if (d.present) displaysJson.push_back(displayJson(d));
    int current = peer.currentDisplay;
    // The first requested display that is present wins over the peer's own: with two displays and
    // a request of 5 and 1, the current display becomes 1.
    for (int r : requestedDisplays) {
        if (r >= 0 && size_t(r) < displays.size() && displays[size_t(r)].present) {
            current = r;
            break;
        }
    }
    // Numbers, flags and nested lists all travel as text, so the displays, features and additions
    // are JSON inside a JSON string.
    ojson info{{"name", "peer_info"},
               {"version", peer.version},
               {"username", peer.username},
               {"hostname", peer.hostname},
               {"platform", peer.platform},
               {"sas_enabled", peer.sasEnabled ? "true" : "false"},
               {"current_display", std::to_string(current)},
               {"displays", displaysJson.dump()},
               {"features", peer.features.dump()},
               {"resolutions", resolutionsText(peer)},
               {"platform_additions", currentPlatformAdditions(peer, displays).dump()}};
    // The peer joins the recent list once it has described itself, and
    // before the app hears of it: the app reloads its recent list on this
    // very event. A member's computer does not (its sessions are the
    // member's).
    if (closed) return;
    // Copied before the unlock, since the fields of the session should not be read without the
    // lock.
    const std::string id = peerId;
    if (!memberSession) {
        lk.unlock();
        // The session goes on when its bookkeeping cannot be saved: the stores
        // log it and tell the app once.
        (void)recordPeerConnected(id, peer.username, peer.hostname, peer.platform);
        lk.lock();
    }
    // The event was put together before the lock was released for the bookkeeping; postUnlocked
    // looks at closed once more before it goes out.
    postUnlocked(lk, info);
}

void Session::repostPeerInfo(const SimPeer &peer) {
    // Sends the description again after the display list changed. An unconnected session is
    // skipped, because connect posts it anyway once it gets that far.
    std::unique_lock lk(mu);
    if (!connected) return;
    postPeerInfo(lk, peer);
}

void Session::postCursor(std::unique_lock<std::mutex> &lk, const SimPeer &peer) {
    if (closed || !port) return;
    int64_t p = port;
    lk.unlock();
    // The picture goes out before the event that selects it, so the app knows cursor "1" when it
    // is told to use it. Both sides are 32 pixels, as arrowCursor draws them.
    postItem(p, WireList{int32_t(3), std::string("1"), int32_t(peer.cursorHotX), int32_t(peer.cursorHotY), int32_t(32),
                         int32_t(32), cursorPixels()});
    lk.lock();
    postUnlocked(lk, ojson{{"name", "cursor_id"}, {"id", "1"}});
}

// Takes an attempt through its stages in order: reachability, login, second factor, acceptance and
// choice of a Windows session, then the announcements. lk is held on entry and on return, but
// waits and posts release it. What was passed is kept in the session, so a reconnect does not ask
// again. Aborted means a close or a newer attempt, Failed that a box told the user why it ended.
Session::Outcome Session::connect(std::unique_lock<std::mutex> &lk, uint64_t gen, const SimPeer &peer) {
    // Cleared at once, so that sessionLinkState reports "connecting" and not the end of the
    // previous connection.
    connected = false;
    dropped = false;
    // While a login box waits, the member bridge reports the session as authenticating.
    auto waitForLogin = [&](const std::function<bool()> &answered) {
        awaitingLogin = true;
        const bool ok = waitFor(lk, gen, answered);
        awaitingLogin = false;
        return ok;
    };
    // Only the first attempt says so: a box without retry ends the app's
    // retry run, and one at every reconnect would end every run at once.
    if (showsPicture(kind) && !connectingShown) {
        // Set before the post, and kept over reconnects. A session that joined a running one
        // starts with it set and shows no such box.
        connectingShown = true;
        postUnlocked(lk, msgbox("connecting", "Connecting...", "Connecting to the remote desktop..."));
    }
    // A short pause, as a real connection takes one; a close cuts it short.
    cv.wait_for(lk, std::chrono::milliseconds(30), [&] { return closed || generation != gen; });
    if (closed || generation != gen) return Outcome::Aborted;
    if (peer.answerAfterSeconds > 0) {
        // Comes before the offline test, so a peer can be slow to answer and then turn out to be
        // offline.
        cv.wait_for(lk, std::chrono::seconds(peer.answerAfterSeconds), [&] { return closed || generation != gen; });
        if (closed || generation != gen) return Outcome::Aborted;
    }

    // A restarting peer cannot be reached yet: the attempt waits for it.
    if (Clock::now() < awayUntil) {
        // awayUntil is set by stream when a restart was asked for. The wait ends at that moment
        // and the attempt goes on, where an offline peer would have failed it.
        cv.wait_until(lk, awayUntil, [&] { return closed || generation != gen; });
        if (closed || generation != gen) return Outcome::Aborted;
    }
    // Offline either by its settings or for a time after a drop, when stream has set offlineUntil.
    // The attempt ends here, and run waits for the next reconnect.
    if (peer.offline || Clock::now() < offlineUntil) {
        postUnlocked(
            lk, msgbox("error", "Connection Error", "Remote desktop is offline", peer.offlineHasRetry ? "true" : ""));
        return Outcome::Failed;
    }
    // The hint becomes the type of the box. A reconnect with forceRelay set gets past this test.
    if (!peer.relayHint.empty() && !forceRelay) {
        postUnlocked(lk, msgbox(peer.relayHint, "Connection Error", "Failed to connect directly"));
        return Outcome::Failed;
    }

    const std::string &prompt = peer.loginPrompt;
    const bool osAccount = prompt == "terminal-admin-login" || prompt == "terminal-admin-login-password";
    if (osAccount && !osAccountAccepted) {
        // The second prompt type also checks the peer's password, provided the peer has one;
        // otherwise the account alone decides.
        const bool withPassword = prompt == "terminal-admin-login-password" && !peer.password.empty();
        bool first = true;
        for (;;) {
            loginArrived = false;
            postUnlocked(lk, first ? msgbox(prompt, "Password Required", "terminal-admin-login-tip")
                                   : msgbox(prompt, "Login Error", "Wrong user name or password"));
            first = false;
            if (!waitForLogin([&] { return loginArrived; })) return Outcome::Aborted;
            loginArrived = false;
            // The user name, its password and, where asked for, the peer password must all match.
            // One message covers every mismatch, so it does not tell which was wrong.
            bool ok = loginOsUsername == peer.osUser && loginOsPassword == peer.osPassword;
            if (withPassword) ok = ok && loginPassword == peer.password;
            // Both typed passwords are dropped right after the comparison, whatever its result;
            // the next round waits for new ones.
            loginPassword.clear();
            loginOsPassword.clear();
            if (ok) break;
        }
        osAccountAccepted = true;
        // The account login stands for the password step as well, which makes the connection token
        // available to session_get_conn_token.
        passwordAccepted = true;
        password.clear();
    }

    // No password is asked for when the peer has none, when an account login took its place, or
    // when the peer's prompt goes straight to the second factor.
    const bool asksPassword = !peer.password.empty() && !osAccount && prompt != "input-2fa";
    if (asksPassword && !passwordAccepted) {
        // A password the session came with is tried before any box appears. With an empty one the
        // loop starts with a prompt.
        std::string candidate = password;
        bool fromToken = passwordFromToken;
        bool firstPrompt = true;
        for (;;) {
            // Cleared before the prompt goes out: the answer may come at once.
            loginArrived = false;
            if (!candidate.empty()) {
                bool refuse = candidate != peer.password;
                // A peer can be set to refuse even the right password once. The flag is kept in
                // the session, so a reconnect is not refused again, and a password that came from
                // a token is exempt.
                if (!refuse && peer.wrongPasswordFirst && !firstPasswordRefused && !fromToken) {
                    firstPasswordRefused = true;
                    refuse = true;
                }
                if (!refuse) break;
                postUnlocked(lk, msgbox("re-input-password", "Password Error", "Wrong Password"));
            } else if (firstPrompt && prompt == "re-input-password") {
                // The peer may open with the "wrong password" box although nothing was tried. This
                // holds for the first box; an empty answer later gets the plain prompt.
                postUnlocked(lk, msgbox("re-input-password", "Password Error", "Wrong Password"));
            } else {
                postUnlocked(lk, msgbox("input-password", "Password Required", "Please enter your password"));
            }
            firstPrompt = false;
            if (!waitForLogin([&] { return loginArrived; })) return Outcome::Aborted;
            loginArrived = false;
            // The answer goes round the loop as the new candidate. It was typed, so the exemption
            // for tokens ends with it.
            candidate = loginPassword;
            fromToken = false;
            loginPassword.clear();
        }
        passwordAccepted = true;
        if (remember) rememberPeerPassword(peerId, peer.password); // the keychain scope, never a plain file
        password.clear();                                          // not needed any more in this session
    }
    // A peer that asks for nothing counts as logged in, so other windows can still join through
    // its token.
    if (!asksPassword) passwordAccepted = true;

    if ((peer.twoFactor || prompt == "input-2fa") && !twoFaAccepted) {
        // A code sent before the box appeared does not count, so it is removed before the box goes
        // out.
        twoFaCode.reset();
        postUnlocked(lk, msgbox("input-2fa", "2FA", "enter-2fa-title"));
        for (;;) {
            if (!waitForLogin([&] { return twoFaCode.has_value(); })) return Outcome::Aborted;
            if (*twoFaCode == peer.twoFactorCode) break;
            // Emptied before the next box: the wait tests for a value and would otherwise return
            // at once with the wrong code.
            twoFaCode.reset();
            postUnlocked(lk, msgbox("input-2fa", "Login Error", "Wrong 2FA Code"));
        }
        twoFaCode.reset();
        twoFaAccepted = true;
    }

    if (peer.acceptAfterSeconds > 0 && !accepted) {
        postUnlocked(lk, msgbox("wait-remote-accept-nook", "Prompt", "Waiting for the remote side to accept..."));
        // Nobody answers here; the remote side accepts when the seconds are over. The flag set
        // below spares a reconnect the wait.
        cv.wait_for(lk, std::chrono::seconds(peer.acceptAfterSeconds), [&] { return closed || generation != gen; });
        if (closed || generation != gen) return Outcome::Aborted;
        accepted = true;
    }

    if (!peer.windowsSessions.empty() && !windowsSessionChosen) {
        // Reset before the list is posted, as the choice may arrive during the post. The choice
        // itself is stored without being compared with the list.
        selectedWindowsSession.reset();
        postUnlocked(
            lk, ojson{{"name", "set_multiple_windows_session"}, {"windows_sessions", peer.windowsSessions.dump()}});
        if (!waitFor(lk, gen, [&] { return selectedWindowsSession.has_value(); })) return Outcome::Aborted;
        windowsSessionChosen = true;
    }

    // Set before the events go out, so an app that reacts to one of them, for example with a chat
    // text, already finds the session connected.
    connected = true;
    applyDisplays(*this, peer);
    // Read again for each connection; between connections setTextureRenderForAll changes it in
    // running sessions.
    useTexture = localOption("use-texture-render") == "Y";
    // A new connection announces its textures afresh. Sinks may have come
    // before the displays were known.
    {
        std::lock_guard sl(sinkMu); // never taken the other way round
        for (size_t i = 0; i < displays.size(); ++i) {
            displays[i].textureAnnounced = false;
            // The sinks outlive a connection and may exist before their display does. A sink
            // registered for display 1 at a time when the list was empty is found here and marked.
            displays[i].sinkRegistered = sinks.count(i) > 0;
        }
    }
    // The scheduled pointer moves run again from the first one, and a game run of the previous
    // connection can no longer be renewed.
    pointerMovesDone = 0;
    gameRequest.clear();
    gameRenewed = false;
    gameDecisions.clear();
    postUnlocked(lk,
                 ojson{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", "TCP"}});
    ojson permission{{"name", "permission"}, {"keyboard", "true"},    {"clipboard", "true"},
                     {"audio", "true"},      {"file", "true"},        {"restart", "true"},
                     {"recording", "true"},  {"block_input", "true"}, {"privacy_mode", "true"}};
    // The permissions start out granted. The peer's own entries replace them by key and may add
    // new ones.
    for (const auto &[key, granted] : peer.permissions) permission[key] = granted ? "true" : "false";
    postUnlocked(lk, permission);
    postPeerInfo(lk, peer);
    if (closed || generation != gen) return Outcome::Aborted;
    if (kind == ConnKind::PortForward) {
        // The stored rules listen from now on; opening them waits on nothing but the kernel.
        lk.unlock();
        // Called with the lock released, like the other calls out of the worker, so the session
        // may be closed by the time it returns.
        portForwardSessionConnected(sid, peerId);
        lk.lock();
        if (closed || generation != gen) return Outcome::Aborted;
    }
    if (showsPicture(kind)) {
        // Every connection, a reconnect too, starts on what the peer itself
        // shows first: the displays the window asked for, else the peer's
        // current display; what the app switched to before is forgotten.
        for (auto &d : displays) d.shown = false;
        // Requested displays that do not exist or are absent are passed over. When none is left,
        // the peer's current display decides.
        bool anyShown = false;
        for (int r : requestedDisplays)
            if (r >= 0 && size_t(r) < displays.size() && displays[size_t(r)].present) {
                displays[size_t(r)].shown = true;
                anyShown = true;
            }
        // A current display of -1 stands for the whole desktop, so all present displays are shown.
        if (!anyShown && peer.currentDisplay == -1) {
            for (auto &d : displays) d.shown = d.present;
        } else if (!anyShown) {
            // Display 0 is used for a current display of 0, one beyond the list and one that is
            // absent; a valid index above 0 is used as it is.
            const size_t first = peer.currentDisplay > 0 && size_t(peer.currentDisplay) < displays.size() &&
                                         displays[size_t(peer.currentDisplay)].present
                                     ? size_t(peer.currentDisplay)
                                     : 0;
            if (first < displays.size()) displays[first].shown = true;
        }
        // Asks for a first frame at once, whatever time an earlier connection had left as the next
        // due one.
        for (auto &d : displays) d.refresh = d.shown;
        postUnlocked(lk, msgbox("success", "Successful", "Connected, waiting for image..."));
        postCursor(lk, peer);
    }
    // The posts above released the lock, so a session closed meanwhile must not start its
    // transfers. The ids are copied before the unlock.
    if (kind == ConnKind::FileTransfer && !closed && generation == gen) {
        const std::string sessionId = sid, peer = peerId;
        lk.unlock();
        fileTransferConnected(sessionId, peer);
        lk.lock();
    }
    postUnlocked(lk, ojson{{"name", "connection_route"},
                           {"connected", "true"},
                           {"node", "relay-a"},
                           {"endpoint", "sim"},
                           {"previous", ""}});
    // The last post released the lock once more; without this test a connection that has already
    // been replaced would go on to stream.
    return (closed || generation != gen) ? Outcome::Aborted : Outcome::Connected;
}

// ---- streaming ---------------------------------------------------------------

bool Session::textureMode() const {
    // Textures are used when the option asks for them and also whenever more than one display is
    // shown, so frame items serve a single display.
    if (useTexture) return true;
    return std::count_if(displays.begin(), displays.end(), [](const auto &d) { return d.present && d.shown; }) > 1;
}

bool Session::readyForFrame(const SimDisplayState &d, bool viaTexture) const {
    // pending means that the app still holds the last frame item. It is the brake on frame items:
    // no new one is drawn until session_next_rgba clears it.
    if (!d.present || !d.shown || d.pending) return false;
    // Frame items start once the app told the display's size; textures
    // once the app gave a sink to draw into.
    return viaTexture ? d.sinkRegistered : d.sized;
}

// Makes one pass over the displays and draws at most one frame for each. lk is held on entry and
// return but released while a frame is drawn and posted, so the displays go on answering to
// handlers during slow drawing.
void Session::produceFrames(std::unique_lock<std::mutex> &lk, uint64_t gen) {
    const auto now = Clock::now();
    // 60 frames a second give 16,666,666 ns. Without a limit the interval is 0 and a frame is due
    // as soon as the display can take one.
    const auto interval = fps > 0 ? std::chrono::nanoseconds(1'000'000'000LL / fps) : std::chrono::nanoseconds(0);
    const bool viaTexture = textureMode();
    for (size_t i = 0; i < displays.size(); ++i) {
        // Tested in each round, because the frame of the previous display released the lock.
        if (closed || generation != gen) return;
        auto &d = displays[i];
        if (!readyForFrame(d, viaTexture)) continue;
        // A refresh overrides the due time, but not the readiness test before it.
        if (!d.refresh && now < d.nextDue) continue;
        // Held while drawing: the display may move or go meanwhile.
        const std::shared_ptr<DisplayPicture> picture = d.picture;
        // Filled while the lock is held, so that the drawing below uses one consistent state of
        // pointer, buttons and keys.
        FrameOverlay &ov = picture->overlay;
        ov.displayIndex = int(i);
        // Turned from desktop into display coordinates: x = 2000 on a display that starts at 1920
        // gives 80. A value outside the display means that the pointer is elsewhere.
        ov.pointerX = screen.x - d.geometry.x;
        ov.pointerY = screen.y - d.geometry.y;
        ov.buttons = screen.buttons;
        ov.keys.assign(screen.keys);
        const int w = d.geometry.width, h = d.geometry.height;
        const uint64_t number = ++d.frames;
        const bool wholeMoves = wholePictureMoves;
        // session_refresh sets the flag for an app that lost its picture: the changes then cover
        // all of it and not just what moved.
        if (d.wholeNext) picture->canvas.markWhole();
        d.wholeNext = false;
        d.refresh = false;
        // Keeps the rhythm after a small delay: due at 100 with an interval of 16, a frame drawn
        // at 105 puts the next at 116. Drawn at 150, more than an interval late, it puts the next
        // at 166, so missed frames are not made up for in a burst.
        d.nextDue = (d.nextDue + interval < now) ? now + interval : d.nextDue + interval;
        // Only this thread writes the canvas, and only while no frame of the
        // display is out, so the app never reads a picture being drawn.
        lk.unlock();
        // From here until the lock is taken again only the local copies and the held picture may
        // be used. d may dangle, since a handler can add or remove displays.
        FrameCanvas &canvas = picture->canvas;
        const FrameLook look = kind == ConnKind::ViewCamera ? FrameLook::camera : FrameLook::desktop;
        // Resized only when size or look differ; otherwise the canvas goes on from the previous
        // frame and its changes stay small.
        if (canvas.width() != w || canvas.height() != h || canvas.look() != look) canvas.resize(w, h, look);
        if (look == FrameLook::camera) canvas.renderCamera(number, int(i));
        else canvas.render(number, ov, wholeMoves);
        // After the lock is taken again, the display drawn for is looked up
        // again: one plugged out or moved meanwhile takes nothing.
        auto stillThere = [&] { return i < displays.size() && displays[i].picture == picture; };
        if (viaTexture) {
            // Drawn into the display's sink; a sink whose last frame is still
            // on its way takes nothing, and the next frame is offered on time.
            bool taken = false;
            {
                // Held through the callback, so that replacing or removing a sink waits until the
                // frame is drawn. mu is not held here, which lets handlers run meanwhile.
                std::lock_guard sl(sinkMu);
                auto it = sinks.find(i);
                auto *sink = it == sinks.end() ? nullptr : reinterpret_cast<const VelmoraPixelbufferSink *>(it->second);
                if (sink && sink->on_frame)
                    taken = sink->on_frame(sink->context, canvas.data(), size_t(w), size_t(h), size_t(w) * 4);
            }
            // A sink has no word for what changed; what it did not take is
            // still to come.
            if (taken) canvas.clearChanges();
            lk.lock();
            if (closed || generation != gen || !port) return;
            if (!stillThere()) continue;
            // Announced once per connection or sink, after the first frame the sink took, so the
            // app hears of a texture that has something to show.
            if (taken && !displays[i].textureAnnounced) {
                displays[i].textureAnnounced = true;
                int64_t p = port;
                lk.unlock();
                postItem(p, WireList{int32_t(2), int32_t(i), false});
                lk.lock();
            }
            continue;
        }
        lk.lock();
        if (closed || generation != gen || !port) return;
        if (!stillThere()) continue;
        // Marked before the post: the app may give the frame back from within it, and a mark set
        // afterwards would then hold up the display for good.
        displays[i].pending = true;
        WireList item{int32_t(1), int32_t(i)};
        // Changes set through announceFrameChanges replace the real ones for one frame. The outer
        // optional says that something was set, the inner one whether it is a list; without a list
        // the item goes out with no rectangles, as it does when the whole picture changed.
        auto announced = std::move(displays[i].announcedChanges);
        displays[i].announcedChanges.reset();
        if (announced) {
            if (*announced) item.push_back(WireI32Data{std::move(**announced)});
        } else if (!canvas.changes().whole) {
            // The changed rectangles go with the announcement, so the app
            // copies and paints only those.
            WireI32Data rects;
            // Four numbers in a row for each rectangle, so two changed rectangles make a list of
            // eight.
            rects.data.reserve(canvas.changes().rects.size() * 4);
            for (const auto &r : canvas.changes().rects) rects.data.insert(rects.data.end(), {r.x, r.y, r.w, r.h});
            item.push_back(std::move(rects));
        }
        // Cleared once the item holds them. A display that disappeared left the loop earlier and
        // keeps its changes.
        canvas.clearChanges();
        int64_t p = port;
        lk.unlock();
        postItem(p, std::move(item));
        lk.lock();
    }
}

void Session::movePointerOnSchedule(std::unique_lock<std::mutex> &lk, const SimPeer &peer,
                                    Clock::time_point connectedAt) {
    const auto now = Clock::now();
    // Catches up on all moves that are due, with an event for each. Only the next entry is tested,
    // so the list has to be in order of time. The times count from the start of the connection.
    while (pointerMovesDone < peer.pointerMoves.size() &&
           now >= connectedAt + std::chrono::milliseconds(peer.pointerMoves[pointerMovesDone].afterMs)) {
        // The index moves on before the post releases the lock, so a move is not made twice.
        const SimPointerMove &m = peer.pointerMoves[pointerMovesDone++];
        screen.x = m.x;
        screen.y = m.y;
        // Keeps a refresh that was already asked for and adds one for the shown displays, so the
        // pointer is drawn in its new place without waiting for the next due time.
        for (auto &d : displays) d.refresh = d.refresh || d.shown;
        postUnlocked(lk, ojson{{"name", "cursor_position"}, {"x", std::to_string(m.x)}, {"y", std::to_string(m.y)}});
        if (closed) return;
    }
}

void Session::postDueGameDecisions(std::unique_lock<std::mutex> &lk) {
    const auto now = Clock::now();
    // Looks at the front only, so a decision with an early time behind a later one waits its turn.
    while (!gameDecisions.empty() && now >= gameDecisions.front().first) {
        // Copied and removed before the post. While the lock is released a stop or a new start may
        // clear the list, and erasing afterwards could hit the wrong entry.
        const ojson decision = gameDecisions.front().second;
        gameDecisions.erase(gameDecisions.begin());
        postUnlocked(lk, decision);
        if (closed) return;
    }
}

namespace {

// The document a simulated peer prints: a small text file in the state
// folder. Its path, or empty when it cannot be written.
std::string writePrintJob(const std::string &sid, int job) {
    // The result of mkdir is not needed: an existing folder is the usual case, and a folder that
    // could not be made shows up as a failed write, which is logged. Session and job number form
    // the name, so job 2 ends in "-2.txt".
    const std::string dir = stateHome() + "/print-jobs";
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + sid + "-" + std::to_string(job) + ".txt";
    const WriteOutcome saved =
        writeFileAtomically(path, "Print job " + std::to_string(job) + " of session " + sid + "\n");
    if (saved) return path;
    coreLog("the simulated peer could not write its print job " + path + ": " + saved.reason());
    return {};
}

} // namespace

// Stays until the connection ends and returns the text of its last box, which run passes on to the
// file transfers; a close or a reconnect gives empty text. Each round handles what is due and then
// sleeps until the nearest deadline or a notify. Requests arrive as fields that handlers set, so a
// wake-up without news does no harm.
std::string Session::stream(std::unique_lock<std::mutex> &lk, uint64_t gen, const SimPeer &peer) {
    const auto connectedAt = Clock::now();
    auto nextQuality = connectedAt + std::chrono::seconds(1);
    // The largest time point stands for "never", which lets the deadlines be combined with
    // std::min and needs no special case.
    const auto dropAt = peer.disconnectAfterSeconds > 0
                            ? connectedAt + std::chrono::seconds(peer.disconnectAfterSeconds)
                            : Clock::time_point::max();
    fps = fpsFor(peer, peerId);
    wholePictureMoves = peer.wholePictureMoves;
    bool afterPictureSent = false;
    auto printAt =
        peer.printJobSeconds > 0 ? connectedAt + std::chrono::seconds(peer.printJobSeconds) : Clock::time_point::max();
    while (!closed && generation == gen) {
        auto now = Clock::now();
        // With frame items a second frame can be drawn only after the app gave the first one back,
        // so it proves that the first arrived. Sessions without a picture have nothing to wait
        // for.
        if (!afterPictureSent && (!showsPicture(kind) || std::any_of(displays.begin(), displays.end(),
                                                                     [](const auto &d) { return d.frames >= 2; }))) {
            // After the first frame, whose arrival takes every box away.
            afterPictureSent = true;
            if (peer.uac && !elevated) postUnlocked(lk, msgbox("on-uac", "Prompt", "uac_tip"));
            for (const auto &t : peer.toasts) {
                ojson toast{{"name", "toast"}};
                // The fields of the toast are copied one by one onto the event, so its settings
                // decide what the app gets.
                for (const auto &[k, v] : t.items()) toast[k] = v;
                postUnlocked(lk, toast);
            }
            if (!peer.chatGreeting.empty())
                postUnlocked(lk, ojson{{"name", "chat_client_mode"}, {"text", peer.chatGreeting}});
            if (closed || generation != gen) return {};
        }
        if (dropRequested || now >= dropAt) {
            // Cleared before the box is posted, so one request ends one connection.
            dropRequested = false;
            connected = false;
            // With 0 seconds the peer can be reached again at once; otherwise connect answers
            // reconnects with the offline box until that time.
            offlineUntil = now + std::chrono::seconds(peer.offlineAfterDropSeconds);
            // Takes a value from the box given to simulatePeerDrop and falls back to the peer's
            // own. A box with nothing but a text changes the text and leaves type, title and retry
            // alone.
            auto field = [&](const char *key, const std::string &fallback) {
                auto it = dropBox.find(key);
                return it != dropBox.end() && it->is_string() ? it->get<std::string>() : fallback;
            };
            const bool retry = dropBox.contains("hasRetry") && dropBox["hasRetry"].is_boolean()
                                   ? dropBox["hasRetry"].get<bool>()
                                   : peer.dropHasRetry;
            const std::string text = field("text", peer.dropText);
            postUnlocked(
                lk, msgbox(field("type", peer.dropType), field("title", peer.dropTitle), text, retry ? "true" : ""));
            // Emptied after use, so the next drop has the peer's own wording again.
            dropBox = nlohmann::json::object();
            return text;
        }
        if (restartRequested) {
            restartRequested = false;
            connected = false;
            // Makes the next attempt wait in connect until the restart is over, so an app that
            // reconnects at once still gets through.
            awayUntil = now + std::chrono::seconds(peer.restartSeconds);
            postUnlocked(lk, msgbox("restarting", "Restarting remote device", "remote_restarting_tip"));
            return "Restarting remote device";
        }
        if (now >= printAt) {
            // One job for each connection. The counter belongs to the session and goes on over
            // reconnects, so an earlier file is not overwritten.
            printAt = Clock::time_point::max();
            const std::string path = writePrintJob(sid, ++printJobs);
            if (!path.empty()) postUnlocked(lk, ojson{{"name", "printer_request"}, {"id", printJobs}, {"path", path}});
            if (closed || generation != gen) return {};
        }
        if (screenshotDisplay >= 0) {
            int i = screenshotDisplay;
            // Taken before the answer is posted, so a request made during the post is kept for the
            // next round.
            screenshotDisplay = -1;
            std::string msg;
            // A canvas that was never drawn has no bytes, and the event then carries a message. An
            // empty msg means success.
            if (size_t(i) < displays.size() && displays[size_t(i)].picture->canvas.byteSize() > 0) {
                const auto &c = displays[size_t(i)].picture->canvas;
                // Read without further locking because this thread alone draws. Pixels and sizes
                // are copied, so the screenshot stays the same while the picture goes on.
                screenshot = c.bytes();
                screenshotWidth = c.width();
                screenshotHeight = c.height();
            } else {
                msg = "No image of this display yet";
            }
            postUnlocked(lk, ojson{{"name", "screenshot"}, {"msg", msg}});
        }
        if (showsPicture(kind)) movePointerOnSchedule(lk, peer, connectedAt);
        if (closed || generation != gen) return {};
        postDueGameDecisions(lk);
        if (closed || generation != gen) return {};
        if (showsPicture(kind)) produceFrames(lk, gen);
        if (closed || generation != gen) return {};
        now = Clock::now();
        if (showsPicture(kind) && now >= nextQuality) {
            nextQuality = now + std::chrono::seconds(1);
            // Frames delivered per display during the last second.
            ojson fpsMap = ojson::object();
            // Counts the frames since the last report: 130 now and 100 then give 30. The mark
            // moves on for hidden displays as well, so one that is shown later does not report a
            // jump.
            for (size_t i = 0; i < displays.size(); ++i) {
                auto &d = displays[i];
                if (d.shown) fpsMap[std::to_string(i)] = d.frames - d.framesAtStatus;
                d.framesAtStatus = d.frames;
            }
            postUnlocked(lk, ojson{{"name", "update_quality_status"},
                                   {"speed", "1.2 MB/s"},
                                   {"fps", fpsMap.dump()},
                                   {"delay", "12"},
                                   {"target_bitrate", "4000"},
                                   {"codec_format", codecFormat},
                                   {"chroma", "4:2:0"}});
            // The post released the lock, so the loop condition is tested before anything else
            // happens.
            continue;
        }
        // A session without a picture leaves out the quality timer, which would wake it once a
        // second for nothing.
        auto until = std::min(printAt, showsPicture(kind) ? std::min(nextQuality, dropAt) : dropAt);
        if (showsPicture(kind)) {
            // Only displays that can take a frame add their due time. One whose frame is still out
            // would have a time in the past, and the loop would spin until the app returned it.
            const bool viaTexture = textureMode();
            for (const auto &d : displays)
                if (readyForFrame(d, viaTexture)) until = std::min(until, d.refresh ? now : d.nextDue);
            if (pointerMovesDone < peer.pointerMoves.size())
                until = std::min(until,
                                 connectedAt + std::chrono::milliseconds(peer.pointerMoves[pointerMovesDone].afterMs));
        }
        if (!gameDecisions.empty()) until = std::min(until, gameDecisions.front().first);
        // Without a deadline a plain wait is used, because converting the largest time point to
        // another clock could overflow. A deadline already reached skips the sleep. Neither wait
        // has a condition of its own: the loop looks at everything again.
        if (until == Clock::time_point::max()) cv.wait(lk);
        else if (until > now) cv.wait_until(lk, until);
    }
    return {};
}

// The worker's main function. One round serves one generation: look up the peer, connect, stream,
// then wait for a reconnect or the close. Giving the port back, clearing the sinks and sending the
// last message happen after the loop, in one place for all ways out.
void Session::run() {
    std::unique_lock lk(mu);
    while (!closed) {
        const uint64_t gen = generation;
        const std::string peer = peerId;
        // The peer is looked up without the lock. The copies of generation and id belong together,
        // and a change of the generation meanwhile starts the round again.
        lk.unlock();
        std::string problem;
        std::optional<SimPeer> sim = findSimPeer(peer, &problem);
        if (sim && kind == ConnKind::ViewCamera) sim = cameraView(std::move(*sim));
        lk.lock();
        if (closed) break;
        if (generation != gen) continue;
        if (!sim) {
            // A text from the lookup explains why a peer could not be used; without one the id
            // counts as unknown.
            postUnlocked(lk, msgbox("error", "Connection Error", problem.empty() ? "ID does not exist" : problem));
        } else if (connect(lk, gen, *sim) == Outcome::Connected) {
            const std::string ended = stream(lk, gen, *sim);
            // Transfers stop with the connection; a close ends them itself.
            if (kind == ConnKind::FileTransfer && !closed) {
                const std::string sessionId = sid;
                lk.unlock();
                // A drop passes on the text of its box, so a transfer shows the same reason as the
                // session.
                fileTransferLost(sessionId, ended.empty() ? "Connection closed" : ended);
                lk.lock();
            }
        }
        // Repeated here because not every way out of stream clears it: a reconnect or a close
        // leaves the loop directly.
        connected = false;
        if (kind == ConnKind::PortForward || kind == ConnKind::Rdp) {
            lk.unlock();
            // Runs after failed attempts as well, not just after a connection that was up.
            portForwardSessionEnded(sid);
            lk.lock();
        }
        // Tells a lost connection from one that was replaced. sessionLinkState reports
        // "disconnected" for it until the next attempt begins.
        if (!closed && generation == gen) dropped = true;
        // Wait for a reconnect or the close.
        cv.wait(lk, [&] { return closed || generation != gen; });
    }
    // Read before the lock is released for the last time, because it decides whether pixels must
    // outlive the stream.
    bool anyPending = std::any_of(displays.begin(), displays.end(), [](const auto &d) { return d.pending; });
    int64_t p = port;
    // From here on postEvent finds no port, so nothing can follow the closing message.
    port = 0;
    lk.unlock();
    {
        std::lock_guard sl(sinkMu);
        // Taking sinkMu waits for a handler that is changing the sinks. Afterwards the session
        // holds no address of the app's any more.
        sinks.clear();
    }
    if (p) {
        postItem(p, WireList{int32_t(0), std::string("close")});
        postEnd(p);
    }
    // A frame that was out when the session closed may still be read for a
    // moment; keep its pixels a little longer before they are freed.
    if (anyPending) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void startSessionWorker(const std::shared_ptr<Session> &s, int64_t port) {
    int64_t oldPort = 0;
    bool start = false;
    {
        std::lock_guard lk(s->mu);
        if (s->closed) {
            // The session was closed between the lookup and this call, so the new stream ends at
            // once and the app does not wait on it.
            postEnd(port);
            return;
        }
        oldPort = s->port;
        // The new port takes over before the old stream is ended below, so events posted in
        // between go to the new one.
        s->port = port;
        if (!s->workerRunning) {
            s->workerRunning = true;
            start = true;
        } else {
            // A moved tab opened a new stream: the picture goes on there.
            for (auto &d : s->displays) d.refresh = d.shown;
        }
    }
    if (oldPort && oldPort != port) postEnd(oldPort);
    if (start) {
        // The copy of the pointer in the lambda keeps the session alive until run returns, even
        // after it has left the table.
        gSessionWorkers.threads.start("a simulated peer", [s] { s->run(); });
    } else {
        s->notify();
    }
}

// ---- the table -----------------------------------------------------------------

std::shared_ptr<Session> findSession(const std::string &sid) {
    // The id is put into lower case before the search. The result shares ownership and can be used
    // after the table lock is gone, but it may be closed at any moment; code that depends on that
    // tests closed under mu.
    std::lock_guard lk(gTableMu);
    auto it = gTable.find(lower(sid));
    return it == gTable.end() ? nullptr : it->second;
}

void endSessions() { gSessionWorkers.endAll(); }

size_t openSessionCount() {
    std::lock_guard lk(gTableMu);
    return gTable.size();
}

size_t sessionCountFor(const std::string &peerId, ConnKind kind) {
    // Counts what is in the table whatever its state, so a session that is still waiting for a
    // password is included.
    std::lock_guard lk(gTableMu);
    return size_t(std::count_if(gTable.begin(), gTable.end(),
                                [&](const auto &e) { return e.second->peerId == peerId && e.second->kind == kind; }));
}

const uint8_t *sessionFramePixels(const char *sid, size_t display) {
    if (!sid) return nullptr;
    auto s = findSession(sid);
    if (!s) return nullptr;
    // The address is good while the frame is out: the worker leaves the canvas alone until
    // session_next_rgba clears pending. Without a frame out the answer is null, so a picture being
    // drawn is not handed over.
    std::lock_guard lk(s->mu);
    if (display >= s->displays.size() || !s->displays[display].pending) return nullptr;
    return s->displays[display].picture->canvas.data();
}

void setTextureRenderForAll(bool on) {
    // The sessions are gathered first, so the table lock is free while each one is locked and
    // told.
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lk(gTableMu);
        for (const auto &[id, s] : gTable) open.push_back(s);
    }
    for (const auto &s : open) {
        if (!showsPicture(s->kind)) continue;
        {
            std::lock_guard lk(s->mu);
            // A session that already draws this way gets neither an event nor a new frame.
            if (s->useTexture == on) continue;
            s->useTexture = on;
            for (auto &d : s->displays) {
                // The app has to hear of its textures again after the change, and the refresh
                // gives it a picture in the new form at once.
                d.textureAnnounced = false;
                d.refresh = d.shown;
            }
        }
        s->postEvent(ojson{{"name", "use_texture_render"}, {"v", on ? "Y" : "N"}});
        s->notify();
    }
}

bool simulateRemotePointer(const std::string &sid, int x, int y) {
    auto s = findSession(sid);
    if (!s) return false;
    {
        std::lock_guard lk(s->mu);
        // The position is used as given, without clamping, and the event carries the same numbers.
        s->screen.x = x;
        s->screen.y = y;
        for (auto &d : s->displays) d.refresh = d.refresh || d.shown;
    }
    s->notify();
    s->postEvent(ojson{{"name", "cursor_position"}, {"x", std::to_string(x)}, {"y", std::to_string(y)}});
    return true;
}

// Takes an array of [x, y, width, height] or null. "[[0,0,10,10]]" makes the next frame claim this
// one rectangle whatever really changed, null makes it claim none. The text is checked to the end
// before the session is touched, so a bad entry changes nothing.
bool announceFrameChanges(const std::string &sid, int display, const std::string &rectsJson) {
    auto s = findSession(sid);
    if (!s) return false;
    const nlohmann::json parsed = parseBoundedJson(rectsJson);
    std::optional<std::vector<int32_t>> rects;
    if (parsed.is_array()) {
        rects.emplace();
        for (const auto &r : parsed) {
            if (!r.is_array() || r.size() != 4) return false;
            for (const auto &v : r) {
                if (!v.is_number_integer()) return false;
                // Read as 64 bits first, so that a number too large for the 32-bit list is refused
                // and not cut.
                const auto n = v.get<int64_t>();
                if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return false;
                rects->push_back(int32_t(n));
            }
        }
    } else if (!parsed.is_null()) {
        return false;
    }
    {
        std::lock_guard lk(s->mu);
        if (display < 0 || size_t(display) >= s->displays.size()) return false;
        // Storing even an empty value marks the change as set, which is how null differs from
        // having asked for nothing.
        s->displays[size_t(display)].announcedChanges = std::move(rects);
        s->displays[size_t(display)].refresh = true;
    }
    s->notify();
    return true;
}

bool simulatePeerDisconnect(const std::string &sid) {
    auto s = findSession(sid);
    if (!s) return false;
    {
        std::lock_guard lk(s->mu);
        // Only leaves a request: stream carries it out and posts the box. True therefore means
        // that the session exists, not that the connection has ended.
        s->dropRequested = true;
    }
    s->notify();
    return true;
}

bool simulatePeerDrop(const std::string &sid, const std::string &boxJson) {
    const nlohmann::json box = parseBoundedJson(boxJson);
    if (box.is_discarded() || !box.is_object()) return false;
    auto s = findSession(sid);
    if (!s) return false;
    {
        std::lock_guard lk(s->mu);
        // Box and request are set under one lock, so stream cannot see the request without the
        // wording that belongs to it.
        s->dropBox = box;
        s->dropRequested = true;
    }
    s->notify();
    return true;
}

bool injectSessionEvent(const std::string &sid, const std::string &eventJson) {
    auto s = findSession(sid);
    if (!s) return false;
    const nlohmann::json parsed = parseBoundedJson(eventJson);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string())
        return false;
    // The parsed value is of the type that sorts its keys. Writing and reading it once more turns
    // it into the ordered type postEvent takes.
    s->postEvent(ojson::parse(parsed.dump()));
    return true;
}

std::optional<std::string> sessionLinkState(const std::string &sid) {
    auto s = findSession(sid);
    if (!s) return std::nullopt;
    // The order of the tests matters: a running connection comes first, then a waiting login box,
    // then a lost connection. What is left is an attempt in progress, or a session that has not
    // started one.
    std::lock_guard lk(s->mu);
    if (s->closed) return std::nullopt;
    if (s->connected) return std::string("connected");
    if (s->awaitingLogin) return std::string("authenticating");
    if (s->dropped) return std::string("disconnected");
    return std::string("connecting");
}

bool setSessionNextPassword(const std::string &sid, const std::string &password) {
    auto s = findSession(sid);
    if (!s) return false;
    std::lock_guard lk(s->mu);
    s->password = password;
    // Treated like a password from a token, so a peer set to refuse the first password lets it
    // pass. The running connection is not disturbed; connect uses the password at the next
    // attempt.
    s->passwordFromToken = true;
    s->passwordAccepted = false; // the next attempt logs in afresh
    return true;
}

bool closeSessionById(const std::string &sid) {
    std::shared_ptr<Session> s;
    {
        // Removed from the table first, so a second close returns false and does not end things
        // twice.
        std::lock_guard lk(gTableMu);
        auto it = gTable.find(sid);
        if (it == gTable.end()) return false;
        s = it->second;
        gTable.erase(it);
    }
    int64_t portWithoutWorker = 0;
    {
        std::lock_guard lk(s->mu);
        s->closed = true;
        // A session without a worker has nobody to send the closing message, so its port is taken
        // here. Otherwise run does it, and the exchange under the lock makes sure that one side
        // does.
        if (!s->workerRunning) portWithoutWorker = std::exchange(s->port, 0);
    }
    s->notify();
    // Terminals, forwarded ports and transfers are ended with no lock held. The local pointer
    // keeps the session alive to the end, although the table has let go of it.
    sessionTerminalsClosed(s->sid, s->peerId);
    portForwardSessionEnded(s->sid);
    closeFileTransfer(s->sid);
    if (portWithoutWorker) {
        postItem(portWithoutWorker, WireList{int32_t(0), std::string("close")});
        postEnd(portWithoutWorker);
    }
    return true;
}

std::string simScreenJson(const std::string &sid) {
    auto s = findSession(sid);
    if (!s) return "null";
    std::lock_guard lk(s->mu);
    ojson buttons = ojson::array();
    // In the order of the bits that buttonBit gives out: a mask of 5 reads as "left" and "wheel".
    static const char *names[] = {"left", "right", "wheel", "back", "forward"};
    for (int i = 0; i < 5; ++i)
        if (s->screen.buttons & (1u << i)) buttons.push_back(names[i]);
    ojson shown = ojson::array(), frames = ojson::array();
    // frames has an entry for every display in the list, while shown_displays holds just the
    // indexes of the shown ones.
    for (size_t i = 0; i < s->displays.size(); ++i) {
        if (s->displays[i].shown) shown.push_back(int(i));
        frames.push_back(s->displays[i].frames);
    }
    return ojson{{"x", s->screen.x},
                 {"y", s->screen.y},
                 {"buttons", buttons},
                 {"relative_mouse_mode", s->screen.relativeMode},
                 {"keys", s->screen.keys},
                 {"connected", s->connected},
                 {"shown_displays", shown},
                 {"frames", frames},
                 {"fps", s->fps},
                 {"print_responses", s->screen.printResponses},
                 {"screenshot_actions", s->screen.screenshotActions}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- operations ------------------------------------------------------------------

namespace {

// The first flag that is set decides, so a call with both isFileTransfer and isTerminal is a file
// transfer. No flag means a remote desktop.
ConnKind kindOf(const Args &args) {
    if (args.flag("isFileTransfer")) return ConnKind::FileTransfer;
    if (args.flag("isViewCamera")) return ConnKind::ViewCamera;
    if (args.flag("isTerminal")) return ConnKind::Terminal;
    if (args.flag("isRdp")) return ConnKind::Rdp;
    if (args.flag("isPortForward")) return ConnKind::PortForward;
    return ConnKind::Desktop;
}

// Returns empty text on success and a message for the user otherwise. The password comes from a
// grant, from the call or from the remembered ones, in that order, and a connection token can
// replace it. Nothing connects yet: the worker starts when openStream brings a port.
WireValue addSession(const Args &args) {
    const std::string sid = args.sessionId();
    const std::string peerId = args.text("id");
    if (sid.empty()) return std::string("Invalid session id");
    if (peerId.empty()) return std::string("Empty peer id");
    std::string password = args.text("password");
    bool fromToken = false;
    std::optional<MemberGrant> memberGrant;
    if (password.rfind(kLaunchPrefix, 0) == 0) {
        // A grant that cannot be taken ends the call before a session is made.
        memberGrant = takeMemberLaunchGrant(password, peerId);
        if (!memberGrant) return kLaunchExpired;
        password = memberGrant->password;
        fromToken = true;
    }
    // A remembered password is a fallback and does not replace one that was given.
    if (password.empty()) {
        if (auto remembered = rememberedPeerPassword(peerId)) password = *remembered;
    }
    if (auto token = args.optText("connToken"); token && !token->empty()) {
        // A token of a running connection to the same peer stands for its login.
        std::vector<std::shared_ptr<Session>> others;
        {
            // The sessions are copied out first, so the table is not locked while their own
            // mutexes are taken one after the other.
            std::lock_guard lk(gTableMu);
            for (const auto &[id, other] : gTable) others.push_back(other);
        }
        for (const auto &other : others) {
            std::lock_guard olk(other->mu);
            if (!other->connToken.empty() && other->connToken == *token && other->peerId == peerId &&
                other->passwordAccepted) {
                // With fromToken set and the password empty, the new session starts with
                // passwordAccepted further down, and connect skips the password step.
                fromToken = true;
                password.clear();
                break;
            }
        }
    }
    auto s = std::make_shared<Session>();
    s->sid = sid;
    s->peerId = peerId;
    s->kind = kindOf(args);
    s->password = password;
    s->passwordFromToken = fromToken;
    s->memberSession = memberGrant.has_value();
    s->connSessionId = ++gConnSessionCounter;
    s->connToken = randomHex(32);
    s->forceRelay = args.flag("forceRelay");
    s->terminalAdmin = s->kind == ConnKind::Terminal && coreEnv("IS_TERMINAL_ADMIN") == "Y";
    if (fromToken && password.empty()) s->passwordAccepted = true;
    // A session that already runs under this id is kept as it is.
    if (auto existing = findSession(sid)) {
        std::lock_guard olk(existing->mu);
        // A running session wins: the new object is thrown away and the call still reports
        // success. An entry whose worker has not started is replaced below.
        if (existing->workerRunning) return std::string();
    }
    {
        std::lock_guard lk(gTableMu);
        gTable[sid] = s;
    }
    // Registered after the session is in the table, so whoever looks it up by this id finds it.
    if (memberGrant) addMemberSession(sid, *memberGrant);
    return std::string();
}

// A tab moved to another window keeps its session. A new session id joins
// the running connection to the peer as one more of its UI sessions (a
// display opened in a window of its own): the peer's login counts for it.
WireValue addExistedSession(const Args &args) {
    const std::string peerId = args.text("id");
    // A known id is the moved tab. Nothing is changed for it; the call only confirms that the peer
    // is the same.
    if (auto s = sessionOf(args))
        return s->peerId == peerId ? std::string() : std::string("The session does not exist");
    const std::string sid = args.sessionId();
    if (sid.empty()) return std::string("Invalid session id");
    const ConnKind kind = args.flag("isViewCamera") ? ConnKind::ViewCamera : ConnKind::Desktop;
    std::shared_ptr<Session> running;
    {
        std::lock_guard lk(gTableMu);
        for (const auto &[id, other] : gTable)
            if (other->peerId == peerId && other->kind == kind) {
                // Locked inside the table lock, which fixes the order of the two mutexes. A
                // session that is connecting or closed cannot be joined and is passed over.
                std::lock_guard olk(other->mu);
                if (other->connected && !other->closed) {
                    running = other;
                    break;
                }
            }
    }
    if (!running) return std::string("The session does not exist");
    auto s = std::make_shared<Session>();
    s->sid = sid;
    s->peerId = peerId;
    s->kind = kind;
    {
        std::lock_guard olk(running->mu);
        // The state of the login is copied, so connect passes its stages without asking again.
        // Displays, stream and worker are not shared: the new session has its own.
        s->password = running->password;
        s->passwordFromToken = true;
        s->passwordAccepted = running->passwordAccepted;
        s->twoFaAccepted = running->twoFaAccepted;
        s->osAccountAccepted = running->osAccountAccepted;
        s->accepted = running->accepted;
        s->windowsSessionChosen = running->windowsSessionChosen;
        s->selectedWindowsSession = running->selectedWindowsSession;
        s->memberSession = running->memberSession;
        s->connectingShown = true;
        s->connToken = running->connToken;
    }
    // A number of its own, although the connection token is the one of the session it joined.
    s->connSessionId = ++gConnSessionCounter;
    std::lock_guard lk(gTableMu);
    gTable[sid] = s;
    return std::string();
}

void openStream(int64_t port, const Args &args, bool withDisplays) {
    auto s = sessionOf(args);
    if (!s) {
        // A stream for a session that was never added: add it as a plain
        // remote-desktop session, which then asks for the password.
        s = std::make_shared<Session>();
        s->sid = args.sessionId();
        s->peerId = args.text("id");
        s->connSessionId = ++gConnSessionCounter;
        s->connToken = randomHex(32);
        std::lock_guard lk(gTableMu);
        gTable[s->sid] = s;
    }
    if (withDisplays) {
        // In a session with displays the named ones are shown in addition to those already
        // visible. Before the first connection the list is empty, and the request waits for
        // connect to apply it.
        std::lock_guard lk(s->mu);
        s->requestedDisplays.assign(args.ints("displays").begin(), args.ints("displays").end());
        for (int i : s->requestedDisplays)
            if (i >= 0 && size_t(i) < s->displays.size()) s->displays[size_t(i)].shown = true;
    }
    // Last, so a worker that starts here already sees the requested displays.
    startSessionWorker(s, port);
}

WireValue closeSession(const Args &args) {
    closeSessionById(args.sessionId());
    return nullptr;
}

// The counterpart of onSession with an answer: fallback is returned for an unknown session,
// otherwise what fn gives. fn runs without the session's lock and takes it where needed.
template <typename F> WireValue withSession(const Args &args, WireValue fallback, F fn) {
    auto s = sessionOf(args);
    if (!s) return fallback;
    return fn(*s);
}

void switchDisplays(Session &s, const std::vector<int32_t> &list) {
    // Events are collected under the lock and posted after it, because postEvent locks the same
    // mutex.
    std::vector<ojson> events;
    {
        std::lock_guard lk(s.mu);
        std::vector<bool> want(s.displays.size(), false);
        for (int i : list)
            if (i >= 0 && size_t(i) < s.displays.size() && s.displays[size_t(i)].present) want[size_t(i)] = true;
        // If the whole list is invalid the call is ignored; hiding everything would leave the app
        // without a picture.
        if (std::none_of(want.begin(), want.end(), [](bool b) { return b; })) return; // nothing valid: keep the picture
        for (size_t i = 0; i < s.displays.size(); ++i) {
            auto &d = s.displays[i];
            // The list replaces the selection: with three displays and a list of 1, displays 0 and
            // 2 are hidden.
            d.shown = want[i];
            d.refresh = want[i];
        }
        std::optional<SimPeer> peer = peerOf(s);
        const std::string res = peer ? resolutionsText(*peer) : "{\"resolutions\":[]}";
        // One event for each valid entry, in the order of the list and not of the indexes.
        for (int i : list) {
            if (i < 0 || size_t(i) >= s.displays.size() || !s.displays[size_t(i)].present) continue;
            const auto &d = s.displays[size_t(i)];
            events.push_back(ojson{{"name", "switch_display"},
                                   {"display", std::to_string(i)},
                                   {"x", std::to_string(d.geometry.x)},
                                   {"y", std::to_string(d.geometry.y)},
                                   {"width", std::to_string(d.geometry.width)},
                                   {"height", std::to_string(d.geometry.height)},
                                   {"cursor_embedded", "0"},
                                   {"original_width", std::to_string(d.originalWidth)},
                                   {"original_height", std::to_string(d.originalHeight)},
                                   {"resolutions", res}});
        }
    }
    for (const auto &e : events) s.postEvent(e);
    s.notify();
}

// Writes the last screenshot as a PNG to a path the user chose in a save dialog.
std::string saveScreenshot(Session &s, const std::string &path) {
    // Returns empty text on success, else the message to show. The picture is encoded under the
    // lock, but the file is written without it, so a slow disk does not hold up the worker.
    std::vector<uint8_t> png;
    {
        std::lock_guard lk(s.mu);
        if (s.screenshot.empty()) return "No screenshot has been taken";
        png = encodePng(s.screenshot.data(), s.screenshotWidth, s.screenshotHeight);
    }
    if (path.empty()) return "No file name given";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("Failed to save the screenshot: ") + std::strerror(errno);
    size_t done = 0;
    // write may take less than it was given, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (done < png.size()) {
        ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string err = std::string("Failed to save the screenshot: ") + std::strerror(errno);
            ::close(fd);
            return err;
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at close, so success is not claimed before it.
    if (::close(fd) != 0) return std::string("Failed to save the screenshot: ") + std::strerror(errno);
    return std::string();
}

} // namespace

namespace {
// A lock of its own: the current session is independent of the table, and the id is stored without
// a check that it exists.
std::mutex gCurrentSessionMu;
std::string gCurrentSession; // the session the user works in, for the core's own notices
} // namespace

void registerSessionOperations() {
    // ---- life cycle and login
    registerHandler("session_add_sync", addSession);
    registerHandler("session_add_existed_sync", addExistedSession);
    // Sessions per peer and connection kind (the asking session included).
    registerHandler("peer_get_sessions_count", [](const Args &args) -> WireValue {
        const int64_t kind = args.integer("connType");
        // The number is tested before the cast, so that no value outside the enumeration is
        // compared with the sessions' kinds.
        if (kind < 0 || kind > int64_t(ConnKind::ViewCamera)) return int64_t(0);
        return int64_t(sessionCountFor(args.text("id"), ConnKind(kind)));
    });
    // One window per session here, so closing its tab always ends the connection.
    registerHandler("will_session_close_close_session",
                    [](const Args &args) -> WireValue { return bool(sessionOf(args)); });
    registerHandler("set_cur_session_id", [](const Args &args) -> WireValue {
        std::lock_guard lk(gCurrentSessionMu);
        gCurrentSession = args.sessionId();
        return nullptr;
    });
    registerStreamHandler("session_start", [](int64_t port, const Args &args) { openStream(port, args, false); });
    registerStreamHandler("session_start_with_displays",
                          [](int64_t port, const Args &args) { openStream(port, args, true); });
    registerHandler("session_close", closeSession);
    registerHandler("session_reconnect", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                // The change of generation ends the waits and the stream of the old attempt, and
                // run begins a new round. Old drop and restart requests are cleared along with it,
                // since they would end the new connection as soon as it is up.
                ++s.generation;
                s.connSessionId = ++gConnSessionCounter;
                s.connected = false;
                s.dropRequested = false;
                s.restartRequested = false;
                s.forceRelay = args.flag("forceRelay");
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_login", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                s.loginPassword = args.text("password");
                s.loginOsUsername = args.text("osUsername");
                s.loginOsPassword = args.text("osPassword");
                s.remember = args.flag("remember");
                // Raised together with the other fields under one lock, so connect cannot wake up
                // to half an answer.
                s.loginArrived = true;
            }
            // The login goes on when the choice cannot be saved; the store
            // reports that itself.
            (void)setPeerOption(s.peerId, "remember", args.flag("remember") ? "Y" : "N");
            // A password saved earlier is removed as soon as the user declines. Saving the new one
            // is left to connect, which does so once the peer has accepted it.
            if (!args.flag("remember")) forgetPeerPassword(s.peerId);
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_get_remember", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [](Session &s) -> WireValue {
            std::string v = peerOption(s.peerId, "remember");
            // Null means that the user has not been asked yet, which is not the same as a stored
            // no.
            if (v.empty()) return nullptr;
            return v == "Y";
        });
    });
    registerHandler("session_send2fa", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                // Only put down here; connect compares it and asks again when it is wrong.
                s.twoFaCode = args.text("code");
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_get_enable_trusted_devices", [](const Args &args) -> WireValue {
        return withSession(args, false, [](Session &s) -> WireValue {
            std::optional<SimPeer> peer = peerOf(s);
            return peer && peer->trustedDevices;
        });
    });
    registerHandler("session_send_selected_session_id", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                s.selectedWindowsSession = args.text("sid");
            }
            s.notify();
            return nullptr;
        });
    });
    // Elevation: asking the remote user is refused (nobody sits at the
    // simulated peer); an administrator account is checked.
    registerHandler("session_elevate_direct", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [](Session &s) -> WireValue {
            s.postEvent(msgbox("elevation-error", "Elevation Error", "No permission"));
            return nullptr;
        });
    });
    registerHandler("session_elevate_with_logon", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::optional<SimPeer> peer = peerOf(s);
            // Fails for a peer without a consent prompt or without an administrator name, so empty
            // input cannot match an empty setting.
            const bool ok = peer && peer->uac && !peer->adminUser.empty() && args.text("username") == peer->adminUser &&
                            args.text("password") == peer->adminPassword;
            if (!ok) {
                s.postEvent(msgbox("elevation-error", "Elevation Error", "Wrong user name or password"));
                return nullptr;
            }
            {
                std::lock_guard lk(s.mu);
                // Kept for the rest of the session: stream does not show the consent box again
                // after a reconnect.
                s.elevated = true;
            }
            s.postEvent(ojson{{"name", "cancel_msgbox"}, {"tag", "wait-uac"}});
            return nullptr;
        });
    });
    registerHandler("session_get_platform", [](const Args &args) -> WireValue {
        if (!args.flag("isRemote")) return std::string("Linux");
        return withSession(args, std::string(), [](Session &s) -> WireValue {
            std::optional<SimPeer> peer = peerOf(s);
            return peer ? peer->platform : std::string();
        });
    });
    registerHandler("session_get_conn_token", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            // addSession accepts the token in place of a login, so it is not given out before this
            // session has passed its own.
            if (!s.passwordAccepted && !s.connected) return nullptr;
            return s.connToken;
        });
    });
    registerHandler("session_get_conn_session_id", [](const Args &args) -> WireValue {
        return withSession(args, std::string(), [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            return std::to_string(s.connSessionId);
        });
    });
    registerHandler("session_request_new_display_init_msgs", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::vector<int32_t> shown;
            {
                std::lock_guard lk(s.mu);
                for (size_t i = 0; i < s.displays.size(); ++i)
                    if (s.displays[i].shown) shown.push_back(int32_t(i));
            }
            int32_t d = int32_t(args.integer("display"));
            // If the display is among the shown ones, all of them are announced again. Otherwise
            // it becomes the only one: with 0 and 2 shown, asking for 2 repeats both, and asking
            // for 1 leaves 1 alone.
            if (std::find(shown.begin(), shown.end(), d) == shown.end()) shown = {d};
            switchDisplays(s, shown);
            return nullptr;
        });
    });

    // ---- control
    registerHandler("session_restart_remote_device", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                // Without a connection there is nothing to restart. A request left standing would
                // end the next connection right after it comes up.
                if (s.connected) s.restartRequested = true;
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_lock_screen", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            s.screen.addKeys("<LOCK>");
            return nullptr;
        });
    });
    registerHandler("session_ctrl_alt_del", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            s.screen.addKeys("<CTRL+ALT+DEL>");
            return nullptr;
        });
    });
    registerHandler("session_get_audit_guid", [](const Args &args) -> WireValue {
        return withSession(args, std::string(), [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            return s.auditGuid;
        });
    });
    registerHandler("session_set_audit_guid", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            s.auditGuid = args.text("guid");
            return nullptr;
        });
    });
    registerHandler("session_get_last_audit_note", [](const Args &args) -> WireValue {
        return withSession(args, std::string(), [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            return s.lastNote;
        });
    });
    registerHandler("session_get_audit_server_sync", [](const Args &args) -> WireValue {
        // Every session is audited by the one configured server; the kind
        // names the record ("conn", "file", ...).
        return withSession(args, std::string(), [&](Session &) -> WireValue {
            const std::string server = coreConfig().auditServer;
            // With the type "conn" the address ends in "/api/audit/conn". No configured server
            // gives empty text.
            return server.empty() ? std::string() : server + "/api/audit/" + args.text("typ");
        });
    });
    registerHandler("session_printer_response", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            // Kept in order of arrival and given out by simScreenJson under print_responses.
            s.screen.printResponses.push_back(
                ojson{{"id", args.integer("id")}, {"path", args.text("path")}, {"printer", args.text("printerName")}});
            return nullptr;
        });
    });
    registerHandler("session_send_chat", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                // Tested in a block of its own, so the lock is gone when postEvent needs it.
                if (!s.connected) return nullptr;
            }
            const std::string text = args.text("text");
            if (text.empty()) return nullptr;
            const auto peer = peerOf(s);
            // The peer answers with its fixed reply if it has one and otherwise repeats the text.
            const std::string reply = peer && !peer->chatReply.empty() ? peer->chatReply : text;
            s.postEvent(ojson{{"name", "chat_client_mode"}, {"text", reply}});
            return nullptr;
        });
    });
    registerHandler("session_send_note", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            s.lastNote = args.text("note");
            return nullptr;
        });
    });

    // ---- frames and displays
    registerHandler("session_get_rgba_size", [](const Args &args) -> WireValue {
        return withSession(args, int64_t(0), [&](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            // A negative number becomes a very large one in the cast, so the one comparison below
            // refuses it too. The size is 0 unless a frame is out, in step with
            // sessionFramePixels.
            size_t d = size_t(args.integer("display"));
            if (d >= s.displays.size() || !s.displays[d].pending) return int64_t(0);
            return int64_t(s.displays[d].picture->canvas.byteSize());
        });
    });
    registerHandler("session_next_rgba", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                size_t d = size_t(args.integer("display"));
                // Gives the canvas back to the worker, which may draw into it at once. The app
                // must have finished with the pixels before it makes this call.
                if (d < s.displays.size()) s.displays[d].pending = false;
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_register_pixelbuffer_texture", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            const int64_t display = args.integer("display");
            const auto ptr = uintptr_t(args.integer("ptr"));
            // Checked against a fixed limit and not the display list, because a sink may be
            // registered before the displays are known; connect matches the two later.
            if (display < 0 || display >= 64) return nullptr;
            {
                std::lock_guard lk(s.mu);
                if (s.closed) return nullptr; // a closed session draws nowhere
            }
            {
                // Waits for a frame being drawn into the old sink: after this
                // the core no longer touches it.
                std::lock_guard sl(s.sinkMu);
                // A zero address removes the sink.
                if (ptr) s.sinks[size_t(display)] = ptr;
                else s.sinks.erase(size_t(display));
            }
            {
                std::lock_guard lk(s.mu);
                if (size_t(display) < s.displays.size()) {
                    auto &d = s.displays[size_t(display)];
                    d.sinkRegistered = ptr != 0;
                    d.textureAnnounced = false;
                    // A new sink of a shown display is empty, so a frame is asked for without
                    // waiting for the next due time. Removing a sink asks for nothing.
                    d.refresh = d.refresh || (ptr != 0 && d.shown);
                }
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_register_gpu_texture", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            // The value is kept as it is and not used for drawing here.
            if (!s.closed) s.gpuTextures = args.integer("ptr");
            return nullptr;
        });
    });
    registerHandler("session_get_cursor_shape", [](const Args &args) -> WireValue {
        // The simulated peer has one cursor, with the id that postCursor announces. An unknown
        // session still gets the picture, with its hot spot at 0, 0.
        if (args.text("id") != "1") return nullptr;
        int32_t hx = 0, hy = 0;
        if (auto s = sessionOf(args))
            if (auto peer = findSimPeer(s->peerId)) hx = int32_t(peer->cursorHotX), hy = int32_t(peer->cursorHotY);
        return WireList{hx, hy, int32_t(32), int32_t(32), cursorPixels()};
    });
    registerHandler("session_refresh", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                size_t d = size_t(args.integer("display"));
                // refresh alone would send the rectangles that changed; wholeNext makes the next
                // frame cover everything.
                if (d < s.displays.size()) s.displays[d].refresh = s.displays[d].wholeNext = true;
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_switch_display", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            switchDisplays(s, args.ints("value"));
            return nullptr;
        });
    });
    registerHandler("session_set_size", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                size_t d = size_t(args.integer("display"));
                if (d < s.displays.size() && args.integer("width") > 0 && args.integer("height") > 0) {
                    // Opens the way for frame items, as readyForFrame demands. The size itself is
                    // not stored: it only has to be positive.
                    s.displays[d].sized = true;
                    s.displays[d].refresh = true;
                }
            }
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_change_resolution", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            const int d = int(args.integer("display"));
            const int w = int(args.integer("width")), h = int(args.integer("height"));
            // The limit on both sides bounds the memory a canvas can ask for.
            if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
            {
                std::lock_guard lk(s.mu);
                if (d < 0 || size_t(d) >= s.displays.size() || !s.displays[size_t(d)].present) return nullptr;
                // The original size stays untouched, and by the difference applyDisplays
                // recognises the app's choice at a reconnect.
                s.displays[size_t(d)].geometry.width = w;
                s.displays[size_t(d)].geometry.height = h;
                // A hidden display keeps its new size quietly; the app learns of it when it
                // switches there.
                if (!s.displays[size_t(d)].shown) return nullptr;
            }
            // Tell the app the display's new geometry, as a switch to it does.
            std::vector<int32_t> shown;
            {
                std::lock_guard lk(s.mu);
                for (size_t i = 0; i < s.displays.size(); ++i)
                    if (s.displays[i].shown) shown.push_back(int32_t(i));
            }
            // Called with every shown display and not just the changed one, which would hide the
            // others.
            switchDisplays(s, shown);
            return nullptr;
        });
    });
    registerHandler("session_toggle_virtual_display", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            std::optional<SimPeer> peer = peerOf(s);
            if (!peer) return nullptr;
            const std::string impl = iddImpl(*peer);
            if (impl != kVelmoraIdd && impl != kAmyuniIdd) return nullptr;
            constexpr int kMaxVirtual = 4;
            const int index = int(args.integer("index"));
            const bool on = args.flag("on");
            {
                std::lock_guard lk(s.mu);
                // Finds a plugged-in display by its virtual number, which is independent of its
                // place in the list.
                auto plugged = [&](int n) {
                    return std::find_if(s.displays.begin(), s.displays.end(),
                                        [n](const SimDisplayState &d) { return d.present && d.virtualNumber == n; });
                };
                int count = 0;
                // Adds the truth value of the condition, 1 for each virtual display that is
                // present.
                for (const auto &d : s.displays) count += d.present && d.virtualNumber > 0;
                auto plugIn = [&](int n) {
                    SimDisplayState d;
                    int right = 0;
                    // The new display goes to the right of the whole desktop: beside one of 1920
                    // pixels at x = 0 it starts at 1920, so displays do not overlap.
                    for (const auto &o : s.displays)
                        if (o.present) right = std::max(right, o.geometry.x + o.geometry.width);
                    d.geometry = {right, 0, 1280, 720, 1};
                    d.virtualNumber = n; // a virtual display has no original size: 0 x 0
                    s.displays.push_back(std::move(d));
                };
                auto unplug = [&](std::vector<SimDisplayState>::iterator it) {
                    // erase must not be given end(), which is what the search returns for a number
                    // that is not plugged in.
                    if (it != s.displays.end()) s.displays.erase(it);
                };
                // Unplugging -1 removes all virtual displays at once, with either implementation.
                if (!on && index == -1) {
                    s.displays.erase(std::remove_if(s.displays.begin(), s.displays.end(),
                                                    [](const SimDisplayState &d) { return d.virtualNumber > 0; }),
                                     s.displays.end());
                } else if (impl == kVelmoraIdd) {
                    // Numbers run from 1 to 4, since 0 marks a real display. Plugging in a number
                    // twice, or removing one that is not there, changes nothing.
                    if (index < 1 || index > kMaxVirtual) return nullptr;
                    if (on && plugged(index) == s.displays.end()) plugIn(index);
                    if (!on) unplug(plugged(index));
                } else if (on && count < kMaxVirtual) {
                    // This implementation ignores the index and only counts: a third display gets
                    // number 3, and removing takes away the highest.
                    plugIn(count + 1);
                } else if (!on && count > 0) {
                    unplug(plugged(count));
                }
                // The picture stays on a display that is still there.
                if (std::none_of(s.displays.begin(), s.displays.end(),
                                 [](const SimDisplayState &d) { return d.present && d.shown; }) &&
                    !s.displays.empty())
                    s.displays[0].shown = s.displays[0].refresh = true;
            }
            // Done after the block, because it takes the lock itself. The app learns of the
            // changed display list from the peer info that goes out again.
            s.repostPeerInfo(*peer);
            s.notify();
            return nullptr;
        });
    });
    registerHandler("session_change_prefer_codec", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            const std::string pref = peerOption(s.peerId, "codec-preference");
            static const std::map<std::string, std::string> kFormats = {
                {"vp8", "VP8"}, {"vp9", "VP9"}, {"av1", "AV1"}, {"h264", "H264"}, {"h265", "H265"}};
            auto it = kFormats.find(pref);
            std::lock_guard lk(s.mu);
            // Changes the codec name in the quality report and nothing about how frames are made.
            // An unset or unknown preference reads as VP9.
            s.codecFormat = it != kFormats.end() ? it->second : std::string("VP9");
            return nullptr;
        });
    });
    registerHandler("session_toggle_privacy_mode", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            // Off is stored as empty text here; toggleState reads it as off just like "N".
            setPeerOption(s.peerId, "privacy-mode", args.flag("on") ? "Y" : "").orFail();
            if (args.flag("on")) setPeerOption(s.peerId, "privacy-mode-impl-key", args.text("implKey")).orFail();
            s.postEvent(ojson{{"name", "update_privacy_mode"}});
            return nullptr;
        });
    });
    registerHandler("session_record_screen", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            {
                std::lock_guard lk(s.mu);
                s.recording = args.flag("start");
            }
            s.postEvent(ojson{{"name", "record_status"}, {"start", args.flag("start") ? "true" : "false"}});
            return nullptr;
        });
    });
    registerHandler("session_get_is_recording", [](const Args &args) -> WireValue {
        return withSession(args, false, [](Session &s) -> WireValue {
            std::lock_guard lk(s.mu);
            return s.recording;
        });
    });
    registerHandler("session_take_screenshot", [](const Args &args) -> WireValue {
        return withSession(args, nullptr, [&](Session &s) -> WireValue {
            bool queued = false;
            {
                std::lock_guard lk(s.mu);
                if (s.connected) {
                    // The worker takes the picture and answers with a "screenshot" event. A second
                    // request before it has looked replaces the first.
                    s.screenshotDisplay = int(args.integer("display"));
                    queued = true;
                }
            }
            if (queued) s.notify();
            else s.postEvent(ojson{{"name", "screenshot"}, {"msg", "The session is not connected"}});
            return nullptr;
        });
    });
    registerHandler("session_handle_screenshot", [](const Args &args) -> WireValue {
        return withSession(args, std::string("The session does not exist"), [&](Session &s) -> WireValue {
            const std::string action = args.text("action");
            // The action "0:/tmp/a.png" saves to the path after the colon. It returns before the
            // lock below, which saveScreenshot takes itself, and is not added to the recorded
            // actions.
            if (action.rfind("0:", 0) == 0) return saveScreenshot(s, action.substr(2));
            std::lock_guard lk(s.mu);
            s.screen.screenshotActions.push_back(action);
            if (action == "2") {
                // clear alone would keep the memory of a full picture; shrink_to_fit asks for its
                // release. A later save then reports that there is no screenshot.
                s.screenshot.clear();
                s.screenshot.shrink_to_fit();
            }
            return std::string();
        });
    });
}

} // namespace velmora::core
