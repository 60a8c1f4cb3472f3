// The view of a chat model: the current thread's messages and an input
// line. It keeps no state of its own and follows the model's notifications.
#pragma once

#include "models/chat_model.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <vector>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmora {

enum class ChatPageType { desktopCM, mobileMain };

// The input line: one to five lines, growing with the text. Its keys go
// through the model's Enter handler, which needs to know which Shift key
// is held.
class ChatInput : public QPlainTextEdit {
    Q_OBJECT
public:
    ChatInput(ChatModel &model, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void followModelText(const QString &text);
    void fitHeight();

    ChatModel &model_;
    bool leftShiftHeld_ = false;
};

// "9:05": the hour unpadded, the minute padded.
QString chatMessageTime(const QDateTime &time);
// The separator above a message written at time, seen at now.
QString chatDateSeparator(const QDateTime &time, const QDateTime &now);
// Where separators go in a thread listed oldest first: before the first
// message and before each that follows the previous one by a day or more.
std::vector<bool> chatSeparatorsBefore(const std::vector<QDateTime> &oldestFirst);

class ChatPage : public QWidget {
    Q_OBJECT
public:
    // type: desktopCM in the connection manager's side page; none over a session.
    ChatPage(ChatModel &model, std::optional<ChatPageType> type = std::nullopt, QWidget *parent = nullptr);

    ChatModel &model() const { return model_; }
    ChatInput *input() const { return input_; }
    QWidget *messageList() const { return list_; }
    bool readOnly() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void rebuild();
    void followScroll();
    void sendFromButton();

    ChatModel &model_;
    std::optional<ChatPageType> type_;
    QScrollArea *scroll_ = nullptr;
    QWidget *list_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QWidget *inputRow_ = nullptr;
    ChatInput *input_ = nullptr;
    QToolButton *send_ = nullptr;
    QToolButton *toBottom_ = nullptr;
    std::vector<QWidget *> bubbles_;
};

} // namespace velmora
