// A main window and its fake sub windows in one test process: real widgets
// under the offscreen platform, fake timers, screens and host channel.
#pragma once

#include "support/operation_log.h"

#include "common/screens.h"
#include "common/window_position.h"
#include "common/window_timers.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/multi_window.h"
#include "platform/platform_channel.h"
#include "shell/composed_app_instance.h"
#include "support/fake_clock.h"
#include "support/test_support.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"
#include "velmora_sim.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <typeindex>

namespace velmora::testing {

// A sync record answering a text.
inline void scriptText(const char *coreName, const std::string &value) {
    // The reply is a two-element array with the value first, so the text "ab" is sent as
    // ["ab",true]. The dumped string is a temporary, and its pointer is valid only until this
    // statement ends.
    velmora_sim_script_reply(coreName, nlohmann::json::array({value, true}).dump().c_str());
}
// The same pair with a JSON boolean in front: false gives [false,true], not the quoted word
// "false".
inline void scriptBool(const char *coreName, bool value) {
    velmora_sim_script_reply(coreName, nlohmann::json::array({value, true}).dump().c_str());
}

// Time that moves only when the test says so: the window services' timers
// on the shared hand-driven clock.
class FakeTimers : public WindowTimers {
public:
    // Makes one clock and delegates, so that the base class and fake_ share it. With two clocks,
    // advance() would move time that the timers never see.
    FakeTimers() : FakeTimers(std::make_shared<FakeClock>()) {}
    // Runs every action due within ms, in time order, letting the event loop
    // turn after each.
    void advance(int ms) {
        // The clock moves first; the spin then gives work posted by the last due action a turn
        // before the test looks at the outcome.
        fake_->advance(ms);
        spin();
    }
    qint64 now() const { return fake_->nowMs(); }
    int pendingCount() const { return fake_->activeTimers(); }

private:
    // The base is initialised before fake_, so it copies the pointer while clock still holds it;
    // only then is clock moved away.
    explicit FakeTimers(std::shared_ptr<FakeClock> clock) : WindowTimers(clock), fake_(std::move(clock)) {}
    std::shared_ptr<FakeClock> fake_;
};

class FakeScreens : public ScreenList {
public:
    // Hands out a copy of the list. A test changes the screens by assigning to list, and no signal
    // is sent from here when it does.
    QList<ScreenInfo> screens() const override { return list; }
    QList<ScreenInfo> list;
};

class FakeHost : public HostChannel {
public:
    // Keeps only a reference, so the timers must outlive the host; WindowsTest declares them in
    // that order.
    explicit FakeHost(FakeTimers &timers) : timers_(timers) {}
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &argument) override {
        // Recorded before answering, so a call shows up in calls even when the scripted answer
        // throws.
        calls.push_back({method, argument, timers_.now()});
        // With no script the host answers an invalid QVariant. Nothing is awaited here, so the
        // task never suspends on the way.
        co_return answer ? answer(method) : QVariant();
    }
    struct Call {
        QString method;
        QVariant argument;
        // Milliseconds on the fake clock, which lets a test check how long after an advance() a
        // call was made.
        qint64 at;
    };
    std::vector<Call> calls;
    std::function<QVariant(const QString &)> answer;

private:
    FakeTimers &timers_;
};

// A registry of (type, tag) like the instance registry.
class FakeRegistry {
public:
    template <typename T> T *lookup(const QString &tag) {
        // The exact type is part of the key: an object put as a derived type is not found when
        // looked up as its base. That match is also what makes the cast back from void valid.
        auto it = items_.find({std::type_index(typeid(T)), tag});
        return it == items_.end() ? nullptr : static_cast<T *>(it->second.get());
    }
    template <typename T> T &get(const QString &tag) {
        if (T *v = lookup<T>(tag)) return *v;
        throw std::out_of_range(("nothing registered under " + tag).toStdString());
    }
    template <typename T> void put(const QString &tag, std::shared_ptr<T> v) {
        // An entry with the same type and tag is replaced. The shared_ptr<void> keeps the deleter
        // of the original pointer, so the object is still destroyed as its own type.
        items_[{std::type_index(typeid(T)), tag}] = std::move(v);
    }
    template <typename T> void remove(const QString &tag) { items_.erase({std::type_index(typeid(T)), tag}); }
    std::size_t size() const { return items_.size(); }

private:
    std::map<std::pair<std::type_index, QString>, std::shared_ptr<void>> items_;
};

struct Message {
    QString method;
    QVariant argument;
    int from;
};

// A sub window: a plain top-level widget and a scripted message handler.
class FakeWindow : public ComposedAppInstance {
public:
    FakeWindow(int id, QStringList args, std::map<int, FakeWindow *> &all)
        : id(id), arguments(std::move(args)), widget(std::make_unique<QWidget>()), all_(all) {
        // Tests find the window through this map, which does not own it. Ids must be unique among
        // living windows, because the destructor erases by id alone.
        all_[id] = this;
    }
    ~FakeWindow() override { all_.erase(id); }
    int id;
    QStringList arguments;
    std::unique_ptr<QWidget> widget;
    std::vector<Message> received;
    std::function<QVariant(const QString &, const QVariant &)> answer;

    QStringList methods() const {
        QStringList out;
        for (const auto &m : received) out << m.method;
        return out;
    }

private:
    std::map<int, FakeWindow *> &all_;
};

// The parameters are taken by value because they belong to a coroutine, whose frame then holds its
// own copies. The window is a bare pointer and must be alive when a message arrives.
inline QCoro::Task<QVariant> handleInFake(FakeWindow *w, QString method, QVariant argument, int from) {
    w->received.push_back({method, argument, from});
    co_return w->answer ? w->answer(method, argument) : QVariant();
}

// Awaits a task whose result is not needed, failing the test on error.
template <typename T> T run(QCoro::Task<T> task) {
    auto out = await(std::move(task));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns T.
    EXPECT_TRUE(out.finished);
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>) return *out.value;
}
// For a void task overload resolution prefers this plain function to the template, so callers
// write run() for both.
inline void run(QCoro::Task<void> task) {
    auto out = await(std::move(task));
    EXPECT_TRUE(out.finished);
    if (out.error) std::rethrow_exception(out.error);
}

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops what earlier tests logged, so that a test reads only its own operations.
        velmora_sim_clear_operation_log();
        mainInstance = std::make_unique<ComposedAppInstance>();
        impl = std::make_unique<VelmoraImpl>(*mainInstance);
        mainWidget = std::make_unique<QWidget>();
        mainWidget->resize(800, 600);
        // The factory uses facility itself, so it can run only after this assignment is done, not
        // from within the constructor.
        facility = std::make_unique<MultiWindowFacility>([this](int id, const QStringList &args) {
            auto w = std::make_unique<FakeWindow>(id, args, windows);
            facility->attachWindow(id, w->widget.get());
            // The handler needs a pointer that stays valid once w is moved out below; moving the
            // unique_ptr leaves the object at the same address.
            FakeWindow *raw = w.get();
            facility->setMethodHandler(
                id, [raw](const QString &m, const QVariant &a, int from) { return handleInFake(raw, m, a, from); });
            return std::unique_ptr<AppInstance>(std::move(w));
        });
        facility->attachMainWindow(mainInstance.get(), mainWidget.get());
        facility->setMethodHandler(
            0, [this](const QString &m, const QVariant &a, int from) { return handleInMain(m, a, from); });
        // One screen: the second rectangle starts 25 down and is 1055 high, so both end at 1080.
        screens.list = {{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1.0}};
    }
    void TearDown() override {
        // Users go before what they refer to: services, manager, positions, then facility. The
        // spin lets work still queued run while impl and the main widget exist.
        services.reset();
        manager.reset();
        positions.reset();
        facility.reset();
        spin();
        impl.reset();
        mainWidget.reset();
        mainInstance.reset();
    }

    // Made on demand so a test can script the edition flags first.
    void makeServices(WindowServices::Hooks serviceHooks = {}, VelmoraMultiWindowManager::Hooks managerHooks = {}) {
        // Call this once per test: a second call would replace positions while the earlier manager
        // and services still refer to it. The hooks only record a fullscreen request; a test that
        // wants the state to change sets runningFullscreen itself.
        WindowPositions::Hooks ph;
        ph.isFullscreen = [this] { return runningFullscreen; };
        ph.setFullscreen = [this](bool on) { fullscreenRequests.push_back(on); };
        positions = std::make_unique<WindowPositions>(*facility, selfId, *impl, screens, timers, ph);
        // Defaults fill only the hooks a test left empty. Here peer "123" gets the title "123 -
        // title".
        if (!managerHooks.windowTitle)
            managerHooks.windowTitle = [](const QString &peer, WindowType) { return peer + " - title"; };
        manager = std::make_unique<VelmoraMultiWindowManager>(*facility, selfId, *impl, *positions, managerHooks);
        if (!serviceHooks.isFullscreen) serviceHooks.isFullscreen = [this] { return runningFullscreen; };
        if (!serviceHooks.setFullscreen)
            serviceHooks.setFullscreen = [this](bool on) { fullscreenRequests.push_back(on); };
        channel = std::make_unique<QxPlatformChannel>(host);
        services = std::make_unique<WindowServices>(*facility, selfId, selfType, *manager, *positions, *impl, screens,
                                                    timers, channel.get(), serviceHooks);
    }

    QCoro::Task<QVariant> handleInMain(QString method, QVariant argument, int from) {
        mainReceived.push_back({method, argument, from});
        // A scripted mainAnswer takes over completely, so "show" and "hide" then no longer
        // register or unregister the window.
        if (mainAnswer) co_return mainAnswer(method, argument);
        // The manager is null until makeServices has run; before that the message is only
        // recorded.
        if (method == "show" && manager) co_await manager->registerActiveWindow(argument.toMap()["id"].toInt());
        if (method == "hide" && manager) co_await manager->unregisterActiveWindow(argument.toMap()["id"].toInt());
        co_return QVariant();
    }

    FakeWindow &window(int id) {
        auto it = windows.find(id);
        // Throws instead of using operator[], which would add a null entry for an unknown id.
        if (it == windows.end()) throw std::out_of_range("no fake window " + std::to_string(id));
        return *it->second;
    }
    void showAll() { spin(); }

    // Handed on in makeServices, so a test that plays a sub window sets both before calling it.
    int selfId = 0;
    WindowType selfType = WindowType::Main;
    bool runningFullscreen = false;
    std::vector<bool> fullscreenRequests;
    std::unique_ptr<AppInstance> mainInstance;
    std::unique_ptr<VelmoraImpl> impl;
    std::unique_ptr<QWidget> mainWidget;
    // Declared before facility so that it is destroyed after it: each fake window erases itself
    // from this map in its destructor.
    std::map<int, FakeWindow *> windows;
    std::unique_ptr<MultiWindowFacility> facility;
    FakeTimers timers;
    FakeScreens screens;
    FakeHost host{timers};
    std::unique_ptr<QxPlatformChannel> channel;
    std::unique_ptr<WindowPositions> positions;
    std::unique_ptr<VelmoraMultiWindowManager> manager;
    std::unique_ptr<WindowServices> services;
    std::vector<Message> mainReceived;
    std::function<QVariant(const QString &, const QVariant &)> mainAnswer;
};

} // namespace velmora::testing
