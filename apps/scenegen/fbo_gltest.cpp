// glew.h only (with the context class, which hides Qt's GL headers).
#include "apps/scenegen/glUtils/src/fbo.h"
#include "apps/scenegen/glUtils/src/offscreen_context.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

namespace {

// The context is current from SetUp to TearDown. An Fbo local to a test is destroyed before
// TearDown, so its GL calls still find the context.
class FramebufferObjects : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(context_.makeCurrent()) << "needs an X display with GL (xvfb-run -a)"; }
  void TearDown() override { context_.release(); }
  OffscreenContext context_;
};

TEST_F(FramebufferObjects, DepthOnlyAndColourAttachments) {
  Texture depth;
  depth.create(256, 256, GL_FLOAT, GL_DEPTH_COMPONENT24, 0);
  Fbo depthOnly;
  depthOnly.attachDepthTexture(depth);
  EXPECT_EQ(depthOnly.w, 256);
  EXPECT_EQ(depthOnly.h, 256);
  EXPECT_TRUE(depthOnly.textures.empty());
  // GL_NONE is 0, so starting from -1 tells a real answer from a query that wrote nothing.
  GLint drawBuffer = -1, readBuffer = -1;
  glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  EXPECT_EQ(drawBuffer, GL_NONE);
  EXPECT_EQ(readBuffer, GL_NONE);
  EXPECT_TRUE(checkFramebufferStatus());

  Texture colour;
  // Starts at 1 x 1 so that the size seen later can come only from the resize through the
  // framebuffer.
  colour.create(1, 1, GL_UNSIGNED_BYTE, GL_RGBA8, 0);
  Fbo fbo;
  fbo.attachColorTexture(colour);
  EXPECT_EQ(fbo.drawBuffers, (std::vector<unsigned>{GL_COLOR_ATTACHMENT0_EXT}));
  fbo.resize(200, 150);
  EXPECT_EQ(colour.width, 200);
  EXPECT_EQ(colour.height, 150);
  GLint width = 0, height = 0;
  colour.bind();
  // Asks GL itself, since the width and height fields would change even if no storage were made.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 150);
  fbo.bind();
  EXPECT_TRUE(checkFramebufferStatus());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 200);
  EXPECT_EQ(viewport[3], 150);

  fbo.release();
  EXPECT_EQ(fbo.id, 0u);
  EXPECT_EQ(fbo.depthRenderbuffer, Fbo::kNoRenderbuffer);
  EXPECT_TRUE(fbo.drawBuffers.empty());
  // The list keeps its length after a release, but its entry no longer points to the texture.
  ASSERT_EQ(fbo.textures.size(), 1u);
  EXPECT_EQ(fbo.textures[0], nullptr);
  EXPECT_TRUE(glIsTexture(colour.id)) << "the texture belongs to its owner";
  for (Texture* t : {&colour, &depth}) t->destroy();
}

TEST_F(FramebufferObjects, ResizeBeforeAnyAttachOnlyStoresTheSize) {
  Fbo fbo;
  fbo.resize(64, 32);
  // No GL object is made until a texture is attached.
  EXPECT_EQ(fbo.id, 0u);
  EXPECT_EQ(fbo.w, 64);
  EXPECT_EQ(fbo.h, 32);
}

TEST_F(FramebufferObjects, AMissingImageFileLoadsAsAnEmptyTexture) {
  Texture t;
  // The result is true even for a missing file; the size of 0 x 0 is what tells a caller.
  EXPECT_TRUE(t.loadFromFile("/no/such/photo.jpg", 1));
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(t.height, 0);
  t.destroy();
}

}  // namespace
