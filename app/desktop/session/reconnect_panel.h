// The full-page panel over a session's view while it reconnects by itself,
// or waits for the user after reconnecting stopped.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace velmora {

class ReconnectStatus;
class SupportCodeButton;

class ReconnectPanel : public QWidget {
    Q_OBJECT
public:
    // closeAction closes the session's tab.
    ReconnectPanel(ReconnectStatus &status, std::function<void()> closeAction, QWidget *parent = nullptr);
    ~ReconnectPanel() override;

    // "已等待 M 分 S 秒" for whole seconds.
    static QString waitedText(int elapsedSeconds);

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void follow();

    QPointer<ReconnectStatus> status_;
    std::function<void()> closeAction_;
    QWidget *column_ = nullptr;
    QWidget *spinner_ = nullptr;
    QLabel *cloudOff_ = nullptr;
    QLabel *title_ = nullptr;
    QWidget *codeSlot_ = nullptr;
    SupportCodeButton *code_ = nullptr;
    QLabel *clock_ = nullptr;
    QLabel *message_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *keepWaiting_ = nullptr;
    QPushButton *retry_ = nullptr;
    QPushButton *close_ = nullptr;
};

} // namespace velmora
