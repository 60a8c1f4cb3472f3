// The core's sessions: one entry per session id, each with a simulated peer
// that runs the connect sequence, streams frames and takes input on a thread
// of its own.
#pragma once

#include "session_frames.h"
#include "sim_peers.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::core {

// Connection kinds, numbered as the app's connection types are.
enum class ConnKind { Desktop = 0, FileTransfer = 1, PortForward = 2, Rdp = 3, Terminal = 4, ViewCamera = 5 };

// A display's picture and what is drawn over it, apart from the display's
// state: the session's worker draws it outside the session's lock, while
// the app may plug displays in or out and so move or drop their states.
struct DisplayPicture {
    FrameCanvas canvas;
    FrameOverlay overlay; // reused by every frame
};

struct SimDisplayState {
    SimDisplayState() = default;
    SimDisplayState(SimDisplayState &&) = default;
    SimDisplayState &operator=(SimDisplayState &&) = default;
    // Each display has a picture of its own.
    SimDisplayState(const SimDisplayState &) = delete;
    SimDisplayState &operator=(const SimDisplayState &) = delete;

    SimDisplay geometry;
    int originalWidth = 0, originalHeight = 0;
    bool present = true;           // the peer still reports it
    int virtualNumber = 0;         // above 0: a virtual display the app plugged in
    bool shown = false;            // the app shows it
    bool sized = false;            // the app told its size: frames may start
    bool pending = false;          // a frame was announced and not yet released
    bool refresh = false;          // deliver a frame as soon as possible
    bool sinkRegistered = false;   // the app registered a pixel-buffer sink
    bool textureAnnounced = false; // the texture item went out since the sink came (or the connection)
    bool wholeNext = false;        // the app asked for a fresh full frame
    // A test's word on the next frame's changes in place of what was drawn:
    // [x, y, w, h, ...] as given, or none (the frame says nothing).
    std::optional<std::optional<std::vector<int32_t>>> announcedChanges;
    uint64_t frames = 0;
    uint64_t framesAtStatus = 0;
    std::chrono::steady_clock::time_point nextDue{};
    std::shared_ptr<DisplayPicture> picture = std::make_shared<DisplayPicture>();
};

// What the simulated remote screen has received from the app.
struct SimScreen {
    int x = 0, y = 0; // in the peer's desktop coordinates
    uint32_t buttons = 0;
    bool relativeMode = false;
    std::string keys;      // the last keys, newest last
    bool ctrlHeld = false; // a Control key is down (keys sent by their usage)
    std::chrono::steady_clock::time_point wheelDownAt{};
    // The answers to the peer's print jobs ({"id", "path", "printer"}) and
    // the screenshot actions other than saving ("1", "2"), oldest first.
    nlohmann::ordered_json printResponses = nlohmann::ordered_json::array();
    nlohmann::ordered_json screenshotActions = nlohmann::ordered_json::array();
    void addKeys(const std::string &text);
};

class Session : public std::enable_shared_from_this<Session> {
public:
    std::string sid, peerId;
    ConnKind kind = ConnKind::Desktop;

    std::mutex mu;
    std::condition_variable cv;

    // Everything below is guarded by mu.
    std::string password; // given when the session was added; never logged
    bool passwordFromToken = false;
    // Opened with a member launch token: the member's, not the manual road's,
    // so its peer joins neither the recent list nor the last remote id.
    bool memberSession = false;
    int64_t port = 0;
    bool workerRunning = false;
    bool closed = false;
    uint64_t generation = 0; // raised by every reconnect
    int64_t connSessionId = 0;
    bool connected = false;
    bool dropped = false;       // the last connection ended (not by a close)
    bool awaitingLogin = false; // a login box waits for its answer
    // Login prompts.
    bool loginArrived = false;
    std::string loginPassword;
    bool remember = false;
    std::optional<std::string> twoFaCode;
    bool passwordAccepted = false;
    bool twoFaAccepted = false;
    bool firstPasswordRefused = false;
    std::string loginOsUsername, loginOsPassword; // never logged
    bool osAccountAccepted = false;
    // Connection outcomes of the simulated peer.
    bool forceRelay = false;      // asked for at the add or the last reconnect
    bool connectingShown = false; // the "connecting" box goes out once per session
    bool accepted = false;        // the remote user accepted the connection
    std::optional<std::string> selectedWindowsSession;
    bool windowsSessionChosen = false;
    bool elevated = false;
    std::chrono::steady_clock::time_point awayUntil{};    // restarting: unreachable until then
    std::chrono::steady_clock::time_point offlineUntil{}; // dropped: offline until then
    // Peer-side events asked for by operations or test hooks.
    bool dropRequested = false;
    nlohmann::json dropBox = nlohmann::json::object(); // fields over the peer's drop box, for one drop
    bool restartRequested = false;
    int fps = 30;
    bool wholePictureMoves = false;
    std::vector<SimDisplayState> displays;
    std::vector<int> requestedDisplays; // sessionStartWithDisplays
    SimScreen screen;
    bool recording = false;
    int screenshotDisplay = -1; // a screenshot is asked for this display
    std::vector<uint8_t> screenshot;
    int screenshotWidth = 0, screenshotHeight = 0;
    std::string auditGuid, lastNote;
    int printJobs = 0; // print jobs the simulated peer sent
    std::string connToken;
    int64_t gpuTextures = 0;
    bool useTexture = false; // the local option "use-texture-render"
    size_t pointerMovesDone = 0;
    // Game mode: the acknowledged run, whether it was renewed yet, and the
    // automatic view's decisions still due (each posted at its time while
    // the run lasts).
    std::string gameRequest;
    bool automaticGameView = false;
    bool gameRenewed = false;
    std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::ordered_json>> gameDecisions;
    std::string codecFormat = "VP9"; // what the quality status reports

    // The displays' pixel-buffer sinks; held while a frame is drawn into
    // one, so that once a withdrawal returns no call is under way.
    std::mutex sinkMu;
    std::map<size_t, uintptr_t> sinks; // guarded by sinkMu
    bool terminalAdmin = false;        // an administrator terminal was asked for when it was added

    // Posts a session event (a JSON object with "name") to the stream, if open.
    void postEvent(const nlohmann::ordered_json &event);
    // The same for an event already written as JSON text.
    void postEventText(std::string text);
    void notify() { cv.notify_all(); }
    // The peer describes itself again (its displays changed).
    void repostPeerInfo(const SimPeer &peer);

private:
    friend void startSessionWorker(const std::shared_ptr<Session> &s, int64_t port);
    void run();
    enum class Outcome { Connected, Failed, Aborted };
    Outcome connect(std::unique_lock<std::mutex> &lk, uint64_t gen, const SimPeer &peer);
    // Runs the connection until it ends; answers why it ended ("" : a close
    // or a reconnect the app asked for).
    std::string stream(std::unique_lock<std::mutex> &lk, uint64_t gen, const SimPeer &peer);
    void postUnlocked(std::unique_lock<std::mutex> &lk, const nlohmann::ordered_json &event);
    bool waitFor(std::unique_lock<std::mutex> &lk, uint64_t gen, const std::function<bool()> &pred);
    void postPeerInfo(std::unique_lock<std::mutex> &lk, const SimPeer &peer);
    void postCursor(std::unique_lock<std::mutex> &lk, const SimPeer &peer);
    void produceFrames(std::unique_lock<std::mutex> &lk, uint64_t gen);
    // Frames go through the sinks (with texture items) instead of frame
    // items: while several displays are shown, or texture rendering is on.
    bool textureMode() const;
    bool readyForFrame(const SimDisplayState &d, bool viaTexture) const;
    void movePointerOnSchedule(std::unique_lock<std::mutex> &lk, const SimPeer &peer,
                               std::chrono::steady_clock::time_point connectedAt);
    void postDueGameDecisions(std::unique_lock<std::mutex> &lk);
};

std::shared_ptr<Session> findSession(const std::string &sid);

// The number of sessions in the table, and those to a peer of a kind.
size_t openSessionCount();
size_t sessionCountFor(const std::string &peerId, ConnKind kind);
// Closes every open session and waits for their workers.
void endSessions();

// The pixels of the display's unreleased frame, or null.
const uint8_t *sessionFramePixels(const char *sid, size_t display);

// Texture rendering switched for every open session (the local option
// "use-texture-render"): each is told with "use_texture_render".
void setTextureRenderForAll(bool on);

// Test hooks: the remote user moves the pointer; the peer drops the connection.
bool simulateRemotePointer(const std::string &sid, int x, int y);
// The next frame of the display is announced with these rectangles (a JSON
// list of [x, y, w, h], kept as given) or, for null, with none.
bool announceFrameChanges(const std::string &sid, int display, const std::string &rectsJson);
bool simulatePeerDisconnect(const std::string &sid);
// The peer drops with a box of its own: the fields of the JSON object
// ("type", "title", "text", "hasRetry") over the peer's drop box.
bool simulatePeerDrop(const std::string &sid, const std::string &boxJson);
// Posts a session event (a JSON object with "name") as the peer would.
bool injectSessionEvent(const std::string &sid, const std::string &eventJson);

// How the connection of an open session stands, for the member bridge:
// "connecting", "authenticating" (a login box waits), "connected" or
// "disconnected"; nullopt when no such session is open.
std::optional<std::string> sessionLinkState(const std::string &sid);
// The password the session's next connection attempt logs in with.
bool setSessionNextPassword(const std::string &sid, const std::string &password);
// Closes the session as session_close does; false when none is open.
bool closeSessionById(const std::string &sid);
std::string simScreenJson(const std::string &sid);

void registerSessionOperations();
void registerSessionInputOperations();
void registerSessionOptionOperations();

} // namespace velmora::core
