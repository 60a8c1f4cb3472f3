// The reader of the desktop clipboard's files the host hands the core: local
// files only, as a JSON list of paths, and only on the GUI thread.
#include "clipboard_file_reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

namespace velmora::host::testing {
namespace {

// The reader's answer decoded; "null" for a null answer. Frees the buffer.
std::string answer() {
    char *text = readClipboardFilePaths();
    const std::string out = text ? text : "null";
    std::free(text);
    return out;
}

void putOnClipboard(const QList<QUrl> &urls, const QString &text = {}) {
    auto *mime = new QMimeData;
    if (!urls.isEmpty()) mime->setUrls(urls);
    if (!text.isEmpty()) mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime);
}

TEST(ClipboardFileReader, ListsLocalFilesOnlyAndOnlyOnTheGuiThread) {
    putOnClipboard({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), QUrl(QStringLiteral("https://example.org/x")),
                    QUrl::fromLocalFile(QString::fromUtf8("/tmp/é"))});
    EXPECT_EQ(nlohmann::json::parse(answer()), nlohmann::json({"/tmp/a b.txt", "/tmp/é"}));

    std::string fromWorker;
    std::thread([&] { fromWorker = answer(); }).join();
    EXPECT_EQ(fromWorker, "null");

    putOnClipboard({QUrl(QStringLiteral("https://example.org/x"))});
    EXPECT_EQ(answer(), "null");
    putOnClipboard({}, QStringLiteral("/tmp/a b.txt"));
    EXPECT_EQ(answer(), "null");
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(answer(), "null");
}

} // namespace
} // namespace velmora::host::testing
