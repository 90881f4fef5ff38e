#pragma once
// The analysis sections of the experiment document (Numerix results,
// scripts, pictures, fitting, exports, parameters). They take their place in
// the document's section order and follow the section contract; until their
// own content arrives they hold nothing, and loading or saving them leaves
// the tree and the archive as they are.
#include "experiment/exp_base.h"

namespace verdilux {

class TExpEmptySection : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override {}
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}
};

#define VX_EMPTY_SECTION(name)                      \
    class name : public TExpEmptySection {          \
    public:                                         \
        using TExpEmptySection::TExpEmptySection;   \
    }

VX_EMPTY_SECTION(TExpNumerix);
VX_EMPTY_SECTION(TExpScripts);
VX_EMPTY_SECTION(TExpPictures);
VX_EMPTY_SECTION(TExpFitting);
VX_EMPTY_SECTION(TExpExport);
VX_EMPTY_SECTION(TExpParams);

#undef VX_EMPTY_SECTION

}  // namespace verdilux
