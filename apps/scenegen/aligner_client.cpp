// The aligner client thread and the window's aligner slots: preparing the
// service data with kvx_2_velmora, starting the service, the requests and
// the hand-off of received texts.
#include "apps/scenegen/aligner_client.h"

#include "apps/scenegen/main_window.h"
#include "ui_main_window.h"

#include <QDir>
#include <QUdpSocket>

#include <cstring>

namespace {

// A longer datagram is cut to this size and its remainder discarded.
const int kBufferSize = 1024;
// Also bounds how long the thread takes to notice an interruption request while it waits.
const int kWaitMs = 300;

int portFromEnvironment(const char* name, int fallback) {
  bool ok = false;
  const int port = qEnvironmentVariable(name).toInt(&ok);
  // An unset variable, text that is no number, or a value outside 1 to 65535 gives the fallback;
  // 70000 does, for example.
  return ok && port > 0 && port < 65536 ? port : fallback;
}

QString currentFolder() { return QDir::current().absolutePath(); }

}  // namespace

// Requests go to this port and messages arrive on the client port. Both variables are read at each
// call.
int alignerServicePort() { return portFromEnvironment("VELMORA_SERVICE_PORT", 8084); }
int alignerClientPort() { return portFromEnvironment("VELMORA_CLIENT_PORT", 8083); }

Client::Client(MainWindow* owner) : QThread(owner), window(owner) {}

bool Client::waitForBind(int ms) {
  if (!bindTried_.tryAcquire(1, ms)) return false;
  // The permit is put back so that later calls return at once. False means either that the bind
  // failed or that it was not tried within ms.
  bindTried_.release();
  return bound_;
}

void Client::run() {
  // Created inside run() so that the socket belongs to this thread, where it is used without an
  // event loop.
  QUdpSocket socket;
  // 127.0.0.1 only, and exclusively: a second client must fail here.
  bound_ = socket.bind(QHostAddress(QHostAddress::LocalHost), quint16(alignerClientPort()),
                       QAbstractSocket::DontShareAddress);
  // Released after bound_ is set, and on failure too, so a waiting caller gets the result without
  // sitting out its timeout.
  bindTried_.release();
  if (!bound_) {
    emit window->boundfailed_signal();
    return;
  }
  const QHostAddress service(QHostAddress::LocalHost);
  char buffer[kBufferSize];
  while (!isInterruptionRequested()) {
    if (!socket.waitForReadyRead(kWaitMs)) continue;
    while (socket.hasPendingDatagrams() && !isInterruptionRequested()) {
      QHostAddress sender;
      const qint64 size = socket.readDatagram(buffer, kBufferSize, &sender);
      if (size < 0) break;
      // Only the service's own address may switch the controls.
      if (sender != service) continue;
      // The text ends at the first NUL, if there is one. "server ready" sent with its terminator
      // is 13 bytes; keeping the last one would make the comparison in handleServerMessage() fail.
      const char* end = static_cast<const char*>(std::memchr(buffer, '\0', size_t(size)));
      const int length = end ? int(end - buffer) : int(size);
      handleServerMessage(QString::fromLocal8Bit(buffer, length));
    }
  }
}

// Passes one text at a time: take the slot, store the text, then signal. append_message() gives
// the slot back, so serverMessage is not overwritten before it is shown. An interruption while
// waiting drops the text.
void Client::handleServerMessage(const QString& text) {
  // The GUI thread frees the slot once it has shown the previous text.
  while (!window->messageHandoff.tryAcquire(1, kWaitMs))
    if (isInterruptionRequested()) return;
  window->serverMessage = text;
  emit window->message_ready();
  if (text == QLatin1String("server ready"))
    emit window->server_ready_signal();
  else if (text == QLatin1String("server stopped"))
    emit window->server_stopped_signal();
}

Client* MainWindow::startAlignerClient() {
  Client* client = new Client(this);
  alignerClient_ = client;
  watchThread(client);
  client->start(QThread::InheritPriority);
  // Waits up to a second for the bind attempt. The result is not needed here, as run() reports a
  // failure by signal.
  client->waitForBind(1000);
  return client;
}

void MainWindow::create_velmora_server() {
  const QString path = dialogs_->openFileName(this, tr("Open kvx file"), currentFolder(), tr("Kvx file (*.kvx)"));
  if (path.isEmpty()) return;
  log(tr("Preparing the server"));
  log(tr("This operation need to be done just once for KVX, but it takes a few seconds per image.\n"));
  log(tr("...please wait..."));
  // One QProcess runs one program at a time, so a request during a conversion starts nothing.
  if (converterProcess.state() == QProcess::NotRunning)
    startProgram(&converterProcess, QStringLiteral("kvx_2_velmora"), {path});
}

void MainWindow::updateLog() { log(QString::fromLocal8Bit(converterProcess.readAllStandardOutput())); }

void MainWindow::finished_kvx2velmora_process() {
  // Does not depend on the exit code, which is 1 for the converter in every case.
  log(tr("It's done! You can start the server now (or in the future) for this kvx.."));
}

void MainWindow::start_velmora_server() {
  const QString path = dialogs_->openFileName(this, tr("Open kvx file"), currentFolder(), tr("Kvx file (*.kvx)"));
  if (path.isEmpty()) return;
  // The client comes first so that its port is normally bound before the service sends anything; a
  // datagram to an unbound port is lost.
  startAlignerClient();
  alignerProcess_ = startDetachedHelper(QStringLiteral("velmora_server"), {path});
}

void MainWindow::stop_velmora_server() { sendToService(QStringLiteral("stop")); }

void MainWindow::query_image_list() { sendToService(QStringLiteral("img_list")); }

void MainWindow::add_new_image() {
  // Only a notice: the dialog still opens and the request is still sent.
  if (!alignerProcess_ || alignerProcess_->state() != QProcess::Running) log(tr("server is down"));
  const QString path =
      dialogs_->openFileName(this, tr("Open image file"), currentFolder(), tr("Image file (*.jpg)"));
  if (!path.isEmpty()) sendToService(QStringLiteral("align@") + path);
}

void MainWindow::enable_add_image() {
  ui->add_new_image->setEnabled(true);
  ui->query_image_list->setEnabled(true);
}

void MainWindow::disable_add_image() {
  ui->add_new_image->setEnabled(false);
  ui->query_image_list->setEnabled(false);
}

void MainWindow::append_message() {
  log(serverMessage);
  // Releases only a taken slot, so an extra call cannot add a second permit and let two texts
  // through.
  if (messageHandoff.available() == 0) messageHandoff.release();
}

void MainWindow::boundfailed() {
  dialogs_->message(tr("bound of port %1 failed. You will not receive messages from server").arg(alignerClientPort()));
}

void MainWindow::sendToService(const QString& text) {
  QUdpSocket socket;
  // UDP gives no sign of delivery, so a request to a stopped service simply disappears. Replies
  // come through the client thread, not this short-lived socket.
  socket.writeDatagram(text.toLocal8Bit(), QHostAddress(QHostAddress::LocalHost), quint16(alignerServicePort()));
}

// The cast relies on startAlignerClient() storing a Client in this pointer.
Client* MainWindow::alignerClient() const { return static_cast<Client*>(alignerClient_.data()); }
