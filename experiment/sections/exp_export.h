#pragma once
// The exports put into the archive on every save: the two numeric tables of
// the visible result pictures ("/export/numeric_frame.txt",
// "/export/numeric_avgframe.txt"), and, as the settings ask, the frames as
// PNG or false-colour JPEG images and the result pictures as JPEG images
// with the display ranges of "ranges.ini" in the configuration folder.
//
// The writers belong to the export library, which installs them at start-up
// (`setExpExporters`); until then the tables are plain tab-separated text
// (the area, then each picture's mean in it) and the image exports log and
// write nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "experiment/exp_base.h"
#include "experiment/sections/sub_pic_list.h"

namespace ko {
class TPalette;
}

namespace verdilux {

class TExpData;
class TExpPictures;

// The display ranges of the analysed export, by picture name.
using TAnalyseRanges = std::map<std::string, ko::TRange>;

struct TExpExporters {
    // The per-frame and the averaged numeric table of the pictures (global
    // indexes), as the bytes of the member.
    std::function<std::string(TExpData& doc, const std::vector<int32_t>& pictures)> framesNumeric;
    std::function<std::string(TExpData& doc, const std::vector<int32_t>& pictures)> avgNumeric;
    std::function<void(TExpData& doc, ko::TStorage& storage)> framesPng;
    std::function<void(TExpData& doc, ko::TStorage& storage, const ko::TPalette& palette)> framesJpg;
    std::function<void(TExpData& doc, const TAnalyseRanges& ranges, ko::TStorage& storage, const ko::TPalette& palette)>
        analysedJpg;
};

// Installs the writers; empty members fall back to the stand-ins.
void setExpExporters(TExpExporters exporters);

class TExpExport : public TExpBase {
public:
    static constexpr const char* kFramesMember = "/export/numeric_frame.txt";
    static constexpr const char* kAvgMember = "/export/numeric_avgframe.txt";
    static constexpr const char* kPaletteName = "extended spectrum";

    TExpExport(TAttrChanged* changed, TExpPictures* pictures, TExpData* document)
        : TExpBase(changed), m_pictures(pictures), m_document(document) {}
    void clear() override {}
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    // Writes the exports; a failure is logged and the save goes on.
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    // The palette of the program's list with exactly that name; null when none.
    static ko::TPalette* findPalette(const std::string& name);
    // The ranges of the file ("min" and "max" of every section, 0 when
    // missing); empty when the file does not exist.
    static TAnalyseRanges readRanges(const std::string& path);

private:
    void writeExports(ko::TStorage* storage);

    TExpPictures* m_pictures;
    TExpData* m_document;
    // the missing palette is logged once: every save would repeat it
    bool m_toldMissingPalette = false;
};

}  // namespace verdilux
