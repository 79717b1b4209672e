#include "marovane/window_workspace.h"

namespace marovane {

namespace {

// Holds nothing yet: the reconstruction workspace takes this place when it
// is there.
class EmptyWorkspace : public WindowWorkspace {
 public:
  void AttachWindow(GLContext*) override {}
  void ForgetGLResources() override {}
};

}  // namespace

std::unique_ptr<WindowWorkspace> MakeWindowWorkspace() { return std::make_unique<EmptyWorkspace>(); }

}  // namespace marovane
