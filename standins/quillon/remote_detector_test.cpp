/*
 * Tests the remote detector against a real server on a loopback port, with a fake detector behind
 * it. The fixture runs the server on its own thread; a client's call crosses the socket, reaches
 * the fake, which records its arguments in a shared record, and comes back with values computed
 * from feature indices. Further tests send hand-made frames that the server has to refuse, read
 * single frames over a socket pair without a server, and use a client that has nothing to connect
 * to.
 */
#include "standins/quillon/remote_detector.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "standins/quillon/remote_server.h"

namespace {

// What the server's detector saw, and what it hands back.
struct Seen {
  std::vector<std::string> words;
  // No byte can be -1, so first_pixel shows whether an image arrived; list_count uses -1 in the
  // same way for a keypoint list.
  int width = 0, height = 0, first_pixel = -1;
  int list_count = -1, list_flag = 0;
  int max_dimension = 0;
};
// Written on the server's thread and read by a test after the reply, or the end of the connection,
// has reached it.
Seen seen;

// Its values encode their own position: key i of feature k is 10 * k + i and descriptor entry i is
// k + i / 1000, so a block that is shifted or swapped on the way shows up in the comparison.
class FakeDetector : public quillon::Detector {
 public:
  int FeatureCount() override { return count_; }
  void GetFeatures(float* keys, float* descriptors) override {
    for (int k = 0; k < count_; ++k) {
      if (keys) {
        for (int i = 0; i < 4; ++i) keys[4 * k + i] = 10.0f * k + i;
      }
      if (descriptors) {
        for (int i = 0; i < 128; ++i) descriptors[128 * k + i] = k + i / 1000.0f;
      }
    }
  }
  void SetKeypointList(int count, const float*, int flag) override {
    seen.list_count = count;
    seen.list_flag = flag;
  }
  int CheckContext() override { return quillon::kContextUsable; }
  void ParseArguments(int argc, const char* const* argv) override {
    for (int i = 0; i < argc; ++i) seen.words.push_back(argv[i]);
  }
  int RunOnKeypoints(int count, const float*, int) override {
    count_ = count;
    return 1;
  }
  int RunOnImage(int width, int height, const void* pixels, unsigned, unsigned) override {
    seen.width = width;
    seen.height = height;
    seen.first_pixel = static_cast<const uint8_t*>(pixels)[0];
    // Three features whatever the image, so the count the client reports must have come through
    // the reply.
    count_ = 3;
    return 1;
  }
  void Destroy(int) override { delete this; }
  void SetMaxDimension(int n) override { seen.max_dimension = n; }

 private:
  int count_ = 0;
};

// A server on the loopback address with its own thread.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen();
    std::string error;
    // Port 0 lets the system choose a free port, which is then read back for the clients.
    ASSERT_TRUE(server_.Listen("127.0.0.1", 0, &error)) << error;
    port_ = server_.port();
    thread_ = std::thread([this] {
      while (!stop_ && server_.ServeOne()) ++served_;
    });
  }
  // The server thread may be blocked waiting for a connection. stop_ is set before the wake-up
  // connection is made, so that once that session ends the loop sees it; in the other order the
  // thread could start waiting again and join would hang. A test must destroy its clients first,
  // since the server does not accept the wake-up while it is still serving one of them.
  void TearDown() override {
    stop_ = true;
    quillon::SocketStream wake;
    std::string error;
    wake.Connect("127.0.0.1", port_, &error);
    wake.Close();
    thread_.join();
  }
  // A raw connection for malformed requests.
  quillon::SocketStream Raw() {
    quillon::SocketStream s;
    std::string error;
    EXPECT_TRUE(s.Connect("127.0.0.1", port_, &error)) << error;
    return s;
  }
  // True when the server closed the connection without a reply.
  static bool ClosedByServer(quillon::SocketStream& s) {
    char byte;
    // A reply would begin with a header, so asking for one byte is enough to tell a reply from a
    // closed connection.
    return !s.ReceiveAll(&byte, 1);
  }

  quillon::RemoteServer server_{[] { return new FakeDetector; }};
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
};

TEST_F(RemoteTest, DetectionRoundTripThroughTheServer) {
  // Created with new because Destroy deletes the object.
  auto* client = new quillon::RemoteClient(port_, "127.0.0.1");
  EXPECT_EQ(client->CheckContext(), quillon::kContextUsable);
  const char* words[] = {"-fo", "-1", "-da"};
  client->ParseArguments(3, words);
  client->SetMaxDimension(2000);
  std::vector<uint8_t> image(40 * 30, 9);
  ASSERT_EQ(client->RunOnImage(40, 30, image.data(), quillon::kLuminance, quillon::kUnsignedByte), 1);
  EXPECT_EQ(client->FeatureCount(), 3);
  std::vector<float> keys(12), descriptors(3 * 128);
  client->GetFeatures(keys.data(), descriptors.data());
  // Feature 2, entry 1: 10 * 2 + 1 = 21. The next check reads feature 1, entry 5: 1 + 5 / 1000 =
  // 1.005.
  EXPECT_EQ(keys[4 * 2 + 1], 21.0f);
  EXPECT_FLOAT_EQ(descriptors[128 * 1 + 5], 1.005f);
  const float list[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  client->SetKeypointList(2, list, -1);
  EXPECT_EQ(client->RunOnKeypoints(2, list, 1), 1);
  // The run on two keypoints replaces the count of 3 left by the image run.
  EXPECT_EQ(client->FeatureCount(), 2);
  EXPECT_EQ(seen.words, (std::vector<std::string>{"-fo", "-1", "-da"}));
  EXPECT_EQ(seen.width, 40);
  EXPECT_EQ(seen.height, 30);
  EXPECT_EQ(seen.first_pixel, 9);
  EXPECT_EQ(seen.list_count, 2);
  EXPECT_EQ(seen.list_flag, -1);
  EXPECT_EQ(seen.max_dimension, 2000);
  // The matcher is part of the remote object.
  ASSERT_NE(client->GetMatcher(), nullptr);
  EXPECT_EQ(client->GetMatcher()->CheckContext(), 1);
  client->Destroy(1);
}

TEST_F(RemoteTest, MalformedRequestsEndTheirConnectionAndTheServerGoesOn) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
  };
  // The words are magic, operation and payload size, then the payload. The image case declares 8
  // bytes, which its two sides use up, so none of the 5000 * 5000 pixels is there. The negative
  // side is 0xffffffff, read as -1.
  const Case cases[] = {
      {"wrong magic", {0x12345678, quillon::kOpCheck, 0}},
      {"payload above the limit", {quillon::kFrameMagic, quillon::kOpRunOnImage, 0xfffffff0u}},
      {"image larger than its payload", {quillon::kFrameMagic, quillon::kOpRunOnImage, 8, 5000, 5000}},
      {"negative side", {quillon::kFrameMagic, quillon::kOpRunOnImage, 9, 0xffffffffu, 1, 0}},
      {"keypoint count beyond the floats", {quillon::kFrameMagic, quillon::kOpSetKeypointList, 8, 1000000, 1}},
      {"too many words", {quillon::kFrameMagic, quillon::kOpParseArguments, 4, 1000}},
      {"word without its end", {quillon::kFrameMagic, quillon::kOpParseArguments, 6, 1, 0x41414141, 0x4141}},
      {"unknown operation", {quillon::kFrameMagic, 99, 0}},
      {"trailing bytes", {quillon::kFrameMagic, quillon::kOpCheck, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quillon::SocketStream s = Raw();
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.words.data()),
                               reinterpret_cast<const uint8_t*>(c.words.data()) + 4 * c.words.size());
    // Whole words cannot express a payload of 6 bytes, so the frame is cut after its 12-byte
    // header, the count of 1 and two non-zero bytes; the text then has no terminator.
    if (std::string(c.what) == "word without its end") bytes.resize(12 + 6);
    ASSERT_TRUE(s.SendAll(bytes.data(), bytes.size()));
    EXPECT_TRUE(ClosedByServer(s));
  }
  // A keypoint list with a non-finite value is refused too.
  {
    quillon::SocketStream s = Raw();
    quillon::PayloadWriter w;
    w.Int(1);
    w.Int(1);
    // Count, flag and size are all in order here, which leaves the NaN as the reason for the
    // refusal.
    const float bad[4] = {1, std::numeric_limits<float>::quiet_NaN(), 1, 1};
    w.Floats(bad, 4);
    ASSERT_TRUE(quillon::SendFrame(s, quillon::kOpSetKeypointList, w.bytes()));
    EXPECT_TRUE(ClosedByServer(s));
  }
  // Still the initial value: none of the refused lists got as far as the detector.
  EXPECT_EQ(seen.list_count, -1);
  auto* client = new quillon::RemoteClient(port_, "127.0.0.1");
  EXPECT_EQ(client->CheckContext(), quillon::kContextUsable);
  client->Destroy(1);
}

// A frame's buffer follows the bytes that arrive: a header that claims a
// large payload and then hangs up costs little, and a real one spanning
// several reads arrives whole.
TEST(RemoteFrame, PayloadGrowsWithWhatArrivesNotWithWhatTheHeaderClaims) {
  struct Case {
    const char* what;
    uint32_t claimed;
    size_t sent;
    bool received;
  };
  // The claimed sizes lie below kMaxReplyPayload, so the header is accepted and the reading loop
  // itself is tested. The third case is 3670019 bytes: three steps of 1 MiB and one of 524291
  // bytes.
  const Case cases[] = {
      {"claims 256 MB, sends 10 bytes", 256u << 20, 10, false},
      {"claims 256 MB, sends nothing", 256u << 20, 0, false},
      {"three and a half chunks", (7u << 20) / 2 + 3, (7u << 20) / 2 + 3, true},
      {"empty payload", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    quillon::SocketStream reader(fds[0]);
    // Sending from a second thread is needed because several megabytes may not fit into the
    // socket's buffer, and SendAll would then wait for a reader. The stream out ends with the
    // lambda; the short cases depend on that hang-up to make ReceiveFrame return.
    std::thread writer([&c, fd = fds[1]] {
      quillon::SocketStream out(fd);
      uint32_t header[3] = {quillon::kFrameMagic, 7, c.claimed};
      std::vector<uint8_t> body(c.sent);
      // Neighbouring bytes differ, so a lost or repeated byte would break the comparison.
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
      out.SendAll(header, sizeof header);
      if (!body.empty()) out.SendAll(body.data(), body.size());
    });
    quillon::Frame frame;
    bool received = quillon::ReceiveFrame(reader, quillon::kMaxReplyPayload, &frame);
    writer.join();
    EXPECT_EQ(received, c.received);
    // Leaves room for a vector that doubles as it grows, plus a few chunks. With 10 bytes sent the
    // bound is about 4 MiB, far below the 256 MiB claimed.
    EXPECT_LT(frame.payload.capacity(), 2 * c.sent + (4u << 20));
    if (c.received) {
      EXPECT_EQ(frame.code, 7u);
      ASSERT_EQ(frame.payload.size(), c.sent);
      bool same = true;
      for (size_t i = 0; i < c.sent; ++i) same = same && frame.payload[i] == static_cast<uint8_t>(i * 31);
      EXPECT_TRUE(same);
    }
  }
}

TEST(RemoteClient, NoServerFailsTheContextCheckAndEveryRun) {
  int port = quillon::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  // Capturing starts before the constructor, which is where the message is printed.
  testing::internal::CaptureStderr();
  auto* client = new quillon::RemoteClient(port, "127.0.0.1");
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("quillon: no detector server at 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_EQ(client->CheckContext(), 0);
  uint8_t pixel = 0;
  // The arguments are valid, so the 0 comes from the missing connection and not from the argument
  // check.
  EXPECT_EQ(client->RunOnImage(1, 1, &pixel, quillon::kLuminance, quillon::kUnsignedByte), 0);
  EXPECT_EQ(client->FeatureCount(), 0);
  client->Destroy(1);
}

}  // namespace
