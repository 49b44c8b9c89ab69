#include "app/escape_key.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

namespace app {

EscapeKeyState::EscapeKeyState(QObject* parent) : QObject(parent) {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->installEventFilter(this);
}

EscapeKeyState::~EscapeKeyState() {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeEventFilter(this);
}

bool EscapeKeyState::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Auto-repeat sends release/press pairs while the key is held: they do not change its state.
      if (key->key() == Qt::Key_Escape && !key->isAutoRepeat())
        m_down = event->type() == QEvent::KeyPress;
      break;
    }
    case QEvent::ApplicationDeactivate:
      // A release that happens in another program never reaches us.
      m_down = false;
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app
