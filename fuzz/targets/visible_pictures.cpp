// The Result page's frames-visible file reader, applied to a few pictures
// the way "Load Settings" applies it: a file without its header changes no
// flag.
#include <string>

#include "app/analysis/visible_file.h"
#include "experiment/sections/exp_pictures.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(visible_pictures) {
    static verdilux::TAttrChanged changed;
    static ko::TSubPicList list;
    static verdilux::TExpPictures pictures(&changed);
    static const bool made = [] {
        for (const char* name : {"Fo", "Fm", "Fv/Fm", "Fo"}) list.add(name, "", -1, true, 3);
        pictures.addList(&list);
        return true;
    }();
    (void)made;
    for (int32_t k = 0; k < pictures.count(); ++k) pictures.setVisible(k, true);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const verdilux::TVisibleRead read = verdilux::parseVisibleFile(bytes);
    for (const auto& line : read.lines)
        if (line.first.empty() || line.first.size() > verdilux::kVisibleFileLineBytes)
            vxfuzz::fail("a picture name beyond one line");
    verdilux::applyVisibleLines(read, pictures);
    if (!read.ok)
        for (int32_t k = 0; k < pictures.count(); ++k)
            if (!pictures.isVisible(k)) vxfuzz::fail("a file without its header changed a flag");
}
