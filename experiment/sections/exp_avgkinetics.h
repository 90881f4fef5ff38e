#pragma once
// The averaged kinetic of every area: the mean of the area's corrected
// pixels in every frame entry, one float per entry. The list holds first
// one vector per area over the fluorescence frames, then, when the
// experiment has thermal frames, one per area over those. Stored as
// "/result/avgkin<i>.vct" so a loaded experiment shows them at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/vector.h"
#include "experiment/exp_base.h"

namespace verdilux {

class TExpKinetics;
class TExpIrKinetics;
class TExpAreas;

class TExpAvgKinetics : public TExpBase {
public:
    TExpAvgKinetics(TAttrChanged* changed, TExpKinetics* kinetics, TExpIrKinetics* irKinetics, TExpAreas* areas);
    ~TExpAvgKinetics() override;

    void clear() override;
    // Reads the stored vectors; computes them when none are stored, when
    // their number is not the number of areas, or when a member cannot be
    // read, is no float vector or does not fit the frames.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;
    // Averages frame by frame with the progress "Create Avg Kinetics".
    void compute() override;

    int32_t count() const { return int32_t(m_kinetics.size()); }
    // i in [0, count)
    ko::TFloatVector* getKinetic(int32_t i) const { return m_kinetics[size_t(i)].get(); }
    // The name of the vector's area (a thermal vector's too); empty past
    // the areas.
    std::string getName(int32_t i) const;
    // The fluorescence frames' time axis, the thermal one without
    // fluorescence frames.
    const ko::TTimeVector& getTimes() const;
    // The time axis of vector i: the thermal one for a thermal vector.
    const ko::TTimeVector& getTimes(int32_t i) const;
    const std::vector<std::unique_ptr<ko::TFloatVector>>& getKinetics() const { return m_kinetics; }
    // Index of the first thermal vector (count when there is none).
    int32_t firstThermal() const { return m_thermalFrom; }

private:
    void fluorescencePass(int64_t& done, int64_t total, int32_t& reported);
    void thermalPass(int64_t& done, int64_t total, int32_t& reported);
    void appendMeans(std::vector<std::unique_ptr<ko::TFloatVector>>& sums);
    bool readStored(ko::TStorage* storage, ko::TXmlNode* kinetics);

    TExpKinetics* m_kineticsSection;
    TExpIrKinetics* m_irKinetics;
    TExpAreas* m_areas;
    std::vector<std::unique_ptr<ko::TFloatVector>> m_kinetics;
    int32_t m_thermalFrom = 0;
};

}  // namespace verdilux
