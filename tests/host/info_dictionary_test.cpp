// The build's information dictionary: only text members count, anything
// unreadable is an empty dictionary, and the build writes one beside the
// executable with the build's revision.
#include "info_dictionary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

// Opening with WriteOnly truncates, so each call replaces the file; leaving the function closes it
// before the dictionary is read.
void write(const QTemporaryDir &dir, const QByteArray &bytes) {
    QFile f(dir.filePath(QLatin1String(kInfoDictionaryFile)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(InfoDictionary, KeepsTextMembersOnlyAndIsEmptyWhenUnreadable) {
    QTemporaryDir dir;
    EXPECT_TRUE(readInfoDictionary(dir.path()).isEmpty()); // no file

    // A number, null, an array, an object and a boolean stand beside one text member; just the
    // text may survive, though most of the keys are otherwise meaningful.
    write(dir, R"({"TarrowRevision": "1.4.6-r1", "TarrowTestUpdateOrigin": 8443,
                   "TarrowTestUpdatePublicKey": null, "TarrowUpdatePlatform": ["linux-arm64"],
                   "TarrowTestUpdateCA": {"pem": "x"}, "Other": true})");
    EXPECT_EQ(readInfoDictionary(dir.path()), (QVariantMap{{"TarrowRevision", "1.4.6-r1"}}));

    // Valid JSON that is not an object, an object cut short, and an empty file.
    for (const QByteArray &bad : {QByteArray("[\"1.4.6-r1\"]"), QByteArray("{\"TarrowRevision\": "), QByteArray()}) {
        write(dir, bad);
        EXPECT_TRUE(readInfoDictionary(dir.path()).isEmpty()) << bad.toStdString();
    }
}

TEST(InfoDictionary, TheBuildWritesOneBesideTheExecutable) {
    const QVariantMap info = readInfoDictionary(QCoreApplication::applicationDirPath());
    const QString revision = info.value(QStringLiteral("TarrowRevision")).toString();
    // "1.4.6-r1" matches; "1.4.6-r0" and "1.4.6-r01" do not, nor does the empty text that a
    // missing member gives.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+-r[1-9]\\d*$")).match(revision).hasMatch())
        << revision.toStdString();
}

} // namespace
} // namespace velmora::host
