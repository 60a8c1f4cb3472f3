// The connection-manager process started in its role on the stand-in core,
// with incoming clients from the core's test hooks.
#pragma once

#include "models/cm_file_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "shell/shell_fixture.h"
#include "support/fake_clock.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

namespace velmora::testing {

class CmWindowTest : public ShellTest {
protected:
    using Json = nlohmann::json;
    void SetUp() override {
        ShellTest::SetUp();
        velmora_sim_clear_scripted_replies();
        appMain(app, {"--cm"});
        ASSERT_TRUE(runUntil([&] { return app.cmWindowReady && !app.window().isResizable(); }));
        ASSERT_TRUE(runUntil([&] { return server().inCmProcess(); }));
    }
    void TearDown() override {
        // The core's list outlives the window: the next test starts empty.
        velmora_sim_clear_scripted_replies();
        velmora_sim_cm_set_click_time(0);
        velmora_sim_set_core_config("{}");
        const Json listed = Json::parse(awaitValue(app.core().cmGetClientsState()).toStdString());
        for (const Json &c : listed) velmora_sim_cm_remove_client(c["id"].get<qint64>(), true);
    }
    ServerModel &server() { return app.globalFFI().serverModel(); }
    CmFileModel &logs() { return app.globalFFI().cmFileModel(); }
    qint64 addClient(Json fields) {
        const qint64 id = velmora_sim_cm_add_client(fields.dump().c_str());
        EXPECT_GE(id, 0);
        EXPECT_TRUE(runUntil([&] { return server().indexOf(id) >= 0; }));
        return id;
    }
    Client &client(qint64 id) { return server().clients.at(size_t(server().indexOf(id))); }
    int unread(qint64 id) { return (*client(id).unreadCount)(); }
    // A "cm_file_transfer_log" event as the core posts it, handled.
    void report(const char *key, const Json &record) {
        const quint64 before = reports_;
        injectEvent("cm", {{"name", "cm_file_transfer_log"}, {key, record.dump()}});
        // The event has been handled once a marker event behind it arrived.
        injectEvent("cm", {{"name", "show_elevation"}, {"show", reports_ % 2 ? "true" : "false"}});
        const bool want = reports_ % 2 == 1;
        ++reports_;
        EXPECT_TRUE(runUntil([&] { return server().showElevation == want; })) << before;
    }
    ComposedAppInstance app;

private:
    quint64 reports_ = 1;
};

} // namespace velmora::testing
