// A whole main window started in its role, in the process's window set,
// against the stand-in core of a direct-connection edition.
#pragma once

#include "desktop/home/connection_page.h"
#include "desktop/home/desktop_home_page.h"
#include "desktop/home/desktop_tab_page.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/settings_scroll_page.h"
#include "main.h"
#include "models/native_model.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "root_views.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/sub_window_shutdown.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::testing {

// The first simulated peer of sim-peers.json (the demo peer).
inline nlohmann::json demoPeer() {
    char *path = velmora_sim_peers_path();
    QFile f(QString::fromUtf8(path));
    velmora_sim_free(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    auto j = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (j.is_object() && j.contains("peers")) j = j["peers"];
    if (!j.is_array() || j.empty()) return {};
    return j[0];
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { startMainWindow(R"({"edition": {"outgoing_only": false}})"); }
    // Starts the main window on the stand-in core with this configuration.
    void startMainWindow(const char *coreConfig) {
        velmora_sim_set_core_config(coreConfig);
        velmora_sim_clear_operation_log();
        windows = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
        main = std::make_unique<ComposedAppInstance>();
        main->multiWindow = windows.get();
        appMain(*main, {});
        ASSERT_TRUE(runUntil([&] { return main->hasWindow() && main->window().isVisible(); }));
        auto *root = qobject_cast<App *>(main->window().content());
        ASSERT_NE(root, nullptr);
        tabPage = qobject_cast<DesktopTabPage *>(root->home());
        ASSERT_NE(tabPage, nullptr);
        home = tabPage->findChild<DesktopHomePage *>();
        ASSERT_NE(home, nullptr);
        page = home->connectionPage();
        // The incoming-only edition's home has no connection entry.
        if (!main->core().isIncomingOnly()) {
            ASSERT_NE(page, nullptr);
        }
    }
    void TearDown() override {
        if (windows) closeSubWindows(*windows);
        runFor(20);
        main.reset();
        windows.reset();
        runFor(10);
    }

    // The open Settings tab's page; null while none is open.
    DesktopSettingPage *settingsPage() const {
        return qobject_cast<DesktopSettingPage *>(tabPage->controller().pageOf("Settings"));
    }
    // Shows that settings tab, opening Settings when needed, and waits until
    // its page is on screen; null when the page is not of that type.
    template <typename Page = SettingsScrollPage> Page *openSettingsTab(SettingsTabKey key) {
        DesktopSettingPage::switch2page(*main, key);
        EXPECT_TRUE(runUntil([&] { return settingsPage() && settingsPage()->currentPage() == key; }));
        auto *p = settingsPage() ? qobject_cast<Page *>(settingsPage()->pageOf(key)) : nullptr;
        if (p) EXPECT_TRUE(runUntil([&] { return p->isVisible(); }));
        return p;
    }

    // The sub window instances made so far.
    QList<AppInstance *> subWindows() const {
        QList<AppInstance *> out;
        for (int id : windows->subWindowIds()) out << windows->instance(id);
        return out;
    }

    std::unique_ptr<MultiWindowFacility> windows;
    std::unique_ptr<AppInstance> main;
    DesktopTabPage *tabPage = nullptr;
    DesktopHomePage *home = nullptr;
    ConnectionPage *page = nullptr;
};

} // namespace velmora::testing
