// The seam through which the main window holds its reconstruction
// workspace: the window is attached to it at construction, and it forgets
// its GL ids when the window's context is replaced. GUI thread.
#pragma once

#include <memory>

namespace marovane {

class GLContext;

class WindowWorkspace {
 public:
  virtual ~WindowWorkspace() = default;
  // Owner window of the workspace and all its images.
  virtual void AttachWindow(GLContext* window) = 0;
  // Forgets the texture and display-list ids of all images.
  virtual void ForgetGLResources() = 0;
};

// The workspace a main window holds.
std::unique_ptr<WindowWorkspace> MakeWindowWorkspace();

}  // namespace marovane
