// A photograph posed against a VIP model through SIFT-to-VIP matches.
#include "marovane/vip/model_aligner.h"

namespace marovane {

void ModelAligner::MatchImageToModel(BasicImage*) {}

}  // namespace marovane
