// One session bundle of a remote window's instance, its dialogs shown on a
// plain page and its model on a hand-driven clock, against the stand-in core
// in the edition a test names: the session's events go through the real
// dispatcher.
#pragma once

#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "models/model.h"
#include "shell/composed_app_instance.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/operation_log.h"
#include "support/test_support.h"

#include "velmora_sim.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::testing {

class SessionDispatchTest : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;

    // coreConfig: the stand-in's configuration for the test ("{}" is the
    // default, outgoing-only edition); the default comes back afterwards.
    explicit SessionDispatchTest(std::string coreConfig) : coreConfig_(std::move(coreConfig)) {}

    void SetUp() override {
        velmora_sim_set_core_config(coreConfig_.c_str());
        log_ = std::make_unique<LogCapture>();
        app_ = std::make_unique<ComposedAppInstance>();
        app_->desktopType = DesktopType::remote;
        await(app_->platformFFI().init(QStringLiteral("remote")));
        ASSERT_TRUE(app_->platformFFI().isBound());
        page_ = std::make_unique<QWidget>();
        page_->resize(800, 600);
        page_->show();
        bundle_ = std::make_unique<FFI>(*app_);
        dialogsOf(*bundle_).setOverlayState(std::make_shared<OverlayKeyState>(page_.get()));
        bundle_->ffiModel().setClock(clock_);
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        bundle_.reset();
        page_.reset();
        settleFor(20);
        app_.reset();
        log_.reset();
        velmora_sim_set_core_config("{}");
    }

    QString sid() const { return bundle_->sessionId().toString(QUuid::WithoutBraces); }
    std::string sidString() const { return sid().toStdString(); }
    void dispatch(Json evt) {
        auto r = await(bundle_->ffiModel().dispatch(std::move(evt), bundle_->sessionId(), QStringLiteral("peer")));
        EXPECT_TRUE(r.finished);
        settleFor(30);
    }
    void box(const char *type, const char *title, const char *text, const char *hasRetry = "") {
        dispatch(Json{{"name", "msgbox"},
                      {"type", type},
                      {"title", title},
                      {"text", text},
                      {"link", ""},
                      {"hasRetry", hasRetry}});
    }
    // How often the session called a core operation.
    int calls(const std::string &op) const {
        int n = 0;
        for (const auto &args : loggedCalls(op))
            if (args.value("sessionId", "") == sidString()) ++n;
        return n;
    }

    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<AppInstance> app_;
    std::unique_ptr<QWidget> page_;
    std::unique_ptr<FFI> bundle_;

private:
    std::string coreConfig_;
};

} // namespace velmora::testing
