/*
 * Asks the experiment's frame chain which corrections it can apply; a chain that is no
 * TCorrectionChain leaves both answers false.
 */
#include "app/analysis/calibrations.h"

#include "experiment/exp_data.h"
#include "processing/frame_transform.h"

namespace verdilux {

TCalibrationStates calibrationStates(TExpData& doc) {
    TCalibrationStates states;
    auto* chain = dynamic_cast<TCorrectionChain*>(&doc.Frames.chain());
    if (!chain) return states;
    states.objective = chain->lights().valid();
    states.chlorophyl = chain->chlorophyl().valid();
    return states;
}

}  // namespace verdilux
