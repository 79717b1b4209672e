/*
 * Puts a Qt application behind the engine's window interface. Installing only registers a static
 * object; its Open checks the display, makes the QApplication and points the engine's hooks at Qt
 * code, and its Close restores the two saved hooks and clears the multisample probe before it
 * destroys the application. Frames, the message loop and quit requests depend on that application,
 * so they do nothing before Open or after Close. Meanwhile an event filter on the application
 * copies key state into HeldKeys.
 */
#include "marovane/window/window_application.h"

#include <QApplication>
#include <QKeyEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <xcb/xcb.h>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/frame_window.h"
#include "marovane/window/get_text_dialog.h"
#include "marovane/window/task_viewer.h"

namespace marovane {

namespace {

// Keeps HeldKeys as the GUI thread sees the keyboard.
class HeldKeyFilter : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      bool down = type == QEvent::KeyPress;
      switch (key->key()) {
        case Qt::Key_Tab:
          HeldKeys.tab = down;
          break;
        case Qt::Key_C:
          HeldKeys.key_c = down;
          break;
        case Qt::Key_X:
          HeldKeys.key_x = down;
          break;
        default:
          break;
      }
      // Modifiers are refreshed on each press or release, whatever the key: pressing C with Ctrl
      // down sets key_c and ctrl together.
      Qt::KeyboardModifiers modifiers = key->modifiers();
      // A modifier's own event reports the state before it changes.
      HeldKeys.ctrl = key->key() == Qt::Key_Control ? down : (modifiers & Qt::ControlModifier) != 0;
      HeldKeys.shift = key->key() == Qt::Key_Shift ? down : (modifiers & Qt::ShiftModifier) != 0;
      HeldKeys.left_alt = key->key() == Qt::Key_Alt ? down : (modifiers & Qt::AltModifier) != 0;
    }
    // The base class answers false, so the event still goes on to its receiver; this filter only
    // watches.
    return QObject::eventFilter(object, event);
  }
};

// Whether 4x multisample windows can be made: a context of that format on a
// hidden surface says.
int ProbeMultisample() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  format.setSamples(4);
  QOffscreenSurface surface;
  surface.setFormat(format);
  surface.create();
  QOpenGLContext context;
  context.setFormat(format);
  if (!surface.isValid() || !context.create()) return 0;
  // A created context reports the format it was granted, which may differ from the request: 0
  // samples granted gives 0, 8 granted gives 4.
  return context.format().samples() >= 4 ? 4 : 0;
}

std::unique_ptr<TaskLogWindow> MakeQtTaskLog() { return std::make_unique<QtTaskLogWindow>(); }

class QtWindowSystem : public WindowSystem {
 public:
  QtWindowSystem(int argc, char** argv) : argc_(argc), argv_(argv) {}

  bool Open(std::string* error) override {
    // Tested first because QApplication aborts the process when its platform plugin cannot
    // connect; this way the caller gets false and a text.
    if (!CanOpenDisplay(error)) return false;
    // Lets a context be made current on another thread than the one it belongs to, as render and
    // task threads need.
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // Closing the last window does not end exec() by itself; PostQuit does.
    app_->setQuitOnLastWindowClosed(false);
    // Qt takes the user's locale; numbers are read and written with '.'.
    std::setlocale(LC_NUMERIC, "C");
    app_->installEventFilter(&held_keys_);
    saved_task_log_ = CreateTaskLogWindowHook;
    saved_get_text_ = GetTextDialogHook;
    CreateTaskLogWindowHook = &MakeQtTaskLog;
    GetTextDialogHook = &QtGetText;
    MultisampleProbeHook = &ProbeMultisample;
    InstallViewerHooks();
    return true;
  }

  std::unique_ptr<MainFrame> CreateFrame(SfmMainWindow* window) override {
    if (!app_) return nullptr;
    return std::make_unique<FrameWindow>(window);
  }

  void RunMessageLoop() override {
    if (app_) app_->exec();
  }

  void PostQuit() override {
    // Queued, so the quit runs on the application's thread once its event loop takes the call, not
    // inside the caller.
    if (app_) QMetaObject::invokeMethod(app_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }

  // The application goes last, after its filter and these hooks are detached. A second call finds
  // app_ null and returns.
  void Close() override {
    if (!app_) return;
    CreateTaskLogWindowHook = saved_task_log_;
    GetTextDialogHook = saved_get_text_;
    MultisampleProbeHook = nullptr;
    app_->removeEventFilter(&held_keys_);
    app_.reset();
  }

 private:
  // QApplication keeps a reference to argc, so it needs a member that lives longer than app_, not
  // a local.
  int argc_;
  char** argv_;
  std::unique_ptr<QApplication> app_;
  HeldKeyFilter held_keys_;
  std::unique_ptr<TaskLogWindow> (*saved_task_log_)() = nullptr;
  int (*saved_get_text_)(void*, std::string*, const char*, const char*) = nullptr;
};

}  // namespace

// Makes a trial X connection and closes it again. An unset or empty QT_QPA_PLATFORM counts as xcb;
// cause is written only when the answer is false.
bool CanOpenDisplay(std::string* cause) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::string name = platform ? platform : "";
  // Other platforms (offscreen, minimal, wayland) report for themselves.
  if (!name.empty() && name.compare(0, 3, "xcb") != 0) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) {
    *cause = "no display: DISPLAY is not set";
    return false;
  }
  // A failed xcb_connect still returns an object, in an error state, which has to be disconnected
  // like a good one.
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  bool reached = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  if (!reached) {
    *cause = std::string("cannot open the display \"") + display + "\"";
    return false;
  }
  return true;
}

void InstallQtWindowSystem(int argc, char** argv) {
  // Built on the first call; later calls keep the first argc and argv and just make the object
  // active again.
  static QtWindowSystem system(argc, argv);
  ActiveWindowSystem = &system;
}

}  // namespace marovane
