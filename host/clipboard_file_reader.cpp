/*
 * Turns the local files on the clipboard into one C string of compact JSON, and gives the core a
 * pointer to that function when a setter for it can be found at run time.
 */
#include "clipboard_file_reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace velmora::host {

char *readClipboardFilePaths() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasUrls()) return nullptr;
    QJsonArray paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    if (paths.isEmpty()) return nullptr;
    const QByteArray text = QJsonDocument(paths).toJson(QJsonDocument::Compact);
    char *out = static_cast<char *>(std::malloc(size_t(text.size()) + 1));
    // The extra byte is the zero QByteArray keeps after its data, so the result ends as a C
    // string.
    if (out) std::memcpy(out, text.constData(), size_t(text.size()) + 1);
    return out;
}

void installClipboardFileReader() {
    using Setter = void (*)(char *(*)());
    // The lookup sees only what is loaded globally by now, so the core must be loaded first.
    auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "velmora_standin_set_clipboard_file_reader"));
    if (set) set(&readClipboardFilePaths);
}

} // namespace velmora::host
