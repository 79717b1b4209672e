// glew.h only: Qt's GL headers stay in offscreen_context.cpp.
#include "apps/scenegen/glUtils/src/offscreen_context.h"

#include <GL/glew.h>

#include <QDebug>

bool loadGlewEntryPoints() {
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // glewInit may complain while having loaded what it could: the entry
  // points used here decide.
  if (!glGenFramebuffersEXT || !glBindFramebufferEXT || !glFramebufferTexture2DEXT || !glCheckFramebufferStatusEXT ||
      !glGenerateMipmapEXT || !glDrawBuffers) {
    qDebug() << "GLEW gave" << result << "without the framebuffer, mipmap or draw-buffer entry points";
    return false;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}
