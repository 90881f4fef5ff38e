#pragma once
// What describes an experiment rather than its frames: the operator's
// description text, the size of one pixel and the protocol the experiment
// was recorded with (source and compiled form).
#include <string>

#include "experiment/exp_base.h"
#include "protocol/protocol_data.h"

namespace verdilux {

class TExpDescription : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override { m_text.clear(); }
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    std::string getText() const { return m_text; }
    void setText(const std::string& text);

private:
    std::string m_text;
};

class TExpPixelPS : public TExpBase {
public:
    explicit TExpPixelPS(TAttrChanged* changed) : TExpBase(changed) { clear(); }
    void clear() override { m_pixelSize = -1.0; }
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    // -1 while no size was set
    double getPixelSize() const { return m_pixelSize; }
    void setPixelSize(double value);

private:
    double m_pixelSize = -1.0;
};

class TExpProtocol : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override { m_protocol.clear(); }
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    std::string getProtocol() const { return m_protocol.getSource(); }
    // Takes everything of the protocol when its source differs.
    void setProtocol(const TProtocolData& protocol);
    TProtocolData getProtocolData() const { return TProtocolData(m_protocol); }
    TProtocolData* data() { return &m_protocol; }
    // 0 when the protocol has no such variable
    double getVariable(const std::string& name);

private:
    TProtocolData m_protocol;
};

}  // namespace verdilux
