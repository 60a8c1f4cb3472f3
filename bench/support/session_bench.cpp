/*
 * Builds the process, core bindings, simulated peers and pages that session benchmarks run on.
 * SessionBenchProcess comes first, because it sets the environment and starts the core that the
 * bindings talk to. Peers are described to that core as JSON, and a SessionView then shows one
 * through an app instance. Waiting for tasks or pictures runs the event loop on the calling
 * thread.
 */
#include "session_bench.h"

#include "desktop/remote/remote_page.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "platform/async_util.h"
#include "shell/composed_app_instance.h"
#include "support/await_task.h"
#include "support/ratio_reporter.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QEventLoop>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmora::bench {

// Members are destroyed in reverse order, so the application goes before the temporary folders it
// may still use.
struct SessionBenchProcess::Parts {
    PrivateHome home;
    std::unique_ptr<QApplication> app;
};

SessionBenchProcess::SessionBenchProcess(int &argc, char **argv) {
    useOffscreenPlatform();
    // Making Parts constructs the private home, so its variables are set before the application
    // and the core start.
    parts_ = std::make_unique<Parts>();
    parts_->app = std::make_unique<QApplication>(argc, argv);
    velmora_core_main();
}

SessionBenchProcess::~SessionBenchProcess() = default;

namespace {

VelmoraImpl *gBareCore = nullptr;

} // namespace

int runWithBareCore(int &argc, char **argv, std::vector<std::pair<std::string, std::string>> ratios) {
    SessionBenchProcess process(argc, argv);
    ComposedAppInstance instance;
    VelmoraImpl core(instance);
    gBareCore = &core;
    RatioReporter reporter(std::move(ratios));
    const int code = runBenchmarks(argc, argv, &reporter);
    // The pointer is to a local, so it is cleared before core is destroyed; from here bareCore()
    // throws again.
    gBareCore = nullptr;
    return code;
}

VelmoraImpl &bareCore() {
    if (!gBareCore) throw std::logic_error("no bare core binding outside runWithBareCore");
    return *gBareCore;
}

// AllEvents returns when no event is waiting, so this polls instead of sleeping and sees the count
// reach zero even if no further event comes.
void drainDetachedTasks() {
    while (DetachedTaskCount::running() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

void setPeer(const nlohmann::json &peer) {
    // Nothing after a refused peer could be measured.
    if (!velmora_sim_set_peer(peer.dump().c_str())) throw std::runtime_error("the core refused a simulated peer");
}

} // namespace

void addSimulatedPeer(const std::string &id, int fps, int width, int height, int displays, bool wholePictureMoves) {
    nlohmann::json shown = nlohmann::json::array();
    // Three displays 1920 wide start at x = 0, 1920 and 3840.
    for (int i = 0; i < displays; ++i)
        shown.push_back({{"x", i * width}, {"y", 0}, {"width", width}, {"height", height}});
    nlohmann::json peer{{"id", id},           {"password", ""},      {"platform", "Windows"},
                        {"version", "1.4.6"}, {"hostname", "bench"}, {"username", "bench"},
                        {"fps", fps},         {"displays", shown}};
    if (displays > 1) peer["current_display"] = -1;
    if (wholePictureMoves) peer["motion"] = "full";
    setPeer(peer);
}

void addSimulatedFilePeer(const std::string &id, const std::string &sandbox) {
    setPeer({{"id", id}, {"password", ""}, {"platform", "Linux"}, {"username", "sim"}, {"sandbox", sandbox}});
}

int simulatedFrames(const QString &sessionId) {
    char *text = velmora_sim_session_screen(sessionId.toUtf8().constData());
    // The last argument turns parse exceptions off, so malformed text is still freed below and
    // then gives 0. Frame counts of 12 and 9 on two displays give 21.
    const auto j = nlohmann::json::parse(text ? text : "null", nullptr, false);
    velmora_sim_free(text);
    if (!j.is_object() || !j.contains("frames")) return 0;
    int n = 0;
    for (const auto &f : j["frames"])
        if (f.is_number()) n += f.get<int>();
    return n;
}

AppInstance &boundRemoteInstance() {
    // The first call makes and initialises the instance, running the event loop meanwhile; later
    // calls return the same one.
    static AppInstance *app = [] {
        auto *a = new ComposedAppInstance(); // lives to the end of the process
        a->desktopType = DesktopType::remote;
        await(a->platformFFI().init(QStringLiteral("remote")));
        return a;
    }();
    return *app;
}

AppInstance &boundMainInstance() {
    static AppInstance *app = [] {
        auto *a = new ComposedAppInstance(); // lives to the end of the process
        a->desktopType = DesktopType::main;
        await(a->platformFFI().init(QStringLiteral("main")));
        // Runs only once the platform binding's init has finished.
        await(initGlobalFFI(*a));
        return a;
    }();
    return *app;
}

SessionView::SessionView(AppInstance &app, const QString &peerId) : window_(std::make_unique<QWidget>()) {
    window_->resize(1280, 760);
    page_ = new RemotePage(app, {.id = peerId}, nullptr, window_.get());
    page_->setGeometry(window_->rect());
    window_->show();
    // Each changed signal counts as one picture. With page_ as context, the connection ends when
    // the page is destroyed.
    QObject::connect(page_->ffi().imageModel(), &ImageModel::changed, page_, [this] { ++shown_; });
}

SessionView::~SessionView() = default;

// The count runs from construction: to wait for 5 more pictures when shown() is 20, pass 25.
bool SessionView::waitForPictures(int n, int timeoutMs) {
    return pumpUntil([this, n] { return shown_ >= n; }, timeoutMs);
}

} // namespace velmora::bench
