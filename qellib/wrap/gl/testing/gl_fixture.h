// Fixture of the GL tests: the shared test context current, a 64 x 64
// framebuffer cleared to black, an orthographic projection of x and y in
// -1 ... 1 and a model-view that puts the origin 4 units in front of the eye.
#pragma once

#include <wrap/gl/testing/gl_test_context.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel {
namespace gltest {

class GlFixture : public ::testing::Test {
 public:
  static constexpr int kSize = 64;
  // x or y of the centre of pixel i.
  static float Centre(int i) { return (float(i) + 0.5f) / (kSize / 2.0f) - 1.0f; }

 protected:

  void SetUp() override {
    ASSERT_TRUE(MakeContextCurrent()) << "needs an X display with GL: run under xvfb-run -a";
    fb_.reset(new Framebuffer);
    ASSERT_TRUE(fb_->Create(kSize, kSize));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, 1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -4);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    fb_.reset();
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  std::array<uint8_t, 4> Pixel(int x, int y) const {
    const std::vector<uint8_t> c = fb_->ReadColor();
    const size_t at = (size_t(y) * kSize + size_t(x)) * 4;
    return {c[at], c[at + 1], c[at + 2], c[at + 3]};
  }
  // Pixels whose colour is not the cleared black.
  int LitPixels() const {
    const std::vector<uint8_t> c = fb_->ReadColor();
    int n = 0;
    for (size_t i = 0; i < c.size(); i += 4) n += (c[i] | c[i + 1] | c[i + 2]) != 0;
    return n;
  }

  std::unique_ptr<Framebuffer> fb_;
};

}  // namespace gltest
}  // namespace qel
