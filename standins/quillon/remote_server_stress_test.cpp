// The detection server under several clients at once, well-formed sessions
// and malformed frames mixed: every good session gets its own answers and
// the server outlives every bad one. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "standins/quillon/remote_detector.h"
#include "standins/quillon/remote_protocol.h"
#include "standins/quillon/remote_server.h"

namespace {

// Answers from the image alone, so each client can check its own: as many
// features as the first pixel says, keypoint x = width + feature.
class EchoDetector : public quillon::Detector {
 public:
  int FeatureCount() override { return count_; }
  void GetFeatures(float* keys, float* descriptors) override {
    for (int k = 0; k < count_; ++k) {
      if (keys) {
        for (int i = 0; i < 4; ++i) keys[4 * k + i] = i == 0 ? float(width_ + k) : 0.0f;
      }
      if (descriptors) {
        for (int i = 0; i < 128; ++i) descriptors[128 * k + i] = float(k);
      }
    }
  }
  void SetKeypointList(int, const float*, int) override {}
  int CheckContext() override { return quillon::kContextUsable; }
  void ParseArguments(int, const char* const*) override {}
  int RunOnKeypoints(int count, const float*, int) override {
    count_ = count;
    return 1;
  }
  int RunOnImage(int width, int, const void* pixels, unsigned, unsigned) override {
    width_ = width;
    count_ = static_cast<const uint8_t*>(pixels)[0];
    return 1;
  }
  void Destroy(int) override { delete this; }
  void SetMaxDimension(int) override {}

 private:
  int count_ = 0, width_ = 0;
};

TEST(RemoteServerStress, EightClientsWithMalformedFramesMixedIn) {
  quillon::RemoteServer server([] { return new EchoDetector; });
  std::string error;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, &error)) << error;
  const int port = server.port();
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop && server.ServeOne()) {
    }
  });

  constexpr int kClients = 8, kRounds = 6;
  std::atomic<int> good{0}, refused{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        if ((c + round) % 3 == 0) {
          // A frame the server must refuse: an image larger than its payload,
          // or a bad magic word.
          quillon::SocketStream raw;
          std::string e;
          if (!raw.Connect("127.0.0.1", port, &e)) {
            ++wrong;
            continue;
          }
          const uint32_t words[5] = {round % 2 ? quillon::kFrameMagic : 0x12345678u, quillon::kOpRunOnImage, 8,
                                     5000, 5000};
          char byte;
          if (raw.SendAll(words, sizeof words) && !raw.ReceiveAll(&byte, 1)) {
            ++refused;
          } else {
            ++wrong;
          }
          continue;
        }
        auto* client = new quillon::RemoteClient(port, "127.0.0.1");
        const int width = 20 + c, features = 1 + (c * kRounds + round) % 7;
        std::vector<uint8_t> image(static_cast<size_t>(width) * 10, static_cast<uint8_t>(features));
        bool ok = client->CheckContext() == quillon::kContextUsable &&
                  client->RunOnImage(width, 10, image.data(), quillon::kLuminance, quillon::kUnsignedByte) == 1 &&
                  client->FeatureCount() == features;
        if (ok) {
          std::vector<float> keys(4 * static_cast<size_t>(features)), descriptors(128 * static_cast<size_t>(features));
          client->GetFeatures(keys.data(), descriptors.data());
          for (int k = 0; k < features; ++k) {
            ok = ok && keys[4 * k] == float(width + k) && descriptors[128 * k + 127] == float(k);
          }
        }
        client->Destroy(1);
        ++(ok ? good : wrong);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  quillon::SocketStream wake;
  wake.Connect("127.0.0.1", port, &error);
  wake.Close();
  serving.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(good.load() + refused.load(), kClients * kRounds);
  EXPECT_GT(refused.load(), 0);
}

}  // namespace
