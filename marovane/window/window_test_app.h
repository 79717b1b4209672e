// One Qt application for every window test of a program, made before the
// first test runs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <functional>

#include "marovane/main_window/sfm_main_window.h"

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

// The screen once the window has painted a frame asked for now.
inline QImage GrabAfterFrame(SfmMainWindow* window, QImage::Format format = QImage::Format_RGB32) {
  const int frames = window->frames_painted();
  window->PostRedraw();
  ProcessEventsUntil([&] { return window->frames_painted() > frames; });
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(format);
}

}  // namespace marovane
