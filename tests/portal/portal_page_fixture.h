// A portal page over a member of the demo service: the controller it shows,
// on a hand-driven clock, made on first use; the page goes before the
// controller at the end of each case.
#pragma once

#include "orvo/orvo_fixture.h"

#include "desktop/orvo/orvo_page.h"

#include <memory>

namespace velmora::testing {

class PortalPageFixture : public OrvoTest {
protected:
    void TearDown() override {
        page.reset();
        spin();
    }
    OrvoController &controller() {
        if (!controller_)
            controller_ = std::make_unique<OrvoController>(
                makeApi(), keychain.store(),
                [](const nlohmann::ordered_json &op) { return op["op"] == "status" ? "[]" : QString(); }, fake);
        return *controller_;
    }
    void signIn() {
        awaitDone(controller().login(kMemberEmail, kMemberPassword, false));
        ASSERT_TRUE(controller().signedIn());
    }

    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
    std::unique_ptr<OrvoController> controller_;
    std::unique_ptr<OrvoPage> page;
};

} // namespace velmora::testing
