// The server set's share text, byte for byte, and what reading accepts and
// refuses: another installation must read what this one writes.
#include "common/server_config.h"

#include <gtest/gtest.h>

using velmora::ServerConfig;
using velmora::ServerConfigError;

namespace {

// Pins the share text of a server set from both sides: the exact text encode() writes, and what
// decode() accepts or refuses with ServerConfigError. The text is the set's JSON in base64,
// reversed, which is why the padding stands at the front. Trimming happens in the constructor and
// in encode(), but not in decode() or fromOptions(), so several cases set fields directly to get
// around the constructor.
const QString kAbc = QStringLiteral("==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye");

TEST(ServerConfigShareText, WritesTheKnownBytes) {
    EXPECT_EQ(ServerConfig(QStringLiteral("abc"), {}, {}, {}).encode(), kAbc);
    // Written from the raw fields, which are trimmed too.
    ServerConfig padded;
    padded.idServer = QStringLiteral("  abc\t");
    EXPECT_EQ(padded.encode(), kAbc);
    // Non-ASCII as it is (no \u escapes); the URL-safe alphabet shows up here.
    EXPECT_EQ(ServerConfig(QStringLiteral("hé.例"), QStringLiteral("r"), {}, QStringLiteral("k")).encode(),
              QStringLiteral("==QfismI6ISeltmIsIiI6ISawFmIsIiciojI5FGblJnIsIyi-SuLpOMaiojI0N3boJye"));
}

TEST(ServerConfigShareText, ReadsWhatIsAccepted) {
    QString standard = kAbc;
    // Two rows use this set: one as encoded, one with "-" and "_" turned into "+" and "/", so that
    // both base64 alphabets are read.
    const ServerConfig unicode(QStringLiteral("hé.例:21116"), QStringLiteral("relay.例"), QStringLiteral("https://ä"),
                               QStringLiteral("ключ="));
    const struct {
        const char *name;
        QString text;
        ServerConfig expected;
    } cases[] = {
        {"worked example", kAbc, ServerConfig(QStringLiteral("abc"), {}, {}, {})},
        {"without padding", kAbc.mid(2), ServerConfig(QStringLiteral("abc"), {}, {}, {})},
        {"standard alphabet", QString(unicode.encode()).replace('-', '+').replace('_', '/'), unicode},
        {"non-ASCII round trip", unicode.encode(), unicode},
        {"all empty", ServerConfig().encode(), ServerConfig()},
        {"plain JSON, host only", QStringLiteral(R"({"host":"h:1"})"), ServerConfig(QStringLiteral("h:1"), {}, {}, {})},
        {"null members and extra ones", QStringLiteral(R"({"host":"h","relay":null,"x":5})"),
         ServerConfig(QStringLiteral("h"), {}, {}, {})},
        {"not trimmed when read", QStringLiteral(R"({"host":" h ","key":" k"})"),
         [] {
             // The constructor would trim " h " to "h", so the expected blanks are assigned
             // afterwards.
             ServerConfig c;
             c.idServer = QStringLiteral(" h ");
             c.key = QStringLiteral(" k");
             return c;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServerConfig::decode(c.text), c.expected);
    }
    // Malformed UTF-8 inside the base64 is replaced, not refused.
    const QByteArray bad = QByteArray(R"({"host":"a)") + char(0xff) + QByteArray(R"("})");
    QString text = QString::fromLatin1(bad.toBase64());
    // Reversed like a real share text, so that only the bad byte is unusual.
    std::reverse(text.begin(), text.end());
    EXPECT_EQ(ServerConfig::decode(text).idServer, QStringLiteral("a\uFFFD"));
}

TEST(ServerConfigShareText, RefusesWhatIsNotASet) {
    // Wraps JSON in the form of a share text, so that a refusal comes from the content and not
    // from the encoding.
    auto reversedBase64 = [](const char *json) {
        QString t = QString::fromLatin1(QByteArray(json).toBase64());
        std::reverse(t.begin(), t.end());
        return t;
    };
    // In the first row, the text without its two padding signs has 58 characters and three more
    // make 61, which is 4 * 15 + 1. Base64 cannot have that length, as a single left-over
    // character holds only six bits, less than a byte.
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"length 4n+1", kAbc.mid(2) + QStringLiteral("AAA")},
        {"not base64", QStringLiteral("not a share text!")},
        {"numeric host", QStringLiteral(R"({"host":5})")},
        {"numeric host in base64", reversedBase64(R"({"host":5})")},
        {"array", reversedBase64(R"(["host"])")},
        {"plain JSON array", QStringLiteral(R"(["a"])")},
        {"key an object", reversedBase64(R"({"host":"a","key":{}})")},
        {"empty", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ServerConfig::decode(c.text), ServerConfigError);
    }
}

TEST(ServerConfigShareText, ConstructorTrimsAndOptionsDoNot) {
    const ServerConfig built(QStringLiteral(" a "), QStringLiteral("b\n"), QStringLiteral("\tc"), QStringLiteral(" d"));
    EXPECT_EQ(built, ServerConfig(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")));
    // The relay and api options are missing here and are read as empty, without an error.
    const ServerConfig read =
        ServerConfig::fromOptions({{QStringLiteral("custom-rendezvous-server"), QStringLiteral(" id ")},
                                   {QStringLiteral("key"), QStringLiteral("k")}});
    EXPECT_EQ(read.idServer, QStringLiteral(" id "));
    EXPECT_EQ(read.relayServer, QString());
    EXPECT_EQ(read.apiServer, QString());
    EXPECT_EQ(read.key, QStringLiteral("k"));
}

} // namespace
