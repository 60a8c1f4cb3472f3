// A support code (the member service's "TRW-ORVO-…" codes, the connection's
// "TRW-CONNECT") as a button that copies it, so that the user can hand it to
// customer service.
#pragma once

#include <QPushButton>

#include <functional>

namespace velmora {

class SupportCodeButton : public QPushButton {
    Q_OBJECT
public:
    // Writes a text to the system clipboard; answers whether it is there.
    using ClipboardWrite = std::function<bool(const QString &)>;

    explicit SupportCodeButton(QString code, QWidget *parent = nullptr);
    const QString &code() const { return code_; }
    // The system clipboard unless another is given.
    void setClipboardWrite(ClipboardWrite write) { write_ = std::move(write); }

    // The system clipboard: written, then read back.
    static bool writeSystemClipboard(const QString &text);

private:
    void copy();

    QString code_;
    ClipboardWrite write_ = &SupportCodeButton::writeSystemClipboard;
};

} // namespace velmora
