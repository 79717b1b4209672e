// Test and benchmark helpers for GL code: a compatibility-profile context on
// an off-screen surface (made with Qt, which needs an X display: the tests
// run under xvfb-run), GLEW loaded in it, and a framebuffer object with
// colour and depth to draw into and read back. The GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {
namespace gltest {

// Makes the one shared test context current and loads GLEW; false, with a
// line on the error stream, when there is no display or no GL.
bool MakeContextCurrent();

// Frees the context and its surface; call before the application object
// goes, or the process may hang in the GL driver at exit.
void ReleaseContext();

// Defined beside the framebuffer, in a file that includes glew.h.
bool LoadGlew();

// An RGBA8 colour and 24-bit depth framebuffer object, bound on Create.
class Framebuffer {
 public:
  Framebuffer() = default;
  ~Framebuffer();
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // Binds it, sets the viewport to all of it and clears it to clear_rgba.
  bool Create(int width, int height);
  void Clear(float r, float g, float b, float a);
  // Rows bottom up, four bytes a pixel.
  std::vector<uint8_t> ReadColor() const;
  std::vector<float> ReadDepth() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  unsigned fbo_ = 0;
  unsigned color_ = 0;
  unsigned depth_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace gltest
}  // namespace qel
