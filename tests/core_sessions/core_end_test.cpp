// The host ends the stand-in core once the app has gone and before the
// process's static objects go, so none of the core's threads runs on into
// them. Its own program: the core answers nothing after its end.
#include "session_test_support.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

class CoreEndTest : public SessionTest {
protected:
    // The end has closed the sessions; a close asked now would never be answered.
    void TearDown() override {
        sessions_.clear();
        impl_.reset();
    }
};

TEST_F(CoreEndTest, TheEndClosesTheSessionsAndAnswersWhatWasAskedBefore) {
    addSimPeer(simPeer("100000041"));
    connected("100000041");
    EXPECT_FALSE(brisel_tarrow_update_ready()) << "a session is open";

    QCoro::Task<QString> asked = impl_->mainGetVersion();
    velmora_standin_end();
    EXPECT_TRUE(brisel_tarrow_update_ready()) << "the end closed the session";
    const Outcome<QString> answer = await(std::move(asked));
    EXPECT_TRUE(answer.finished) << "what was asked before the end is answered";
    EXPECT_FALSE(answer.error);
    EXPECT_FALSE(answer.value.value_or(QString()).isEmpty());

    // A second end, as when two owners end the process, finds nothing to do.
    velmora_standin_end();
    // Calls that answer on the calling thread still work.
    EXPECT_EQ(impl_->mainGetAppNameSync(), QStringLiteral("Velmora"));
}

} // namespace
