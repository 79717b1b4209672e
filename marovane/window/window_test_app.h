// One Qt application for every window test of a program, made before the
// first test runs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

namespace marovane {

// Processes events until done() or ms milliseconds have passed (generous:
// the test machines are often loaded); done()'s
// last answer.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace marovane
