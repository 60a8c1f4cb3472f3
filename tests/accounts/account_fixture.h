// A main window instance bound to the stand-in core, its global bundle, and
// the demo account server on loopback as the core's "api-server".
#pragma once

#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/window_stores.h"
#include "platform/app_window.h"
#include "servers/account_service.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::testing {

// The first entry, ann01, has no second sign-in step, so storeSignIn gets its token from a single
// request. Derived fixtures reach into this JSON by index, so the order of the accounts matters.
inline nlohmann::json demoAccounts() {
    return nlohmann::json::parse(R"({
      "accounts": [
        {"name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test",
         "is_admin": true},
        {"name": "mailer", "password": "Mail-Secret-2", "display_name": "", "email": "mailer@example.test",
         "two_step": "email", "code": "A1B2C3"},
        {"name": "typed", "password": "Typed-Secret-3", "email": "typed@example.test", "two_step": "email_check",
         "code": "Q9W8E7"},
        {"name": "tfa", "password": "Tfa-Secret-4", "email": "tfa@example.test", "two_step": "tfa_check",
         "code": "424242"}
      ],
      "provider_account": "ann01"
    })");
}

// A repeat of 1 makes a reply that serves a single request. The default of -1 keeps answering
// until the scripts are cleared.
inline servers::ScriptedReply reply(int status, std::string body, int repeat = -1, int stallMs = 0) {
    servers::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.repeat = repeat;
    r.stallBeforeHeadMs = stallMs;
    return r;
}

// Gives each test a server and an app instance of its own. SetUp starts the server first, because
// the address that start() returns has to be written to the core as its api-server. The test then
// begins signed out and with an empty operation log.
class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted replies and the log belong to the simulated core and not to this object, so
        // a new fixture does not empty them by itself.
        velmora_sim_clear_scripted_replies();
        velmora_sim_clear_operation_log();
        servers::AccountServiceOptions options;
        // Called here and not in a constructor, where the override of a derived fixture would not
        // be reached.
        options.data = serverData();
        server = std::make_unique<servers::AccountService>(std::move(options));
        base = server->start();
        app = std::make_unique<ComposedAppInstance>();
        app->desktopType = DesktopType::main;
        // A fatal failure here ends SetUp, and googletest then skips the body of the test.
        ASSERT_TRUE(await(app->platformFFI().init(QStringLiteral("main"))).finished);
        ASSERT_TRUE(await(initGlobalFFI(*app)).finished);
        setGlobal("api-server", base);
        // Empty values wipe whatever sign-in an earlier test may have stored in the core.
        setLocal("access_token", "");
        setLocal("user_info", "");
        setLocal("enable-ui-http-on-core", "");
        // Cleared a second time to drop the calls that the start-up above has logged.
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        // The app goes before the server, so it does not outlive the address it talks to. The
        // explicit send then destroys objects handed to deleteLater, which would otherwise wait
        // for an event loop.
        app.reset();
        server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What the demo account server starts with.
    virtual nlohmann::json serverData() { return demoAccounts(); }

    VelmoraImpl &core() { return app->core(); }
    UserModel &user() { return app->windowStores().userModel; }
    QString local(const char *key) { return core().mainGetLocalOption(QString::fromUtf8(key)); }
    void setLocal(const char *key, const std::string &value) {
        ASSERT_TRUE(await(core().mainSetLocalOption(QString::fromUtf8(key), QString::fromStdString(value))).finished);
    }
    void setGlobal(const char *key, const std::string &value) {
        ASSERT_TRUE(await(core().mainSetOption(QString::fromUtf8(key), QString::fromStdString(value))).finished);
    }

    // Signs in on the server directly and stores the sign-in as the app would.
    std::string storeSignIn(const std::string &name = "ann01", const std::string &password = "Ann-Secret-1") {
        httplib::Client client(base);
        const nlohmann::json body = {{"username", name}, {"password", password}, {"type", "account"}};
        auto res = client.Post("/api/login", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200);
        // The expectation above does not stop the function, so a missing response is caught here
        // before it is dereferenced.
        if (!res) return {};
        const auto answer = nlohmann::json::parse(res->body);
        const std::string token = answer["access_token"];
        setLocal("access_token", token);
        // An ordered_json dumps its members in the order written here.
        nlohmann::ordered_json stored = {{"name", answer["user"]["name"]},
                                         {"display_name", answer["user"]["display_name"]},
                                         {"avatar", ""},
                                         {"status", 1}};
        setLocal("user_info", stored.dump());
        return token;
    }

    // Every pull of the books, of each book and of the accessible devices has ended.
    void settleAccountModels() {
        WindowStores &stores = app->windowStores();
        // The books and the group model load independently, so one may still be busy when the
        // other has ended, and both are checked on each turn.
        ASSERT_TRUE(runUntil([&] {
            if (stores.abModel.pullRunning || stores.groupModel.groupLoading.value()) return false;
            for (const auto &b : stores.abModel.books())
                if (b->pullBusy()) return false;
            return true;
        }));
    }

    // Shows the main window so that the global bundle's dialogs have an overlay.
    OverlayDialogManager &shownDialogs() {
        AppWindow &w = app->window();
        w.resize(900, 640);
        w.show();
        (void)QTest::qWaitForWindowExposed(&w);
        // The results of both waits are discarded, so a platform that does not report the window
        // as active in time does not fail the test here.
        w.activateWindow();
        (void)QTest::qWaitForWindowActive(&w);
        return globalDialogManager(*app);
    }

    // Declared before app, so that the app is destroyed first even without TearDown, as members go
    // in reverse order.
    std::unique_ptr<servers::AccountService> server;
    std::string base;
    std::unique_ptr<ComposedAppInstance> app;
};

} // namespace velmora::testing
