// The receiving side of the aligner protocol: one thread per start of the
// service, bound to the client port on 127.0.0.1, passing every text it
// receives to its window through the window's one-slot hand-off. Created and
// started on the GUI thread; run() is the thread body; it ends when the bind
// fails or an interruption is requested.
#pragma once

#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

class MainWindow;

// The protocol's ports: VELMORA_SERVICE_PORT (8084), where requests go, and
// VELMORA_CLIENT_PORT (8083), where the service's texts arrive. A value that
// is not a port number gives the default.
int alignerServicePort();
int alignerClientPort();

class Client : public QThread {
 public:
  explicit Client(MainWindow* owner);

  // Waits up to ms for the bind to be tried; true when the port is held.
  bool waitForBind(int ms);
  bool isBound() const { return bound_; }

 protected:
  void run() override;

 private:
  void handleServerMessage(const QString& text);

  MainWindow* window;
  std::atomic<bool> bound_{false};
  QSemaphore bindTried_;
};
