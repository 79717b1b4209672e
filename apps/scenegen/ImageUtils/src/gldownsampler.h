// Makes thumbnails on the graphics card: a photo as a mipmapped texture drawn
// into a framebuffer of the thumbnail's size (trilinear minification does the
// filtering) and read back. Landscape and portrait photos keep their own
// output texture, buffer and framebuffer. Constructed on the GUI thread (its
// hidden surface); every other call in the one worker thread that uses it,
// which calls releaseGL() before it ends.
#pragma once

#include "apps/scenegen/glUtils/src/fbo.h"
#include "apps/scenegen/glUtils/src/offscreen_context.h"

#include <QImage>
#include <QString>

#include <vector>

class GLDownsampler {
 public:
  GLDownsampler();
  ~GLDownsampler();

  // Context, GLEW and the two output framebuffers; false without GL.
  bool initializeGL();
  void paintGL();
  void releaseGL();

  void setOrientationAware(bool on) { orientationAware_ = on; }
  // False when the photo cannot be read: nothing is loaded then.
  bool loadImage(const QString& path);
  // A photo decoded and prepared elsewhere (Texture::prepareRgba), with the
  // photo's own size.
  bool loadPreparedImage(const QImage& prepared, int photoWidth, int photoHeight);
  // The largest texture side of the context; 0 without GL.
  int largestTextureSize();
  void setOutputSize(int w, int h);
  // Either value may be 0: it then follows the photo's aspect.
  void setOutputSizeKeepingAspect(int w, int h);
  // False when the file cannot be written.
  bool save(const QString& path, float dpi);

  int outputWidth() const { return fboCurr_ ? fboCurr_->w : 0; }
  int outputHeight() const { return fboCurr_ ? fboCurr_->h : 0; }

 private:
  OffscreenContext context_;
  Texture input_;
  Texture outL_, outP_;
  Texture* outCurr_ = nullptr;
  std::vector<unsigned char> ramL_, ramP_;
  std::vector<unsigned char>* ramCurr_ = nullptr;
  Fbo fboL_, fboP_;
  Fbo* fboCurr_ = nullptr;
  int photoWidth_ = 0;
  int photoHeight_ = 0;
  bool landscape_ = true;
  bool orientationAware_ = false;
  bool initialised_ = false;
};
