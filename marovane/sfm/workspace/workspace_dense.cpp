// Dense reconstruction of the workspace's models: export, the dense tools,
// the NVM file saved again with the dense points beside it.
#include "marovane/features/base/log.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

void SfmWorkspace::RunDenseReconstruction(const std::string& outputPath, int exportMode, int runMode,
                                          bool allModels) {
  bool anyDense = false;
  // Walks the models by slot and passes over empty slots, models other than the current one unless
  // allModels is set, and models without points. Point slot 0 is reserved, so pointSlots of 1
  // means no points at all.
  for (size_t i = 0; i < models.size(); ++i) {
    SfmModel* model = models[i].get();
    if (!model || (!allModels && static_cast<int>(i) != currentModel) || model->pointSlots <= 1) continue;
    LogPrintf("\n#############################\r\n");
    // The slot index, not a running count, goes to the export and the tools, so both name the same
    // files even when earlier models were skipped.
    const int number = static_cast<int>(i);
    if (exportMode == 0) {
      LogPrintf("Assuming the images/cameras already exported\r\n");
    } else if (!model->ExportForDense(outputPath, number, exportMode) || exportMode == 2) {
      // Mode 2 ends here even after a successful export, as does a failed export in another mode.
      continue;
    }
    LogPrintf("%s\r\n", std::string(64, '-').c_str());
    if (model->RunCmvsPmvs(outputPath, number, runMode)) anyDense = true;
  }
  // With no dense points gained, the output file is left untouched.
  if (!anyDense) return;
  if (window) {
    LogString(
        "\n#############################\r\nYou can manually remove bad MVS points:\r\n"
        "1. Switch to dense MVS points mode;\r\n2. Hit F1 key to enter the selection mode;\r\n"
        "3. Select points by dragging a rectangle;\r\n4. Hit DELETE to delete the selected points.\r\n\n"
        "#############################\r\n");
  }
  SaveNvm(outputPath, NvmSaveKind::Full);
}

void SfmWorkspace::DeleteDensePoints() {
  ScopedGLMutex lock(window);
  if (SfmModel* model = CurrentModel()) model->DeleteSelectedDensePoints();
}

}  // namespace marovane
