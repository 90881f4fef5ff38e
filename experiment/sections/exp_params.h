#pragma once
// Three small sections: the measurement parameters (the objective height,
// FSDATA/PARAMS/HEIGHT of "/data.xml"), the list into which scripts put
// their result pictures (never stored: a reopened experiment has none until
// a script adds them again), and the curve fitting's place in the section
// order, which holds nothing.
#include <cstdint>

#include "experiment/exp_base.h"
#include "experiment/sections/sub_pic_list.h"

namespace verdilux {

class TExpParams : public TExpBase {
public:
    using TExpBase::TExpBase;
    // Height 0, which marks the document modified.
    void clear() override { setHeight(0); }
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    int32_t getHeight() const { return m_height; }
    void setHeight(int32_t height);

private:
    int32_t m_height = 0;
};

class TExpScripts : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override { m_pictures.clear(); }
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}
    ko::TSubPicList& pictures() { return m_pictures; }

private:
    ko::TSubPicList m_pictures;
};

class TExpFitting : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override {}
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}
};

}  // namespace verdilux
