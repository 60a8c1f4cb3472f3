// The stored print-job choice, read against the printers installed now.
#include "common/printer_options.h"
#include "main_window_fixture.h"

namespace velmora::testing {
namespace {

// Puts a printer list, an action and a printer name into the simulated core, lets
// PrinterOptions::load read them, and compares both the returned values and what the store holds
// afterwards. Each table row replaces the configuration and writes the two options before it
// loads, since the result depends on all three. TearDown empties both keys and the printer list so
// that nothing stored here stays behind.
class PrinterOptionsTest : public MainWindowTest {
protected:
    void TearDown() override {
        for (const char *key : {kPrinterJobActionKey, kPrinterSelectedNameKey})
            awaitDone(core().mainSetLocalOption(key, ""));
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}, "printers": []})");
        MainWindowTest::TearDown();
    }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
};

TEST_F(PrinterOptionsTest, LoadRepairsOnlyAChosenPrinterThatIsGone) {
    struct Case {
        const char *name;
        const char *printers; // JSON list
        const char *storedAction;
        const char *storedName;
        const char *action; // of the result
        const char *selected;
        const char *actionAfter; // in the store afterwards
        const char *nameAfter;
    };
    // A repair needs both the action "selected" and a missing name: with Laser and Ink installed,
    // a stored Gone becomes Laser and the action becomes empty, in the result and in the store.
    // "later" reads as empty but stays "later" in the store.
    const Case cases[] = {
        {"chosen printer gone", R"(["Laser", "Ink"])", "selected", "Gone", "", "Laser", "", "Laser"},
        {"no printer left", "[]", "selected", "Gone", "", "", "", ""},
        {"chosen printer present", R"(["Laser", "Ink"])", "selected", "Ink", "selected", "Ink", "selected", "Ink"},
        {"dismiss keeps a vanished name", R"(["Laser"])", "dismiss", "Gone", "dismiss", "Gone", "dismiss", "Gone"},
        {"unknown action reads as default", R"(["Laser"])", "later", "Gone", "", "Gone", "later", "Gone"},
    };
    for (const Case &c : cases) {
        velmora_sim_set_core_config(
            (std::string(R"({"edition": {"outgoing_only": false}, "printers": )") + c.printers + "}").c_str());
        awaitDone(core().mainSetLocalOption(kPrinterJobActionKey, c.storedAction));
        awaitDone(core().mainSetLocalOption(kPrinterSelectedNameKey, c.storedName));
        const PrinterOptions o = PrinterOptions::load(*main);
        EXPECT_EQ(o.action, c.action) << c.name;
        EXPECT_EQ(o.selectedName, c.selected) << c.name;
        // The app's own virtual printer is never offered.
        EXPECT_FALSE(o.printerNames.contains("Velmora Printer")) << c.name;
        // The store is polled because the repair may reach it after load has returned.
        ASSERT_TRUE(runUntil([&] {
            return core().mainGetLocalOption(kPrinterJobActionKey) == c.actionAfter &&
                   core().mainGetLocalOption(kPrinterSelectedNameKey) == c.nameAfter;
        })) << c.name;
    }
}

} // namespace
} // namespace velmora::testing
