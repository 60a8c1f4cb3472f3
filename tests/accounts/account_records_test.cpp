// The peer record and the account server's records: what the readers
// accept, what they refuse, and the fixed forms the writers give.
#include "generated_bridge/velmora_impl.h"
#include "models/account_payloads.h"
#include "models/native_model.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Checks which JSON the account records accept or refuse and the exact text they write back. The
// tests feed literals through this helper into a fromJson reader, then look at the fields read, at
// whether PayloadTypeError was thrown, or at the dumped output. Key order counts as part of the
// written form, so dumps are compared as whole strings and keysOf is used where just the order
// matters. One test needs a running app core, because the managed name is looked up there; the
// others work on values alone and share no state.
OrderedJson parse(const char *text) { return OrderedJson::parse(text); }

// Returns the keys in iteration order, so comparing the result with a vector checks the set of
// keys and their order at once. Meant for objects, since array elements have no key.
std::vector<std::string> keysOf(const OrderedJson &j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Null counts as missing for id, alias, tags and same_server. A wrong kind is refused for alias,
// id, hostname, tags and same_server, but note and forceAlwaysRelay let one pass; ValuesAsRead
// shows what those two become.
TEST(PeerRecord, ReaderToleratesMissingAndNullButRefusesWrongKinds) {
    const struct {
        const char *json;
        bool fails;
    } cases[] = {
        {R"({})", false},
        {R"({"id": null, "alias": null, "tags": null, "same_server": null})", false},
        {R"({"alias": 5})", true},
        {R"({"id": {"a": 1}})", true},
        {R"({"hostname": true})", true},
        {R"({"tags": "work"})", true},
        {R"({"same_server": "yes"})", true},
        {R"({"note": 5})", false},
        {R"({"note": {"x": 1}})", false},
        {R"({"forceAlwaysRelay": 1})", false},
    };
    for (const auto &c : cases) {
        // Puts the JSON of the current row into a failure message, as the assertions below are the
        // same for the whole table.
        SCOPED_TRACE(c.json);
        bool failed = false;
        // Only PayloadTypeError counts as a refusal. An exception of another type leaves the loop
        // and fails the test, so a reader must translate the errors of the JSON library.
        try {
            (void)Peer::fromJson(parse(c.json));
        } catch (const PayloadTypeError &) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
    }
}

// forceAlwaysRelay is true just for the exact text "true": the JSON boolean true and the text
// "True" both read as false. A number in note reads as an empty note.
TEST(PeerRecord, ValuesAsRead) {
    const struct {
        const char *json;
        bool forceAlwaysRelay;
        const char *note;
        // Three states are kept apart: nullopt for an absent key, and false or true as sent.
        // Collapsing nullopt into false would change what the writer gives for same_server.
        std::optional<bool> sameServer;
    } cases[] = {
        {R"({"forceAlwaysRelay": true})", false, "", std::nullopt},
        {R"({"forceAlwaysRelay": "true"})", true, "", std::nullopt},
        {R"({"forceAlwaysRelay": "True"})", false, "", std::nullopt},
        {R"({"note": 5})", false, "", std::nullopt},
        {R"({"note": "desk by the window"})", false, "desk by the window", std::nullopt},
        {R"({"same_server": false})", false, "", false},
        {R"({"same_server": true})", false, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const Peer p = Peer::fromJson(parse(c.json));
        EXPECT_EQ(p.forceAlwaysRelay, c.forceAlwaysRelay);
        EXPECT_EQ(p.note, QString::fromUtf8(c.note));
        EXPECT_EQ(p.sameServer, c.sameServer);
        // No row mentions an online key, so this pins the starting value of the flag: a peer just
        // read is offline until something else sets it.
        EXPECT_FALSE(p.online);
    }
}

TEST(PeerRecord, WritersGiveTheirFixedForms) {
    const Peer empty = Peer::fromJson(parse("{}"));
    // Missing tags become an empty array rather than null, so code that appends to or counts the
    // tags needs no check first.
    EXPECT_TRUE(empty.tags.is_array() && empty.tags.empty());
    const OrderedJson full = empty.toJson();
    // The full form has the same fifteen keys even for an empty record. A field added to the
    // writer, or moved in it, must be added or moved here too.
    EXPECT_EQ(keysOf(full), (std::vector<std::string>{"id", "hash", "password", "username", "hostname", "platform",
                                                      "alias", "tags", "forceAlwaysRelay", "rdpPort", "rdpUsername",
                                                      "loginName", "device_group_name", "note", "same_server"}));
    // An unset same_server is written as null, which the reader accepts again as unset, so the
    // third state survives a round trip.
    EXPECT_TRUE(full["same_server"].is_null());
    // Written as text, not as a boolean. The reader takes only the text "true" as true, so writing
    // a boolean would lose the setting on the next read.
    EXPECT_EQ(full["forceAlwaysRelay"], "false");

    Peer relayed = Peer::fromJson(parse(R"({"id": "123", "hash": "h", "forceAlwaysRelay": "true",
                                            "loginName": "ann", "device_group_name": "lab"})"));
    EXPECT_EQ(relayed.toJson()["forceAlwaysRelay"], "true");
    // Fields that were not in the input appear with empty values, and tags as [], so the whole
    // string is fixed by the five keys given above.
    EXPECT_EQ(relayed.toJson().dump(),
              R"({"id":"123","hash":"h","password":"","username":"","hostname":"","platform":"","alias":"","tags":[],)"
              R"("forceAlwaysRelay":"true","rdpPort":"","rdpUsername":"","loginName":"ann","device_group_name":"lab",)"
              R"("note":"","same_server":null})");
    // The custom form leaves out password, login name, note and the relay and RDP settings. Its
    // argument decides whether the hash is added, and the hash then comes last.
    EXPECT_EQ(keysOf(relayed.toCustomJson(false)),
              (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags"}));
    EXPECT_EQ(keysOf(relayed.toCustomJson(true)),
              (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags", "hash"}));
    // This form spells the key login_name where the full form has loginName, so the two outputs
    // can't stand in for each other. It carries neither hash nor alias nor tags.
    EXPECT_EQ(relayed.toGroupCacheJson().dump(),
              R"({"id":"123","username":"","hostname":"","platform":"","login_name":"ann","device_group_name":"lab"})");
    // A JSON encoder meeting a peer writes its full form.
    OrderedJson encoded = relayed;
    EXPECT_EQ(encoded, relayed.toJson());
}

TEST(PeerRecord, ShownIdentityAndCopies) {
    Peer office = Peer::fromJson(parse(R"({"id": "123", "alias": "Office", "tags": ["a"]})"));
    // The alias is shown in place of the id when there is one. An empty alias counts as none, so
    // the second peer falls back to "123".
    EXPECT_EQ(office.getId(), "Office");
    EXPECT_EQ(Peer::fromJson(parse(R"({"id": "123", "alias": ""})")).getId(), "123");

    // Neither value is part of the JSON form, so both are set by hand to see what a copy does with
    // them.
    office.online = true;
    office.managedName = QStringLiteral("Front desk");
    Peer copy = Peer::copy(office);
    EXPECT_TRUE(copy.online);
    // The copy keeps the online flag but drops the managed name; code that needs the name on a
    // copy must look it up again.
    EXPECT_TRUE(copy.managedName.isEmpty());
    copy.tags.push_back("b");
    // The tags must not be shared between copy and source: after the append the copy has two and
    // the source still has its one.
    EXPECT_EQ(office.tags.size(), 1u);
}

TEST(PeerRecord, ManagedNameComesFromThePeerOptionOfAnOutgoingOnlyBuild) {
    ComposedAppInstance app;
    // The platform layer is initialised, and that is awaited, before the core is used.
    await(app.platformFFI().init(QStringLiteral("main")));
    VelmoraImpl &core = app.core();
    // An ASSERT, because the rest has no meaning in another edition: the name is expected only
    // when the core reports an outgoing-only build.
    ASSERT_TRUE(core.isOutgoingOnly()); // the stand-in's default edition
    // The option must be stored before the peer is read, since the name is looked up during the
    // read; awaiting the call guarantees that order.
    await(core.mainSetPeerOption(QStringLiteral("123"), QStringLiteral("brisel-managed-name"),
                                 QStringLiteral("Front desk")));
    // The second argument gives the reader a core to ask. The other tests leave it out and so read
    // peers without a managed name.
    const Peer p = Peer::fromJson(parse(R"({"id": "123"})"), &core);
    EXPECT_EQ(p.managedName, "Front desk");
    EXPECT_TRUE(Peer::copy(p).managedName.isEmpty());
    // The option was stored under "123", so a peer "456" read with the same core gets nothing: the
    // lookup goes by id.
    EXPECT_TRUE(Peer::fromJson(parse(R"({"id": "456"})"), &core).managedName.isEmpty());
}

// The platform is found by name inside the text, whatever its case and even when it isn't the
// first word, as in "GNU/Linux 6.1". A distribution name alone, such as "Ubuntu 22.04", gives an
// empty platform, and so do null and a number.
TEST(ServerPeer, PlatformOfTheOsText) {
    const struct {
        // Holds JSON text, hence the inner quotes. That lets null and 7 stand in the same table as
        // the strings.
        const char *os;
        const char *platform;
    } cases[] = {
        {R"("windows / 10")", "Windows"},
        {R"("Windows")", "Windows"},
        {R"("Linux / Ubuntu 22.04")", "Linux"},
        {R"("Ubuntu 22.04")", ""},
        {R"("GNU/Linux 6.1")", "Linux"},
        {R"("linux / debian")", "Linux"},
        {R"("macOS / 14.1")", "Mac OS"},
        {R"("android / 13")", "Android"},
        {R"("freebsd")", ""},
        {"null", ""},
        {"7", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.os);
        OrderedJson server = parse(R"({"id": "9", "info": {"username": "ann", "device_name": "pc"},
                                       "user_name": "owner", "device_group_name": "lab", "note": "n"})");
        // Set after parsing, so that the rest of the record stays the same for each row and only
        // the kind or text of os varies.
        server["info"]["os"] = parse(c.os);
        // Two steps: the payload mirrors the server's record, then toPeer moves the nested info
        // fields to the peer. info.device_name becomes the hostname, info.username the username,
        // and the outer user_name the login name.
        const Peer p = PeerPayload::fromJson(server).toPeer();
        EXPECT_EQ(p.platform, QString::fromUtf8(c.platform));
        EXPECT_EQ(p.id, "9");
        EXPECT_EQ(p.username, "ann");
        EXPECT_EQ(p.hostname, "pc");
        EXPECT_EQ(p.loginName, "owner");
        EXPECT_EQ(p.deviceGroupName, "lab");
        EXPECT_EQ(p.note, "n");
    }
}

// status must be a number or null, user a string or null, and id a string. An info that isn't an
// object is let through, so a malformed info does not cost the whole record.
TEST(ServerPeer, StatusAndUserMustHaveTheirKinds) {
    const struct {
        const char *json;
        bool fails;
    } cases[] = {
        {R"({"id": "1", "status": 1, "user": "u"})", false},
        {R"({"id": "1", "status": null, "user": null, "info": "not an object"})", false},
        {R"({"id": "1", "status": "1"})", true},
        {R"({"id": "1", "user": 3})", true},
        {R"({"id": 1})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        bool failed = false;
        // Reading and conversion are both inside the try, so a refusal counts whichever of the two
        // steps raises it.
        try {
            (void)PeerPayload::fromJson(parse(c.json)).toPeer();
        } catch (const PayloadTypeError &) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
    }
}

TEST(AccountUser, StatusNamesAndStoredForm) {
    const struct {
        const char *status;
        UserStatus read;
        // What is written can differ from what was read: 2 and null both read as kNormal, and
        // kNormal is written as 1.
        int written;
    } cases[] = {
        {"-1", UserStatus::kUnverified, -1}, {"0", UserStatus::kDisabled, 0}, {"2", UserStatus::kNormal, 1},
        {"null", UserStatus::kNormal, 1},    {"1", UserStatus::kNormal, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // email and is_admin are given on purpose: the stored form compared below must contain
        // neither.
        OrderedJson j = parse(R"({"name": "ann", "email": "a@b", "is_admin": true})");
        j["status"] = parse(c.status);
        const UserPayload u = UserPayload::fromJson(j);
        EXPECT_EQ(u.status, c.read);
        EXPECT_EQ(u.toJson().dump(),
                  R"({"name":"ann","display_name":"","avatar":"","status":)" + std::to_string(c.written) + "}");
    }
    // Only a JSON boolean makes an administrator. The text "true" reads as false and is not
    // refused, the reverse of how forceAlwaysRelay is read in a peer.
    EXPECT_FALSE(UserPayload::fromJson(parse(R"({"is_admin": "true"})")).isAdmin);
    EXPECT_TRUE(UserPayload::fromJson(parse(R"({"is_admin": true})")).isAdmin);
    // A display name of nothing but spaces counts as empty, so the plain name is shown instead.
    EXPECT_EQ(UserPayload::fromJson(parse(R"({"name": "ann", "display_name": "  "})")).displayNameOrName(), "ann");
    EXPECT_EQ(UserPayload::fromJson(parse(R"({"name": "ann", "display_name": "Ann"})")).displayNameOrName(), "Ann");
    EXPECT_EQ(UserPayload::fromJson(parse(R"({"name": "ann", "display_name": "Ann"})")).toGroupCacheJson().dump(),
              R"({"name":"ann","display_name":"Ann"})");
    // A number in note is refused here, while the peer reader turns it into an empty note. The two
    // readers don't share that leniency.
    EXPECT_THROW((void)UserPayload::fromJson(parse(R"({"note": 1})")), PayloadTypeError);
    EXPECT_THROW((void)UserPayload::fromJson(parse(R"({"verifier": []})")), PayloadTypeError);
    EXPECT_EQ(DeviceGroupPayload::fromJson(parse(R"({"name": "lab"})")).toGroupCacheJson().dump(), R"({"name":"lab"})");
}

TEST(SignInRequest, KeysInOrderAndOnlyWhenSet) {
    LoginRequest first;
    first.username = QStringLiteral("ann");
    first.password = QStringLiteral("pw");
    first.id = QStringLiteral("123");
    first.uuid = QStringLiteral("u-1");
    first.type = QStringLiteral("account");
    // Held as JSON text in the request but written as a nested object, so the writer parses it and
    // a server does not get a string inside a string.
    first.deviceInfo = QStringLiteral(R"({"os": "linux"})");
    // autoLogin is true although nothing here sets it; that is the default of the request.
    EXPECT_EQ(first.toJson().dump(),
              R"({"username":"ann","password":"pw","id":"123","uuid":"u-1","autoLogin":true,"type":"account",)"
              R"("deviceInfo":{"os":"linux"}})");

    LoginRequest second;
    second.username = QStringLiteral("ann");
    second.id = QStringLiteral("123");
    second.uuid = QStringLiteral("u-1");
    second.type = QStringLiteral("email_code");
    second.verificationCode = QStringLiteral("123456");
    second.tfaCode = QStringLiteral("123456");
    second.secret = QStringLiteral("s");
    // Text that can't be parsed gives an empty object, as the last check shows, so a bad device
    // description doesn't stop the sign-in.
    second.deviceInfo = QStringLiteral("not json");
    const OrderedJson j = second;
    // A field that was never set leaves its key out altogether, rather than sending null or an
    // empty string.
    EXPECT_FALSE(j.contains("password"));
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"username", "id", "uuid", "autoLogin", "type", "verificationCode",
                                                   "tfaCode", "secret", "deviceInfo"}));
    EXPECT_EQ(j["autoLogin"], true);
    EXPECT_EQ(j["deviceInfo"], OrderedJson::object());
}

// Null is accepted for tfa_type and user. Beyond the fields, the answer itself has to be an
// object: an array or a bare string is refused with the same error type.
TEST(SignInAnswer, ReaderRefusesWrongKinds) {
    const struct {
        const char *json;
        bool fails;
    } cases[] = {
        {R"({"access_token": "t", "type": "access_token", "user": {"name": "ann"}})", false},
        {R"({"type": "email_check", "tfa_type": null, "secret": "s", "user": null})", false},
        {R"({"access_token": 5})", true},
        {R"({"type": ["access_token"]})", true},
        {R"({"user": "ann"})", true},
        {R"(["access_token"])", true},
        {R"("access_token")", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        bool failed = false;
        try {
            (void)LoginResponse::fromJson(parse(c.json));
        } catch (const PayloadTypeError &) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
    }
    const LoginResponse r = LoginResponse::fromJson(parse(R"({"access_token": "t", "type": "access_token",
                                                               "user": {"name": "ann"}})"));
    EXPECT_EQ(r.accessToken, QStringLiteral("t"));
    // An ASSERT, since the next line dereferences the user, which is empty when the answer carries
    // none.
    ASSERT_TRUE(r.user);
    EXPECT_EQ(r.user->name, "ann");
    EXPECT_EQ(RequestException(401, QStringLiteral("Wrong")).text(), "RequestException, statusCode: 401, error: Wrong");
}

} // namespace
