#include "font_warm_up.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QThread>

namespace velmora::host {

FontWarmUp::FontWarmUp()
    : thread_(QThread::create([] {
          // The configuration and the font list, then the application font
          // and its engine for Latin text.
          QFontDatabase::families();
          QFontMetrics(QGuiApplication::font()).horizontalAdvance(QStringLiteral("Velmora 0123456789"));
      })) {
    thread_->start();
}

FontWarmUp::~FontWarmUp() { thread_->wait(); }

} // namespace velmora::host
