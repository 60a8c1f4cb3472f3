// The connection request's two window messages: the window arguments of
// every kind written and read back, each kind of field value read by the one
// rule (absent or null unset, the wrong kind fails the message, unknown keys
// passed over), and the "connect" message of a session window.
#include "common/start_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {

// For failure messages: the fields that differ are easy to spot in JSON.
void PrintTo(const StartArgs &r, std::ostream *os) {
    *os << toWindowArgs(r).dump() << (r.terminalAdmin ? " (administrator)" : "");
}

} // namespace velmora

namespace velmora::testing {
namespace {

using Json = WindowArgs;

// Written as a read session id comes back: lower case, without braces. Rows put it into their text
// and also expect it in the request, so the two must stay in one form.
const QString kSession = QStringLiteral("0f3c6a52-9d1e-4b7a-8c55-2e6f1d9a7b30");

// What the windows exchange for each kind: the text written, and the request
// the kind's window reads back from it.
TEST(StartArgsCodec, everyKindRoundTripsThroughItsWindowArguments) {
    // Each text is compared whole, so the order of the keys counts, and so does whether an unset
    // field is written as null or left out. A plain remote desktop writes "password" and
    // "forceRelay" as null but no "switch_uuid"; a moved tab, which has a tabWindowId, writes
    // neither of the first two; a file transfer with dropped files writes a null "connToken" and
    // no "forceRelay".
    const struct {
        const char *what;
        // Serves both ways: it is what gets written, and what reading the text must give back.
        // Fields a row does not name keep their defaults, so a value lost or invented on the way
        // shows as a difference.
        StartArgs request;
        // A std::string and not a char pointer, as the rows of moved tabs join kSession into their
        // text.
        std::string text;
    } rows[] = {
        {"remote desktop", {.id = "p"}, R"({"type":1,"id":"p","password":null,"forceRelay":null})"},
        {"remote desktop with all it carries",
         {.id = "p", .password = "pw", .forceRelay = true, .isSharedPassword = false, .switchUuid = "u"},
         R"({"type":1,"id":"p","password":"pw","forceRelay":true,"switch_uuid":"u","isSharedPassword":false})"},
        {"moved remote tab",
         {.id = "p", .tabWindowId = 3, .sessionId = kSession},
         R"({"type":1,"id":"p","tab_window_id":3,"session_id":")" + kSession.toStdString() + R"("})"},
        {"remote display on a screen",
         {.id = "p",
          .tabWindowId = 4,
          .display = 1,
          .displays = QList<int>{1},
          .screen = ScreenTarget{QRectF(QPointF(1920, 0), QPointF(3840, 1080))}},
         R"({"type":1,"id":"p","tab_window_id":4,"display":1,"displays":[1],)"
         R"("screen_rect":{"l":1920.0,"t":0.0,"r":3840.0,"b":1080.0}})"},
        {"all displays in a window opened for a screen without a frame",
         {.id = "p", .tabWindowId = 4, .display = -1, .displays = QList<int>{0, 1, 2}, .screen = ScreenTarget{}},
         R"({"type":1,"id":"p","tab_window_id":4,"display":-1,"displays":[0,1,2],"screen_rect":{}})"},
        {"camera view",
         {.id = "p", .kind = ConnType::viewCamera, .password = "pw", .connToken = "t"},
         R"({"type":3,"id":"p","password":"pw","forceRelay":null,"connToken":"t"})"},
        {"moved camera tab",
         {.id = "p", .kind = ConnType::viewCamera, .tabWindowId = 2, .sessionId = kSession},
         R"({"type":3,"id":"p","tab_window_id":2,"session_id":")" + kSession.toStdString() + R"("})"},
        {"file transfer",
         {.id = "p", .kind = ConnType::fileTransfer, .isSharedPassword = true, .connToken = "t"},
         R"({"type":2,"id":"p","password":null,"forceRelay":null,"isSharedPassword":true,"connToken":"t"})"},
        {"dropped files, docked",
         {.id = "p",
          .kind = ConnType::fileTransfer,
          .password = "orvo-launch:x",
          .droppedFiles = QStringList{"/a", "/b c"},
          .dock = true},
         R"({"type":2,"id":"p","password":"orvo-launch:x","connToken":null,"dropped_files":["/a","/b c"],"dock":true})"},
        {"a drop of nothing",
         {.id = "p", .kind = ConnType::fileTransfer, .droppedFiles = QStringList{}},
         R"({"type":2,"id":"p","password":null,"connToken":null,"dropped_files":[]})"},
        {"port forward",
         {.id = "p", .kind = ConnType::portForward, .forceRelay = false},
         R"({"type":4,"id":"p","password":null,"forceRelay":false,"isRDP":false})"},
        {"RDP",
         {.id = "p", .kind = ConnType::rdp, .password = "pw", .connToken = "t"},
         R"({"type":4,"id":"p","password":"pw","forceRelay":null,"isRDP":true,"connToken":"t"})"},
        {"terminal",
         {.id = "p", .kind = ConnType::terminal},
         R"({"type":5,"id":"p","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"},
        {"terminal with its number",
         {.id = "p", .kind = ConnType::terminal, .password = "pw", .connToken = "t", .terminalId = 7},
         R"({"type":5,"id":"p","password":"pw","forceRelay":null,"isSharedPassword":null,"connToken":"t",)"
         R"("terminalId":7})"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // A failure here is in the writer alone, since the expected text is spelled out by hand.
        EXPECT_EQ(toWindowArgs(r.request).dump(), r.text);
        // Reads the row's own text, not the dump above, so a change made alike in writer and
        // reader cannot cancel itself out. Port forward and RDP share both type 4 and their
        // window, so only "isRDP" brings the right kind back.
        EXPECT_EQ(fromWindowArgs(Json::parse(r.text), windowTypeOf(r.request.kind)), r.request);
    }
}

// What the window of a kind reads from one message; error: a part of the
// WindowArgsError's text, or nothing when the message is read.
struct Row {
    // Names the row in the trace; with so many rows in one loop a failure could not be placed
    // without it.
    const char *what;
    // Only a pointer: a text built at run time must live in a named variable that outlasts the
    // rows.
    const char *text;
    // The window that receives the message. It supplies the kind when "type" is absent, and a
    // "type" that belongs to another window is refused.
    WindowType window;
    // Null means the message must be read. Otherwise it is searched for inside the error text, so
    // a row can give just the quoted field name and leave the wording free.
    const char *error;
    // Compared only when error is null; the failing rows leave it at {}.
    StartArgs read;
};

// One table for accepted and refused messages. A field the window's kind reads must have the right
// JSON type, with no conversion: 1 is no flag, "1" is no integer, and 3.0 is a real even though
// its value is whole. The same bad values pass unnoticed in a kind that does not read the field,
// as the terminal row shows with a number for "switch_uuid" and a text for "dropped_files".
TEST(StartArgsCodec, eachKindOfFieldValueIsReadByTheOneRule) {
    constexpr WindowType remote = WindowType::RemoteDesktop;
    // The same UUID as "{0F3C6A52-...}". The row that uses it expects kSession back, so reading
    // must drop the braces and lower the letters.
    const std::string braced = "{" + kSession.toUpper().toStdString() + "}";
    // Kept in a variable because its row holds only the c_str() pointer; a temporary would be gone
    // before the loop parses it.
    const std::string withBracedSession = R"({"id":"p","session_id":")" + braced + R"("})";
    // The limits worth knowing: display 5000000000 is a proper JSON integer but exceeds the int
    // maximum of 2147483647, so it fails instead of wrapping round. For a screen, missing edges
    // give a ScreenTarget without a frame, while an edge that is present but a text, or as far off
    // as 1e300, fails the message.
    const Row rows[] = {
        // Absent and null are unset; keys no window knows are passed over.
        {"null fields",
         R"({"id":"p","password":null,"forceRelay":null,"tab_window_id":null,"displays":null})",
         remote,
         nullptr,
         {.id = "p"}},
        {"the window's id and unknown keys",
         R"({"id":"p","windowId":2,"later":{"a":[1]}})",
         remote,
         nullptr,
         {.id = "p"}},
        {"no type: the window's kind",
         R"({"id":"p"})",
         WindowType::FileTransfer,
         nullptr,
         {.id = "p", .kind = ConnType::fileTransfer}},
        // The id.
        {"missing id", R"({"type":1})", remote, "\"id\" is missing", {}},
        {"null id", R"({"type":1,"id":null})", remote, "\"id\" is missing", {}},
        {"empty id", R"({"id":""})", remote, "\"id\" is empty", {}},
        {"numeric id", R"({"id":5})", remote, "\"id\" is not a text", {}},
        // The kind.
        {"unknown kind", R"({"type":9,"id":"p"})", remote, "\"type\" is not a kind of session window", {}},
        {"the main window's type", R"({"type":0,"id":"p"})", remote, "\"type\" is not a kind of session window", {}},
        {"type as text", R"({"type":"1","id":"p"})", remote, "\"type\" is not an integer", {}},
        {"another window's kind", R"({"type":2,"id":"p"})", remote, "names a FileTransfer window", {}},
        {"RDP in the port-forward window",
         R"({"id":"p","isRDP":true})",
         WindowType::PortForward,
         nullptr,
         {.id = "p", .kind = ConnType::rdp}},
        {"isRDP of the wrong kind", R"({"id":"p","isRDP":"yes"})", WindowType::PortForward, "\"isRDP\"", {}},
        // Texts, flags and integers.
        {"numeric password", R"({"id":"p","password":123456})", remote, "\"password\" is not a text", {}},
        {"flag as a number", R"({"id":"p","forceRelay":1})", remote, "\"forceRelay\" is not true or false", {}},
        {"flag as text", R"({"id":"p","isSharedPassword":"true"})", remote, "\"isSharedPassword\"", {}},
        {"window id as a real", R"({"id":"p","tab_window_id":3.0})", remote, "\"tab_window_id\" is not an integer", {}},
        {"display beyond int", R"({"id":"p","display":5000000000})", remote, "within range", {}},
        {"display list with a text", R"({"id":"p","displays":[0,"1"]})", remote, "\"displays\"", {}},
        {"display list as text", R"({"id":"p","displays":"0,1"})", remote, "\"displays\"", {}},
        {"terminal number as text", R"({"id":"p","terminalId":"2"})", WindowType::Terminal, "\"terminalId\"", {}},
        // A session id is a UUID, kept in its plain form.
        {"session id that is no UUID", R"({"id":"p","session_id":"sid"})", remote, "\"session_id\" is not a UUID", {}},
        {"session id with braces", withBracedSession.c_str(), remote, nullptr, {.id = "p", .sessionId = kSession}},
        // Dropped paths are texts.
        {"dropped path that is a number",
         R"({"id":"p","dropped_files":["/a",3]})",
         WindowType::FileTransfer,
         "\"dropped_files\"",
         {}},
        {"dock as text", R"({"id":"p","dock":"true"})", WindowType::FileTransfer, "\"dock\"", {}},
        // A screen without its four edges still is a screen; a bad edge fails.
        {"screen without edges",
         R"({"id":"p","screen_rect":{"x":0}})",
         remote,
         nullptr,
         {.id = "p", .screen = ScreenTarget{}}},
        {"screen with three edges",
         R"({"id":"p","screen_rect":{"l":0,"t":0,"r":10}})",
         remote,
         nullptr,
         {.id = "p", .screen = ScreenTarget{}}},
        {"screen edge far off",
         R"({"id":"p","screen_rect":{"l":1e300,"t":0,"r":1,"b":1}})",
         remote,
         "\"screen_rect\"",
         {}},
        {"screen edge as text",
         R"({"id":"p","screen_rect":{"l":"0","t":0,"r":1,"b":1}})",
         remote,
         "\"screen_rect\"",
         {}},
        {"screen as a list", R"({"id":"p","screen_rect":[0,0,1,1]})", remote, "\"screen_rect\" is not an object", {}},
        // Each kind reads its own fields and passes the others over.
        {"a terminal passes over what it does not read",
         R"({"id":"p","switch_uuid":5,"session_id":"sid","dropped_files":"x","screen_rect":1})",
         WindowType::Terminal,
         nullptr,
         {.id = "p", .kind = ConnType::terminal}},
        {"a remote desktop passes over tokens and terminal numbers",
         R"({"id":"p","connToken":5,"terminalId":"x"})",
         remote,
         nullptr,
         {.id = "p"}},
        {"not an object", "[1]", remote, "not a JSON object", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Parsed outside the try block, so a slip in a row's JSON fails the test and is not taken
        // for the expected refusal.
        const Json args = Json::parse(r.text);
        if (!r.error) {
            EXPECT_EQ(fromWindowArgs(args, r.window), r.read);
            continue;
        }
        // Written out by hand, not with EXPECT_THROW, because the text of the error is examined
        // too.
        try {
            fromWindowArgs(args, r.window);
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // below and fails the test as well.
            ADD_FAILURE() << "read without an error";
        } catch (const WindowArgsError &e) {
            EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
            // The reason names the field, never its value (it may be a password).
            EXPECT_EQ(std::string(e.what()).find("123456"), std::string::npos) << e.what();
        }
    }
}

// Two kinds lead to one window: port forward and RDP. That is why the window type alone cannot
// tell a reader the kind, and why the port-forward window has its extra flag.
TEST(StartArgsCodec, theKindsOpenInTheirWindows) {
    EXPECT_EQ(windowTypeOf(ConnType::defaultConn), WindowType::RemoteDesktop);
    EXPECT_EQ(windowTypeOf(ConnType::fileTransfer), WindowType::FileTransfer);
    EXPECT_EQ(windowTypeOf(ConnType::viewCamera), WindowType::ViewCamera);
    EXPECT_EQ(windowTypeOf(ConnType::portForward), WindowType::PortForward);
    EXPECT_EQ(windowTypeOf(ConnType::rdp), WindowType::PortForward);
    EXPECT_EQ(windowTypeOf(ConnType::terminal), WindowType::Terminal);
}

// The "connect" message: each kind as its flags and back, with the fields
// the message carries.
TEST(StartArgsCodec, everyKindRoundTripsThroughTheConnectMessage) {
    const ConnType kinds[] = {ConnType::defaultConn, ConnType::fileTransfer, ConnType::viewCamera,
                              ConnType::portForward, ConnType::rdp,          ConnType::terminal};
    // The default connection has no flag of its own; it is the kind meant when none of these is
    // true.
    const char *flags[] = {"isFileTransfer", "isViewCamera", "isTerminal", "isTcpTunneling", "isRDP"};
    for (ConnType kind : kinds) {
        // The plain request leaves the optional fields unset and the full one sets all four that
        // the message carries, so both null and real values make the trip for each kind.
        const StartArgs plain{.id = "42", .kind = kind};
        const StartArgs full{
            .id = "42", .kind = kind, .password = "pw", .forceRelay = true, .isSharedPassword = true, .connToken = "t"};
        for (const StartArgs &r : {plain, full}) {
            SCOPED_TRACE(toWindowArgs(r).dump());
            const QVariantMap m = toConnectMessage(r);
            int set = 0;
            for (const char *f : flags) {
                // Also proves that the key is there: value() of a missing key is an invalid
                // QVariant, whose type is not Bool. The reader needs this, since it refuses a
                // message that lacks a flag.
                EXPECT_EQ(m.value(f).typeId(), QMetaType::Bool) << f;
                // A true flag adds one, so the sum is the number of flags raised.
                set += m.value(f).toBool();
            }
            // RDP raises a single flag as well, although the reader also accepts "isTcpTunneling"
            // and "isRDP" together as RDP.
            EXPECT_EQ(set, kind == ConnType::defaultConn ? 0 : 1);
            EXPECT_EQ(fromConnectMessage(m), r);
        }
    }
    const QVariantMap m = toConnectMessage({.id = "42"});
    for (const char *f : {"password", "isSharedPassword", "forceRelay", "connToken"}) {
        // Needed beside the null check, because value() of an absent key is null too; only both
        // together show that the key was written without a value.
        EXPECT_TRUE(m.contains(f)) << f;
        EXPECT_TRUE(m.value(f).isNull()) << f;
    }
}

// Starts from a valid message and changes a few keys at a time, so a refusal can only come from
// the change. Flags and "id" are required, while the four optional fields may be absent.
TEST(StartArgsCodec, theConnectMessageIsReadByTheOneRule) {
    const QVariantMap base = toConnectMessage({.id = "42"});
    // Returns a copy of base with the changes made. An invalid QVariant, written {}, removes its
    // key; any other value replaces it. So {"id", {}} tests a missing id, whereas {"id", ""} is a
    // valid QVariant and tests an empty one.
    auto with = [&](std::initializer_list<std::pair<const char *, QVariant>> changes) {
        QVariantMap m = base;
        for (const auto &[k, v] : changes) {
            if (v.isValid()) m[k] = v;
            else m.remove(k);
        }
        return m;
    };
    // Of several flags, file transfer, camera, tunnel (RDP when set), then terminal.
    const struct {
        // With terminal, camera and tunnel all raised the camera wins: the order of precedence
        // decides, not the order of the keys.
        QVariantMap message;
        ConnType kind;
    } kinds[] = {
        {with({{"isTerminal", true}, {"isFileTransfer", true}}), ConnType::fileTransfer},
        {with({{"isTerminal", true}, {"isViewCamera", true}, {"isTcpTunneling", true}}), ConnType::viewCamera},
        {with({{"isTerminal", true}, {"isTcpTunneling", true}}), ConnType::portForward},
        {with({{"isTcpTunneling", true}, {"isRDP", true}}), ConnType::rdp},
        {with({{"isTerminal", true}}), ConnType::terminal},
    };
    for (const auto &k : kinds) EXPECT_EQ(fromConnectMessage(k.message).kind, k.kind);
    // Absent optional fields are unset.
    EXPECT_EQ(fromConnectMessage(with({{"password", {}}, {"connToken", {}}})), StartArgs{.id = "42"});

    // QVariant would gladly convert several of these: 42 to the text "42", 1 to true, "false" to
    // false. The reader must look at the stored type before converting, or such messages would
    // slip through.
    const QVariantMap bad[] = {
        with({{"id", {}}}),
        with({{"id", 42}}),
        with({{"id", ""}}),
        with({{"isRDP", {}}}),
        with({{"isTerminal", "false"}}),
        with({{"password", 5}}),
        with({{"forceRelay", "true"}}),
        with({{"isSharedPassword", 1}}),
        with({{"connToken", QVariantList{}}}),
    };
    for (const QVariantMap &m : bad) {
        // Shows keys only, so a removed key is recognised by its absence; a wrong value has to be
        // looked up in the list above.
        SCOPED_TRACE(QStringList(m.keys()).join(' ').toStdString());
        EXPECT_THROW(fromConnectMessage(m), WindowArgsError);
    }
}

} // namespace
} // namespace velmora::testing
