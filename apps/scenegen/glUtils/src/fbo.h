// A framebuffer object rendering into textures it does not own. Uses the GL
// context current in the calling thread, with GLEW loaded.
#pragma once

#include "apps/scenegen/glUtils/src/texture.h"

#include <vector>

// True when the bound framebuffer is complete; otherwise prints the reason.
bool checkFramebufferStatus();

class Fbo {
 public:
  static constexpr unsigned kNoRenderbuffer = 9999;

  Fbo() = default;
  ~Fbo();
  Fbo(const Fbo&) = delete;
  Fbo& operator=(const Fbo&) = delete;

  void attachColorTexture(Texture& t);
  void attachDepthTexture(Texture& t);
  void resize(int width, int height);
  // Viewport to the attachments' size, then the framebuffer bound.
  void bind();
  // Deletes the framebuffer and forgets the attachments (not the textures).
  void release();

  unsigned id = 0;
  int w = 0;
  int h = 0;
  std::vector<Texture*> textures;
  std::vector<unsigned> drawBuffers;
  unsigned depthRenderbuffer = kNoRenderbuffer;
};
