#pragma once
// The parameters of an experiment: formulas of the Numerix language, read
// from a NUMERIX definitions document, turn the recorded frames into result
// pictures. Every definition runs twice: once over whole images ("Compute
// Numerix"), which gives a picture or a number and its statistics in every
// area, and once per area over single numbers ("Compute Numerix AVG"),
// which gives the per-area values. The section keeps the definitions (stored
// as "/result/numerix.nmx"), the experiment's named constants and the
// result picture list; the pictures are never stored, they are recomputed
// whenever the experiment is loaded or analysed.
#include <string>
#include <vector>

#include "base/xml/xml_tree.h"
#include "experiment/exp_base.h"
#include "experiment/sections/const_list.h"
#include "experiment/sections/sub_pic_list.h"

namespace ko {
class TStream;
class TNumerix;
class TNumCmd;
}  // namespace ko

namespace verdilux {

class TExpCheckpoints;
class TExpFrames;
class TExpIrFrames;
class TExpAreas;
class TExpChlorophyl;
class TExpProtocol;

class TExpNumerix : public TExpBase {
public:
    // The definitions member of every archive.
    static constexpr const char* kMember = "/result/numerix.nmx";

    TExpNumerix(TAttrChanged* changed, TExpCheckpoints* checkpoints, TExpFrames* frames, TExpIrFrames* irFrames,
                TExpAreas* areas, TExpChlorophyl* chlorophyl, TExpProtocol* protocol);
    ~TExpNumerix() override;

    // The pictures and the constants; the definitions stay.
    void clear() override;
    // Definitions and constants from FSDATA/ANALYSE/NUMERIX, then compute.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;
    // Both passes.
    void compute() override;

    // Replaces the definitions with the XML document of the stream.
    void setDefinitions(ko::TStream& stream);
    void setDefinitions(const std::string& text);
    // No element in the definitions document.
    bool isEmpty() const;
    const ko::TXmlTree& definitions() const { return m_definitions; }

    ko::TSubPicList& pictures() { return m_pictures; }
    // The experiment's named constants (numbers, matrices, series), stored
    // inside the NUMERIX element.
    TConstList constants;
    // The names the definitions reader knows beforehand: check points, the
    // chlorophyll variables when the calibration is on, the constants (a
    // series as name[1] ... name[n]).
    std::vector<std::string> collectNames() const;

private:
    void computePictures(const ko::TNumCmd& commands);
    void computeAverages(const ko::TNumCmd& commands);
    void putPixelVariables(ko::TNumerix& engine);
    void putThermalCoefficients(ko::TNumerix& engine);
    void putConstants(ko::TNumerix& engine);

    ko::TXmlTree m_definitions;
    ko::TSubPicList m_pictures;
    TExpCheckpoints* m_checkpoints;
    TExpFrames* m_frames;
    TExpIrFrames* m_irFrames;
    TExpAreas* m_areas;
    TExpChlorophyl* m_chlorophyl;
    TExpProtocol* m_protocol;
};

}  // namespace verdilux
