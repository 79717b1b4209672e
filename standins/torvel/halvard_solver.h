// Our `Halvard`: Levenberg-Marquardt bundle adjustment over the
// caller's camera, point and observation arrays, which it reads at `Optimize`
// and writes back in place only when the run succeeded. Options, held
// calibration and distortion model persist per instance; one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "reprojection_cost.h"
#include "schur_lm.h"
#include "torvel/halvard.h"

namespace torvel {

class HalvardSolver final : public Halvard {
 public:
  // The device selector has no meaning here: every instance runs on the CPU.
  explicit HalvardSolver(int device);
  ~HalvardSolver() override;

  HalvardConfig* Options() override { return &config_; }
  void HoldCalibration(bool hold) override { holdCalibration_ = hold; }
  void DistortionModel(signed char model) override;
  void Reserve(int cameras, int points, int observations) override;
  void LoadCameras(int count, HalvardCamera* cameras) override;
  void LoadPoints(int count, HalvardPoint* points) override;
  void LoadObservations(int count, const float* xy, const int* pointIndex,
                        const int* cameraIndex) override;
  void SetPassMode(int mode) override { passMode_ = mode; }
  void Optimize() override;
  float FinalError() override { return config_.errorAfter; }

 private:
  bool InputsValid() const;
  // Runs the solve; false when it failed and nothing may be written back.
  bool Solve(int passMode);

  HalvardConfig config_;
  bool holdCalibration_ = false;
  signed char distortionModel_ = 0;
  int passMode_ = kHalvardPassAll;

  int cameraCount_ = 0;
  HalvardCamera* cameras_ = nullptr;
  int pointCount_ = 0;
  HalvardPoint* points_ = nullptr;
  int observationCount_ = 0;
  const float* xy_ = nullptr;
  const int* pointIndex_ = nullptr;
  const int* cameraIndex_ = nullptr;

  // Double-precision working copies, kept to reuse their storage.
  std::vector<double> cameraParams_;
  std::vector<double> pointParams_;
  std::vector<int> cameraForm_;
  std::vector<CameraCache> cameraCache_;
  std::vector<char> cameraUsed_, cameraFree_, pointFree_;
  std::vector<unsigned char> heldEntries_;
  std::vector<ReprojectionCost> costs_;
  std::vector<int> observationCamera_, observationPoint_;
  std::unique_ptr<WorkerPool> pool_;
  SchurLm lm_;
};

}  // namespace torvel
