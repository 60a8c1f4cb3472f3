// A host on stand-in core exports, an updater and a relative mouse whose
// states the tests set, and calls on a window's host channel.
#pragma once

#include "host_channel.h"
#include "host_updater.h"
#include "main_app_window.h"
#include "support/test_support.h"

#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::host::testing {

using velmora::testing::await;
using velmora::testing::errorIs;
using velmora::testing::Outcome;
using velmora::testing::runFor;
using velmora::testing::runUntil;

// The core exports the host calls, as plain functions over one record.
struct FakeCore {
    static inline QStringList log;
    static inline bool updateReady = true;
    static inline int topLevelWindowsAtStart = -1;
    static void reset() {
        log.clear();
        updateReady = true;
        topLevelWindowsAtStart = -1;
    }
    static void coreMain();
    static bool brisel_tarrow_update_ready() {
        log << QStringLiteral("update_ready");
        return updateReady;
    }
    static void openUntitled() { log << QStringLiteral("open_untitled"); }
    static CoreExports exports() { return {&coreMain, &brisel_tarrow_update_ready, &openUntitled}; }
};

class FakeUpdater : public TarrowUpdater {
public:
    void check() override {
        ++checks;
        if (!checkFailure.isEmpty()) throw UpdateError(checkFailure);
    }
    bool installationPending() const override { return pending; }
    bool updateSessionInProgress() const override { return sessionInProgress; }
    QString checkFailure;
    int checks = 0;
    bool pending = false;
    bool sessionInProgress = false;
};

class FakeRelativeMouse : public RelativeMouseService {
public:
    bool enable(HostMethodChannel &owner, QWidget *window) override {
        if (!allow) return false;
        owner_ = &owner;
        window_ = window;
        return true;
    }
    bool owns(const HostMethodChannel &channel) const override { return owner_ == &channel; }
    void end() override {
        ++ends;
        owner_ = nullptr;
    }
    bool isOn() const override { return owner_ != nullptr; }
    void associateMouseAndCursor() override { ++associations; }
    bool allow = true;
    int ends = 0;
    int associations = 0;
    HostMethodChannel *owner_ = nullptr;
    QWidget *window_ = nullptr;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeCore::reset();
        main = std::make_unique<MainAppWindow>(FakeCore::exports(), updater, relativeMouse);
        main->delegate().quit = [this] { ++quits; };
        window = std::make_unique<QWidget>();
        channel = static_cast<HostMethodChannel *>(main->channelForWindow(0, window.get()));
    }
    void TearDown() override {
        main.reset();
        window.reset();
    }

    Outcome<QVariant> call(HostChannel *on, const QString &method, const QVariant &argument = {}) {
        return await(on->invokeMethod(method, argument));
    }
    Outcome<QVariant> call(const QString &method, const QVariant &argument = {}) {
        return call(channel, method, argument);
    }

    FakeUpdater updater;
    FakeRelativeMouse relativeMouse;
    std::unique_ptr<MainAppWindow> main;
    std::unique_ptr<QWidget> window;
    HostMethodChannel *channel = nullptr;
    int quits = 0;
};

} // namespace velmora::host::testing
