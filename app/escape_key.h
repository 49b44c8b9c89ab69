#pragma once
// The abort key's state as the window last saw it: an application-wide event filter follows the
// Escape key's presses and releases, so the state is brought up to date exactly when events are
// processed (the run pumps them in the status line), and is only ever sampled.

#include <QObject>

#include "files/file_search.h"

namespace app {

class EscapeKeyState : public QObject, public common::EscapeProbe {
  Q_OBJECT
 public:
  // Installs itself on the running application; removed again when destroyed.
  explicit EscapeKeyState(QObject* parent = nullptr);
  ~EscapeKeyState() override;

  bool pressed() override { return m_down; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool m_down = false;
};

}  // namespace app
