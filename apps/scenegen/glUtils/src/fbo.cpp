// glew.h only: Qt's GL headers stay in the context files.
#include "apps/scenegen/glUtils/src/fbo.h"

#include <GL/glew.h>

#include <qel/contract.h>

#include <QDebug>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <cstring>

namespace {

// The pixel format that glTexImage2D takes along with an internal format. A depth texture must be
// given GL_DEPTH_COMPONENT here, or GL refuses the call. Formats without a case, such as GL_RGBA8,
// count as GL_RGBA.
GLenum pixelFormatOf(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
      return GL_DEPTH_COMPONENT;
    case GL_RGB:
    case GL_RGB8:
    case GL_RGB16:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

// Must name the same formats as the depth cases above, since upload relies on those and
// attachDepthTexture on these.
bool isDepthFormat(GLenum f) { return f == GL_DEPTH_COMPONENT || f == GL_DEPTH_COMPONENT16 || f == GL_DEPTH_COMPONENT24; }

}  // namespace

void Texture::create(int w, int h, unsigned dataType, unsigned internalFormat, int buildMipmaps) {
  width = w;
  height = h;
  type = dataType;
  format = internalFormat;
  mipmap = buildMipmaps;
  // A null pointer reserves the storage and leaves its contents undefined.
  upload(nullptr);
}

// Sends the size, type and format held in the fields to GL, so callers set those first. data may
// be null; otherwise it must hold width x height pixels in that layout. The texture stays bound
// afterwards.
void Texture::upload(const void* data) {
  // An id of 0 is no texture, so the first call makes one. Later calls keep the name, and
  // framebuffers that use it stay attached.
  if (!glIsTexture(id)) glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Without mipmaps the filter must not ask for them, as GL's default one does.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Has to come before glTexImage2D, because it acts on later changes of level 0.
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
  const GLenum pixelFormat = pixelFormatOf(format);
  // Sampling then gives the depth in red, green and blue alike.
  if (pixelFormat == GL_DEPTH_COMPONENT) glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, pixelFormat, type, data);
  // The GLEW pointer is null where the extension is lacking.
  if (mipmap && glGenerateMipmapEXT) glGenerateMipmapEXT(GL_TEXTURE_2D);
  glFinish();
}

bool Texture::loadFromFile(const QString& path, int buildMipmaps) {
  // An unreadable file gives a null image and so a 0 x 0 texture, still with true.
  return loadFromImage(QImageReader(path).read(), buildMipmaps);
}

bool Texture::loadFromImage(const QImage& source, int buildMipmaps) {
  uploadPrepared(prepareRgba(source, largestSize()), buildMipmaps);
  return true;
}

// Needs a current context. If the query writes nothing, the result is 0, which prepareRgba takes
// as no limit.
int Texture::largestSize() {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  return int(largest);
}

// Makes no GL call, so the photo decoder can run it on threads without a context. With a limit of
// 16384, a 17000 x 64 image shrinks to 16384 x 61; a null image stays null.
QImage Texture::prepareRgba(const QImage& source, int largest) {
  QImage image = source;
  // A texture past the card's limit would come out blank.
  if (largest > 0 && (image.width() > largest || image.height() > largest))
    image = image.scaled(largest, largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Red and blue swapped, bottom row first: the layout GL_RGBA reads.
  return image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
}

// Expects an image from prepareRgba: the pixel layout is not checked, and 4 bytes per pixel are
// read.
void Texture::uploadPrepared(const QImage& image, int buildMipmaps) {
  width = image.width();
  height = image.height();
  type = GL_UNSIGNED_BYTE;
  format = GL_RGBA8;
  mipmap = buildMipmaps;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  upload(image.isNull() ? nullptr : image.constBits());
}

// Copies the whole of level 0, so destination must have room for it. Rows are padded to 4 bytes:
// three one-byte pixels take 4, while 200 x 150 floats of one channel take 120000.
void Texture::readPixels(unsigned dataType, unsigned pixelFormat, void* destination) {
  bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, pixelFormat, dataType, destination);
}

// Keeps the name, type and format but drops the old pixels.
void Texture::resize(int w, int h) {
  width = w;
  height = h;
  upload(nullptr);
}

void Texture::bind() { glBindTexture(GL_TEXTURE_2D, id); }

void Texture::destroy() {
  // Makes a second call harmless, as the id is 0 by then.
  if (!glIsTexture(id)) return;
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &id);
  id = 0;
}

// Tests the framebuffer bound at the moment, so the caller binds its own first. A failure is
// printed and returned but stops nothing.
bool checkFramebufferStatus() {
  const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  const char* text = nullptr;
  switch (status) {
    case GL_FRAMEBUFFER_COMPLETE_EXT:
      return true;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
      text = "Framebuffer attachment is not \"framebuffer attachment complete.\"";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
      text = "No image attached to the framebuffer.";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
      text = "Attached images do not have the same width and height.";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
      text = "All images attached to the attachment points COLOR_ATTACHMENT0_EXT through COLOR_ATTACHMENTn_EXT must "
             "have the same internal format.";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
      text = "The value of FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT must not be NONE for any color attachment "
             "point(s) named by DRAW_BUFFERi.";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT:
      text = "If READ_BUFFER is not NONE, then the value of FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT must not be NONE "
             "for the color attachment point named by READ_BUFFER.";
      break;
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
      text = "The combination of internal formats of the attached images violates an implementation-dependent set "
             "of restrictions.";
      break;
    default:
      text = "Unrecognized error";
      break;
  }
  std::printf("Error (%d): %s\n", int(status), text);
  std::fflush(stdout);
  return false;
}

Fbo::~Fbo() { release(); }

void Fbo::attachColorTexture(Texture& t) {
  if (id == 0)
    glGenFramebuffersEXT(1, &id);
  else
    QEL_CONTRACT((h == 0 && w == 0) || textures.empty(), "((h==0) && (w==0)) || (textures.size()==0)",
                 "glUtils/src/fbo", 41);
  w = t.width;
  h = t.height;
  // A plain pointer that resize follows later: the caller owns the texture and keeps it alive
  // until release.
  textures.push_back(&t);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id);
  t.bind();
  // The first texture goes to attachment 0, the second to 1; the cap of 15 is the last name that
  // the extension defines.
  const GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0_EXT + std::min<size_t>(textures.size() - 1, 15));
  drawBuffers.push_back(attachment);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, t.id, 0);
  // Replaces GL's whole list of draw buffers, hence the copy in drawBuffers.
  glDrawBuffers(GLsizei(drawBuffers.size()), drawBuffers.data());
  checkFramebufferStatus();
}

void Fbo::attachDepthTexture(Texture& t) {
  if (id == 0) glGenFramebuffersEXT(1, &id);
  w = t.width;
  h = t.height;
  QEL_CONTRACT(isDepthFormat(t.format),
               "(t.format == GL_DEPTH_COMPONENT) || (t.format == GL_DEPTH_COMPONENT16) || (t.format == "
               "GL_DEPTH_COMPONENT24)",
               "glUtils/src/fbo", 100);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id);
  t.bind();
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, t.id, 0);
  // With no colour attachment, drawing and reading colour must be turned off, or the framebuffer
  // counts as incomplete.
  if (drawBuffers.empty()) {
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }
  if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
    qDebug("Debug - FBO is not frambebuffer complete!\n");
}

void Fbo::resize(int width, int height) {
  w = width;
  h = height;
  // Before the first attach there is nothing to resize in GL; attaching a texture later overwrites
  // this size with its own.
  if (id == 0) return;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id);
  // A depth texture is not in this list and keeps its own size. Entries are null after a release.
  for (Texture* t : textures)
    if (t) t->resize(width, height);
  if (depthRenderbuffer != kNoRenderbuffer) {
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depthRenderbuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, width, height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthRenderbuffer);
  }
  if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
    qDebug("Debug - FBO is not frambebuffer complete!\n");
}

void Fbo::bind() {
  // The viewport stays changed after this, so code that goes on to draw elsewhere sets its own.
  glViewport(0, 0, w, h);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id);
}

// Needs the context current if the Fbo was used. One that never had a texture attached has id 0
// and makes no GL call, so it can be destroyed without a context.
void Fbo::release() {
  if (id != 0 && glIsFramebufferEXT && glIsFramebufferEXT(id)) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &id);
  }
  id = 0;
  // Forgets the textures without deleting them, as they belong to the caller.
  for (Texture*& t : textures) t = nullptr;
  drawBuffers.clear();
  depthRenderbuffer = kNoRenderbuffer;
}
