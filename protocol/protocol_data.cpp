/*
 * Holds the compiled form of a protocol in plain vectors and moves it between protocols, streams
 * and the compiler's results. assign() copies another protocol through its interface, while save()
 * and load() must handle the same fields in the same order. Counts from a stream pass readCount()
 * before memory is set aside for them, and load() fills a separate object that is swapped in at
 * the end. Low and high words run in parallel, one of each per step, so both must be set to the
 * same length.
 */
#include "protocol/protocol_data.h"

#include "base/logger.h"

namespace verdilux {

namespace {

ko::Logger& dataLog() {
    static ko::Logger logger("TProtocolData");
    return logger;
}

int64_t bytesLeft(ko::TStream& s) { return int64_t(s.size()) - s.position(); }

// A count read from the stream, refused when negative or when its items
// (at least itemSize bytes each) cannot be in the rest of the stream.
int32_t readCount(ko::TStream& s, int itemSize, const char* what) {
    // The product is taken in 64 bits, so a huge count cannot overflow and slip through. With 20
    // bytes left, 3 items of at least 9 bytes (27) are refused and 2 (18) pass.
    int32_t n = 0;
    s >> n;
    if (n < 0 || int64_t(n) * itemSize > bytesLeft(s))
        throw ko::PersistException("TProtocolData::load -> %d %s announced, %lld bytes left", n, what,
                                   (long long)bytesLeft(s));
    return n;
}

// Words are stored low byte first whatever the machine's byte order: the bytes 0x34 0x12 give
// 0x1234. writeWords() is the exact counterpart, and both must change together.
void readWords(ko::TStream& s, std::vector<uint16_t>& words, const char* what) {
    const int32_t n = readCount(s, 2, what);
    words.resize(size_t(n));
    for (uint16_t& w : words) {
        uint8_t b[2];
        s.read(b, 2);
        w = uint16_t(b[0] | b[1] << 8);
    }
}

void writeWords(ko::TStream& s, const std::vector<uint16_t>& words) {
    s << int32_t(words.size());
    for (uint16_t w : words) {
        const uint8_t b[2] = {uint8_t(w & 0xFF), uint8_t(w >> 8)};
        s.write(b, 2);
    }
}

}  // namespace

// The vectors start empty and the flag false, so assign() can fill them as in any other
// destination. The virtual base is named because the most derived class constructs it.
TProtocolData::TProtocolData(const TProtocolData& other) : ko::TBase(), TProtocol() { assign(other); }

bool TProtocolData::getVariable(const std::string& name, double& value) {
    // Names are compared with letter case, and the first match wins. When none matches, `value`
    // keeps what the caller put there.
    for (const TVxVar& v : variables)
        if (v.name == name) {
            value = v.value;
            return true;
        }
    return false;
}

bool TProtocolData::getSequence(const std::string& name, std::vector<double>& values) {
    for (const TVxSeq& s : sequences)
        if (s.name == name) {
            values = s.values;
            return true;
        }
    return false;
}

void TProtocolData::assign(const ko::TPersist& other) {
    const TProtocol* p = ko::checkedCast<TProtocol>(static_cast<const ko::TBase*>(&other));
    // Copying onto itself must stop here, because the vectors below are cleared before they are
    // refilled from p.
    if (p == this) return;
    // The step count is that of the low words and is used for the high words too, so p must hold
    // as many of both.
    const int n = p->getStepCount();
    const uint16_t* low = p->getLowWords();
    const uint16_t* high = p->getHighWords();
    // An empty protocol hands out null pointers. The range is then null to null, which empties the
    // vector without any pointer arithmetic on null.
    lowWords.assign(low, low ? low + n : low);
    highWords.assign(high, high ? high + n : high);
    const uint8_t* mb = p->getMacroBytes();
    macroBytes.assign(mb, mb ? mb + p->getMacroSize() : mb);
    strings.clear();
    for (int i = 0; i < p->getStringCount(); ++i) strings.push_back(*p->getString(i));
    variables.clear();
    for (int i = 0; i < p->getVariableCount(); ++i) variables.push_back(*p->getVariableAt(i));
    sequences.clear();
    for (int i = 0; i < p->getSequenceCount(); ++i) sequences.push_back(*p->getSequenceAt(i));
    timeStep = p->getTimeStep();
    // This sets the stored field and not setSource(), so a derived class that keeps its text
    // elsewhere does not have that text replaced.
    source = p->getSource();
    compiled = p->isCompiled();
}

void TProtocolData::save(ko::TStream& stream) const {
    // The layout starts with the version, which load() uses to decide what follows. Time step and
    // compiled flag are not part of it. A new field belongs at the end with a higher VERSION, as
    // the sequences did for version 2.
    stream << int32_t(VERSION) << source;
    stream << int32_t(variables.size());
    for (const TVxVar& v : variables) stream << v;
    stream << int32_t(strings.size());
    for (const TVxString& v : strings) stream << v;
    stream << int32_t(macroBytes.size());
    if (!macroBytes.empty()) stream.write(macroBytes.data(), int32_t(macroBytes.size()));
    writeWords(stream, highWords);
    writeWords(stream, lowWords);
    stream << int32_t(sequences.size());
    for (const TVxSeq& v : sequences) stream << v;
}

void TProtocolData::load(ko::TStream& stream) {
    int32_t version = 0;
    stream >> version;
    if (version > VERSION) {
        dataLog().warn("load -> stored form version %d is newer than %d; protocol left unchanged", version, VERSION);
        return;
    }
    // An exception from here on destroys this object alone, and the protocol being loaded keeps
    // its old content.
    TProtocolData in;
    if (version >= 1) {
        stream >> in.source;
        // a variable or check point is at least a zero byte and a double
        in.variables.resize(size_t(readCount(stream, 9, "variables")));
        for (TVxVar& v : in.variables) stream >> v;
        in.strings.resize(size_t(readCount(stream, 9, "check points")));
        for (TVxString& v : in.strings) stream >> v;
        in.macroBytes.resize(size_t(readCount(stream, 1, "macro bytes")));
        if (!in.macroBytes.empty() &&
            stream.read(in.macroBytes.data(), int32_t(in.macroBytes.size())) != int32_t(in.macroBytes.size()))
            throw ko::PersistException("TProtocolData::load -> macro bytes cut short");
        readWords(stream, in.highWords, "high words");
        readWords(stream, in.lowWords, "low words");
        // getStepCount() reports the low words only, so a form with unequal halves would let
        // readers run past the shorter one.
        if (in.highWords.size() != in.lowWords.size())
            throw ko::PersistException("TProtocolData::load -> %zu high words but %zu low words",
                                       in.highWords.size(), in.lowWords.size());
    }
    // A version 1 form ends before the sequences. They stay empty in the scratch object, so the
    // swap below also removes those held before.
    if (version >= 2) {
        in.sequences.resize(size_t(readCount(stream, 5, "sequences")));
        for (TVxSeq& v : in.sequences) stream >> v;
    }
    lowWords.swap(in.lowWords);
    highWords.swap(in.highWords);
    macroBytes.swap(in.macroBytes);
    strings.swap(in.strings);
    variables.swap(in.variables);
    sequences.swap(in.sequences);
    source.swap(in.source);
    // The flag is not stored, so a loaded protocol counts as not compiled. The time step is left
    // as it was.
    compiled = false;
}

// The three setters copy from the caller's buffer, which may go afterwards. Low and high words
// need the same count.
void TProtocolData::setLowWords(const uint16_t* words, int count) { lowWords.assign(words, words + count); }
void TProtocolData::setHighWords(const uint16_t* words, int count) { highWords.assign(words, words + count); }
void TProtocolData::setMacroBytes(const uint8_t* bytes, int size) { macroBytes.assign(bytes, bytes + size); }

// The lists hold pointers owned elsewhere. The entries are copied, so they outlive the next run of
// the compiler bridge.
void TProtocolData::setStrings(const std::vector<TVxString*>& list) {
    strings.clear();
    for (const TVxString* s : list) strings.push_back(*s);
}
void TProtocolData::setVariables(const std::vector<TVxVar*>& list) {
    variables.clear();
    for (const TVxVar* s : list) variables.push_back(*s);
}
void TProtocolData::setSequences(const std::vector<TVxSeq*>& list) {
    sequences.clear();
    for (const TVxSeq* s : list) sequences.push_back(*s);
}

// The time step survives, since it describes the device and not the content.
void TProtocolData::clear() {
    lowWords.clear();
    highWords.clear();
    macroBytes.clear();
    strings.clear();
    variables.clear();
    sequences.clear();
    source.clear();
    compiled = false;
}

}  // namespace verdilux
