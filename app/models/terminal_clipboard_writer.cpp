/*
 * Writes text to the system clipboard and confirms it by reading it back. The consent path tests
 * its condition first, then writes, and runs the follow-up only after a confirmed write.
 */
#include "models/terminal_clipboard_writer.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

namespace velmora {

QCoro::Task<bool> writeTerminalClipboardPlatform(QString text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qDebug().noquote() << QStringLiteral("[Terminal] Failed to write clipboard: no clipboard");
        co_return false;
    }
    clipboard->setText(text, QClipboard::Clipboard);
    // setText returns no result, so a failed write shows only when the text read back differs.
    if (clipboard->text(QClipboard::Clipboard) != text) {
        qDebug().noquote() << QStringLiteral("[Terminal] Failed to write clipboard: the clipboard kept another text");
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> writeTerminalClipboard(QString text) {
    auto write = writeTerminalClipboardPlatform(std::move(text));
    co_return co_await write;
}

QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> check, QString text,
                                                 std::function<QCoro::Task<void>()> followUp) {
    // A missing check counts as a refusal, so nothing is written without one.
    if (!check || !check()) co_return false;
    auto write = writeTerminalClipboardPlatform(std::move(text));
    const bool written = co_await write;
    if (!written) co_return false;
    if (followUp) {
        auto next = followUp();
        co_await next;
    }
    co_return true;
}

} // namespace velmora
