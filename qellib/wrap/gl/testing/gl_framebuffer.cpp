// glew.h only: Qt's GL headers stay in gl_test_context.cpp.
#include <wrap/gl/testing/gl_test_context.h>

#include <GL/glew.h>

#include <cstdio>

namespace qel {
namespace gltest {

// Needs a current GL context, because glewInit asks the driver for its entry points.
bool LoadGlew() {
  // Makes GLEW load entry points that the driver offers without listing their extensions.
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // Under some platforms glewInit complains while having loaded what it
  // could: the entry points the tests use decide.
  if (glGenFramebuffers == nullptr || glBindFramebuffer == nullptr || glGenBuffers == nullptr) {
    std::fprintf(stderr, "GL test: glewInit gave %u and no framebuffer entry points\n", unsigned(result));
    return false;
  }
  // Errors raised during loading are drained, so that they do not show up in a later glGetError
  // check.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

Framebuffer::~Framebuffer() {
  // Zero means that Create never generated any names. Otherwise the context must still be current
  // for the deletes.
  if (fbo_ == 0) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo_);
  glDeleteRenderbuffers(1, &color_);
  glDeleteRenderbuffers(1, &depth_);
}

// Leaves the new framebuffer bound and the viewport set to its size, so later draws, clears and
// reads go to it. On failure the names stay for the destructor to delete.
bool Framebuffer::Create(int width, int height) {
  width_ = width;
  height_ = height;
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glGenRenderbuffers(1, &color_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::fprintf(stderr, "GL test: framebuffer incomplete\n");
    return false;
  }
  glViewport(0, 0, width, height);
  Clear(0, 0, 0, 0);
  return true;
}

void Framebuffer::Clear(float r, float g, float b, float a) {
  glClearColor(r, g, b, a);
  // 1.0 is the far end of the depth range, so with GL's default depth test whatever is drawn
  // nearer passes.
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Rows come bottom first, four bytes a pixel: in a buffer 64 wide, pixel (2, 1) starts at (64 + 2)
// * 4 = 264.
std::vector<uint8_t> Framebuffer::ReadColor() const {
  std::vector<uint8_t> pixels(size_t(width_) * size_t(height_) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::vector<float> Framebuffer::ReadDepth() const {
  std::vector<float> depth(size_t(width_) * size_t(height_));
  // Rows are packed without padding, so the depth of pixel (x, y) is at y * width_ + x.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  return depth;
}

}  // namespace gltest
}  // namespace qel
