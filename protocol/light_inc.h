// Writes "light.inc": for every light control of a device mode, a primitive
// action that switches the light (switch controls) or an action that sets its
// intensity through a converter channel (dimmer controls), under fixed names,
// so protocols can drive the lights of whatever device is connected.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/object.h"
#include "base/stream.h"

namespace verdilux {

// The part of a device mode's description the generator reads: the mode's
// child elements in document order, each with its element name and its
// attributes. The device description adapts its XML node to it.
class TModeNode {
public:
    virtual ~TModeNode() = default;
    virtual int count() const = 0;
    virtual std::string getName(int index) const = 0;
    // false, value untouched, when the child has no such attribute
    virtual bool getAttribute(int index, const std::string& name, std::string& value) const = 0;
};

// A mode node held in memory: the controls as (element name, attributes).
class TModeControls : public TModeNode {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    void add(const std::string& element, const Attributes& attributes) { m_children.push_back({element, attributes}); }
    int count() const override { return int(m_children.size()); }
    std::string getName(int index) const override { return m_children[size_t(index)].first; }
    bool getAttribute(int index, const std::string& name, std::string& value) const override;

private:
    std::vector<std::pair<std::string, Attributes>> m_children;
};

class TGenLightInc : public virtual ko::TBase {
public:
    // Both are borrowed: the generator neither frees the node nor closes the stream.
    TGenLightInc(const TModeNode* mode, ko::TStream* output) : m_mode(mode), m_output(output) {}
    ~TGenLightInc() override = default;

    void generate();
    static void writeHeader(ko::TStream& stream);
    static bool getEventBit(const std::string& name, std::string& mask, std::string& code);
    virtual bool getDacCommand(const std::string& name, std::string& command, int& fullScale);

private:
    const TModeNode* m_mode;
    ko::TStream* m_output;
};

// The network camera sets its "ad5311_" converters over its own bus, with
// the full scale of 1023 throughout.
class TNetGenLightInc : public TGenLightInc {
public:
    using TGenLightInc::TGenLightInc;
    bool getDacCommand(const std::string& name, std::string& command, int& fullScale) override;
};

}  // namespace verdilux
