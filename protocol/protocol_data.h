// The compiled measurement protocol: one 32-bit output state per time step
// (low and high 16-bit words), the joined controller macro bytes, check
// points, variables, sequences, the source it came from, the time step and
// whether the content belongs to the current source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/object.h"
#include "base/stream.h"
#include "protocol/entries.h"

namespace verdilux {

class TProtocol : public ko::TStorable, public virtual ko::TPersist {
public:
    virtual bool getVariable(const std::string& name, double& value) = 0;
    virtual bool getSequence(const std::string& name, std::vector<double>& values) = 0;
    virtual std::string getSource() const = 0;
    virtual void setSource(const std::string& text) = 0;
    virtual const uint16_t* getLowWords() const = 0;
    virtual const uint16_t* getHighWords() const = 0;
    virtual int getStepCount() const = 0;
    virtual const uint8_t* getMacroBytes() const = 0;
    virtual int getMacroSize() const = 0;
    virtual TVxString* getString(int index) const = 0;
    virtual int getStringCount() const = 0;
    virtual TVxVar* getVariableAt(int index) const = 0;
    virtual int getVariableCount() const = 0;
    virtual bool isCompiled() const = 0;
    virtual int getSequenceCount() const = 0;
    virtual TVxSeq* getSequenceAt(int index) const = 0;
    virtual int getTimeStep() const = 0;
    virtual void setTimeStep(int milliseconds) = 0;
    ~TProtocol() override = default;
};

class TProtocolData : public TProtocol {
public:
    static constexpr int32_t VERSION = 2;

    TProtocolData() = default;
    TProtocolData(const TProtocolData& other);
    TProtocolData& operator=(const TProtocolData&) = delete;
    ~TProtocolData() override = default;

    bool getVariable(const std::string& name, double& value) override;
    bool getSequence(const std::string& name, std::vector<double>& values) override;
    std::string getSource() const override { return source; }
    void setSource(const std::string& text) override { source = text; }
    const uint16_t* getLowWords() const override { return lowWords.empty() ? nullptr : lowWords.data(); }
    const uint16_t* getHighWords() const override { return highWords.empty() ? nullptr : highWords.data(); }
    int getStepCount() const override { return int(lowWords.size()); }
    const uint8_t* getMacroBytes() const override { return macroBytes.empty() ? nullptr : macroBytes.data(); }
    int getMacroSize() const override { return int(macroBytes.size()); }
    TVxString* getString(int index) const override { return const_cast<TVxString*>(&strings[size_t(index)]); }
    int getStringCount() const override { return int(strings.size()); }
    TVxVar* getVariableAt(int index) const override { return const_cast<TVxVar*>(&variables[size_t(index)]); }
    int getVariableCount() const override { return int(variables.size()); }
    bool isCompiled() const override { return compiled; }
    int getSequenceCount() const override { return int(sequences.size()); }
    TVxSeq* getSequenceAt(int index) const override { return const_cast<TVxSeq*>(&sequences[size_t(index)]); }
    int getTimeStep() const override { return timeStep; }
    void setTimeStep(int milliseconds) override { timeStep = milliseconds; }

    // Copies any TProtocol through its interface; the destination's own
    // virtual operations are not called. A source that is no TProtocol raises
    // EInvalidCast before anything changes.
    void assign(const ko::TPersist& other) override;
    void save(ko::TStream& stream) const override;
    // Reads versions 0 to 2 into a scratch protocol and takes it over only
    // when the whole form was read; every count is checked against the bytes
    // left. A newer version is skipped (only the version read), with a warning.
    void load(ko::TStream& stream) override;

    void setLowWords(const uint16_t* words, int count);
    void setHighWords(const uint16_t* words, int count);
    void setMacroBytes(const uint8_t* bytes, int size);
    void setStrings(const std::vector<TVxString*>& list);
    void setVariables(const std::vector<TVxVar*>& list);
    void setSequences(const std::vector<TVxSeq*>& list);
    void setCompiled(bool value) { compiled = value; }
    void clear();

protected:
    std::vector<uint16_t> lowWords;
    std::vector<uint16_t> highWords;
    std::vector<uint8_t> macroBytes;
    std::vector<TVxString> strings;
    std::vector<TVxVar> variables;
    std::vector<TVxSeq> sequences;
    std::string source;
    bool compiled = false;
    // No device has told the protocol its step yet: 0 means unknown.
    int32_t timeStep = 0;
};

}  // namespace verdilux
