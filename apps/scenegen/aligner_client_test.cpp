/*
 * Runs the window's aligner client over real UDP sockets on the loopback network, with the service
 * played by a test socket in two tests and by real processes started from the window's buttons in
 * the others. The fixture chooses two free ports and hands them on through the environment, so
 * they must be set before a client or a process starts. Texts go from the service side through the
 * client thread into the "logging" view, which the tests poll while events run; button clicks send
 * requests the other way. Answers to file dialogs are queued in dialogs_ before the click that
 * asks for them.
 */
#include "apps/scenegen/aligner_client.h"
#include "apps/scenegen/testing/window_fixture.h"

#include <QPushButton>
#include <QTest>

namespace {

// The window's client on free ports; the test plays the service or starts
// the real velmora_server, which inherits the ports.
class AlignerClient : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    servicePort_ = freeUdpPort();
    clientPort_ = freeUdpPort();
    // Both the client in this process and a service process started later take their ports from
    // these variables, so they have to stand before either one starts.
    qputenv("VELMORA_SERVICE_PORT", QByteArray::number(servicePort_));
    qputenv("VELMORA_CLIENT_PORT", QByteArray::number(clientPort_));
  }
  void TearDown() override {
    // The window goes first, while the ports it worked with are still set. The variables are then
    // removed so that a later test in this process does not inherit them.
    window_.reset();
    qunsetenv("VELMORA_SERVICE_PORT");
    qunsetenv("VELMORA_CLIENT_PORT");
  }

  // The paragraphs of the server-message view.
  QStringList lines() const { return widget<QTextEdit>("logging")->toPlainText().split('\n'); }
  bool waitForLines(int n) {
    // Splitting an empty view still gives one empty string, so a count of 1 alone would pass
    // before anything arrived; the first line must hold text too.
    return QTest::qWaitFor([&] { return lines().size() >= n && !lines().first().isEmpty(); }, 5000);
  }
  bool waitForLog(const QString& text) {
    return QTest::qWaitFor([&] { return lines().contains(text); }, 10000);
  }
  // Sends from 127.0.0.1 (or another address) to the client.
  void serviceSays(const QByteArray& bytes, const char* from = "127.0.0.1") {
    QUdpSocket peer;
    // Port 0 lets the system pick a sending port, so only the address tells the client who is
    // speaking. A failed assertion here leaves this helper, not the calling test.
    ASSERT_TRUE(peer.bind(QHostAddress(QLatin1String(from)), 0));
    peer.writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), quint16(clientPort_));
  }
  // The next request the window sends to the service port.
  QByteArray nextRequest(QUdpSocket& service) {
    const bool arrived =
        service.hasPendingDatagrams() || QTest::qWaitFor([&] { return service.hasPendingDatagrams(); }, 5000);
    if (!arrived) return "<none>";
    QByteArray bytes(int(service.pendingDatagramSize()), '\0');
    service.readDatagram(bytes.data(), bytes.size());
    return bytes;
  }
  bool buttonsOn() const {
    const bool add = widget<QPushButton>("add_new_image")->isEnabled();
    // The two buttons must switch together, so each reading also checks that they agree.
    EXPECT_EQ(add, widget<QPushButton>("query_image_list")->isEnabled());
    return add;
  }

  int servicePort_ = 0;
  int clientPort_ = 0;
};

TEST_F(AlignerClient, ShowsEveryTextAndSwitchesOnlyOnTheExactOnes) {
  Client* client = window_->startAlignerClient();
  ASSERT_TRUE(client->isBound());

  // Only the exact text "server ready" switches the buttons on: a capital letter or a trailing
  // newline does not count. Other texts leave them as they are. A datagram of 1026 bytes is shown
  // as its first 1024, and one with a zero byte ends there, which is why that entry gives its
  // length of 7.
  const struct {
    QByteArray datagram;
    QStringList shown;
    bool on;
  } steps[] = {
      {"Server ready", {"Server ready"}, false},
      {"server ready\n", {"server ready", ""}, false},
      {"server ready", {"server ready"}, true},
      {QByteArray(1024, 'x'), {QString(1024, 'x')}, true},
      {QByteArray(1024, 'y') + "zz", {QString(1024, 'y')}, true},
      {QByteArray("abc\0def", 7), {"abc"}, true},
      {"server stopped", {"server stopped"}, false},
  };
  int expected = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.datagram.left(20).toStdString());
    serviceSays(s.datagram);
    const int before = expected;
    // The view only grows, so the total is carried along: the seven steps bring it to 1, 3, 4, 5,
    // 6, 7 and 8 lines, the second adding two because of its newline.
    expected += s.shown.size();
    ASSERT_TRUE(waitForLines(expected)) << lines().join("|").toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(lines().mid(before), s.shown);
    EXPECT_EQ(buttonsOn(), s.on);
  }

  // Another sender on the loopback network is not the service.
  serviceSays("server ready", "127.0.0.2");
  // Five at once arrive whole and in order.
  for (int i = 1; i <= 5; ++i) serviceSays("message " + QByteArray::number(i));
  ASSERT_TRUE(waitForLines(expected + 5));
  // The wait above ends as soon as 13 lines are there; the pause gives a surplus line time to
  // appear and spoil the comparison.
  QTest::qWait(100);
  EXPECT_EQ(lines().mid(expected), (QStringList{"message 1", "message 2", "message 3", "message 4", "message 5"}));
  EXPECT_FALSE(buttonsOn());
}

TEST_F(AlignerClient, ButtonsSendTheRequestsAndASecondClientIsRefused) {
  QUdpSocket service;
  ASSERT_TRUE(service.bind(QHostAddress(QHostAddress::LocalHost), quint16(servicePort_)));
  ASSERT_TRUE(window_->startAlignerClient()->isBound());
  serviceSays("server ready");
  ASSERT_TRUE(QTest::qWaitFor([&] { return buttonsOn(); }, 5000));

  widget<QPushButton>("query_image_list")->click();
  EXPECT_EQ(nextRequest(service), "img_list");
  // The path goes unquoted, with all the bytes of its local encoding.
  const QString image = QStringLiteral("/img/new phöto.jpg");
  dialogs_.files = {image};
  widget<QPushButton>("add_new_image")->click();
  const QByteArray align = nextRequest(service);
  EXPECT_EQ(align, "align@" + image.toLocal8Bit());
  // The prefix is 6 bytes. In a UTF-8 locale the path has 18 characters but 19 bytes, so a length
  // counted in characters would lose the last byte.
  EXPECT_EQ(align.size(), 6 + image.toLocal8Bit().size());
  EXPECT_TRUE(lines().contains("server is down")) << "no service process was started";
  widget<QPushButton>("stop_velmora_server")->click();
  EXPECT_EQ(nextRequest(service), "stop");

  // The port is held: the second client says so and ends.
  Client* second = window_->startAlignerClient();
  EXPECT_FALSE(second->isBound());
  const std::string refused = "message: : bound of port " + std::to_string(clientPort_) +
                              " failed. You will not receive messages from server";
  // The message comes from the thread's failed bind and is shown through the window, so it is
  // waited for with the event loop running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs_.boxes() == std::vector<std::string>{refused}; }, 5000));

  // Closing the window tells the service to stop and ends the client.
  window_->close();
  EXPECT_EQ(nextRequest(service), "stop");
  EXPECT_EQ(window_->alignerClient(), nullptr) << "the client thread has ended and gone";
  // Deferred deletions normally wait for the event loop; this carries them out before the test
  // ends.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(AlignerClient, DrivesTheRealServiceThroughTheWholeProtocol) {
  const QString a = photo("site/a.jpg");
  const QString b = photo("site/b c.jpg");
  const QString index = write("site/scene.kvx", "<scene><collection thumbnailBar=\"top\" shotColor=\"1 1 1\">" +
                                                     kvxShot(1, "a.jpg", "true", "1", 50) +
                                                     kvxShot(0, "b c.jpg", "true", "1", 50) + "</collection></scene>");
  dialogs_.files = {index};
  widget<QPushButton>("start_velmora_server")->click();
  ASSERT_TRUE(waitForLog("server ready")) << lines().join("|").toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return buttonsOn(); }, 5000));

  widget<QPushButton>("query_image_list")->click();
  // The image a.jpg is last in display order, so once it is shown the other path has arrived as
  // well.
  ASSERT_TRUE(waitForLog(a));
  EXPECT_EQ(lines().mid(lines().indexOf("server ready") + 1), (QStringList{b, a})) << "display order";

  const QString added = photo("new photo.jpg");
  dialogs_.files = {added};
  widget<QPushButton>("add_new_image")->click();
  EXPECT_TRUE(waitForLog("received " + added));
  // The counterpart of the test above, where the same click without a service process logs this
  // line.
  EXPECT_FALSE(lines().contains("server is down"));

  widget<QPushButton>("stop_velmora_server")->click();
  EXPECT_TRUE(waitForLog("server stopped"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !buttonsOn(); }, 5000));
  // The process ends some time after its last text, so its removal is waited for separately.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->alignerProcess() == nullptr; }, 5000))
      << "the ended service process is deleted";
}

TEST_F(AlignerClient, PreparingTheServiceRunsTheConverterIntoTheLog) {
  const QString a = photo("site/a.jpg");
  const QString index = write("site/scene.kvx", "<scene><collection thumbnailBar=\"top\" shotColor=\"1 1 1\">" +
                                                     kvxShot(0, "a.jpg", "true", "1", 50) + "</collection></scene>");
  dialogs_.files = {index};
  widget<QPushButton>("create_velmora_server")->click();
  const QString done = "It's done! You can start the server now (or in the future) for this kvx..";
  ASSERT_TRUE(waitForLog(done)) << lines().join("|").toStdString();
  const QStringList shown = lines();
  EXPECT_EQ(shown.mid(0, 3), (QStringList{"Preparing the server",
                                          "This operation need to be done just once for KVX, but it takes a few "
                                          "seconds per image.",
                                          ""}));
  EXPECT_TRUE(shown.contains("...please wait..."));
  // The converter prints the index it works on.
  EXPECT_TRUE(widget<QTextEdit>("logging")->toPlainText().contains(index));
  // The converter leaves its result beside the photograph, under the same base name.
  EXPECT_TRUE(QFile::exists(path("site/a.xml")));
  EXPECT_EQ(dialogs_.shown.front().title, "Open kvx file");
  EXPECT_EQ(dialogs_.shown.front().text, "Kvx file (*.kvx)");
}

}  // namespace
