/*
 * Writes protocol source text for the lights of a device mode. The generator walks the mode's
 * controls in order, looks up the upper-cased caption in one table, then the control's var in the
 * event bit or converter tables, and fills the light's text templates with what it found. The
 * templates are printf formats, so their placeholders must agree in number and type with the
 * arguments generate passes. Output goes straight to the borrowed stream as each light is handled.
 */
#include "protocol/light_inc.h"

#include <cctype>
#include <cstring>

namespace verdilux {

namespace {

// The caption must be in upper case, because generate compares it with an upper-cased one. A
// primAction line takes two strings, mask and code; scaling takes an int and then a double; action
// is printed as it stands.
struct Light {
    const char* caption;
    const char* primAction[2];  // one line, or two for the lights named in both cases
    const char* action;
    const char* scaling;
};

const Light LIGHTS[] = {
    {"FLASHES", {"PrimAction   flash(%s,%s,1ms) \t; measuring flash\n", nullptr}, "Action SI_Flash(Value) begin\n",
     "  v=Fit(0,%d, %.2f*Value)\n"},
    {"ACT1", {"PrimAction   act1(%s,%s,1ms)   \t; switch on actinic light\n", nullptr}, "Action SI_Act1(Value) begin\n",
     "  v=Fit(0,%d, %.2f*Value)\n"},
    {"SUPER", {"PrimAction   super(%s,%s,1ms) \t; switch on super light\n", nullptr}, "Action SI_Super(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ACT2", {"PrimAction   act2(%s,%s,1ms)    \t; switch on actinic light\n", nullptr}, "Action SI_Act2(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ACT3", {"PrimAction   act3(%s,%s,1ms)    \t; switch on actinic light\n", nullptr}, "Action SI_Act3(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ACT4", {"PrimAction   act4(%s,%s,1ms)    \t; switch on actinic light\n", nullptr}, "Action SI_Act4(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"FAR",
     {"PrimAction   FAR(%s,%s,1ms)    \t; switch on IR light\n", "PrimAction   far(%s,%s,1ms)    \t; switch on IR light\n"},
     "Action SI_FAR(Value) begin\n", "  v=Fit(0,%d,%.2f*Value)\n"},
    {"UV",
     {"PrimAction   UV(%s,%s,1ms)     \t; switch on UV light\n", "PrimAction   uv(%s,%s,1ms)     \t; switch on UV light\n"},
     "Action SI_UV(Value) begin\n", "  v=Fit(0,%d,%.2f*Value)\n"},
    {"TRANS", {"PrimAction   trans(%s,%s,1ms) \t; switch on Trans light\n", nullptr}, "Action SI_Trans(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"BLUE", {"PrimAction   blue(%s,%s,1ms) \t; switch on Blue light\n", nullptr}, "Action SI_Blue(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"CL", {"PrimAction   cl(%s,%s,1ms) \t; switch on CL light\n", nullptr}, "Action SI_CL(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ADD1", {"PrimAction   add1(%s,%s,1ms)    \t; switch on ADD1 light\n", nullptr}, "Action SI_ADD1(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ADD2", {"PrimAction   add2(%s,%s,1ms)    \t; switch on ADD2 light\n", nullptr}, "Action SI_ADD2(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ADD3", {"PrimAction   add3(%s,%s,1ms)    \t; switch on ADD3 light\n", nullptr}, "Action SI_ADD3(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
    {"ADD4", {"PrimAction   add4(%s,%s,1ms)    \t; switch on ADD4 light\n", nullptr}, "Action SI_ADD4(Value) begin\n",
     "  v=Fit(0,%d,%.2f*Value)\n"},
};

// Mask and code are kept as text since they are pasted into the source. The code is the mask plus
// 0x10000000, the flag that makes TOpcode::checkEvents clear bits instead of setting them: 0x0008
// sets bit 3 and 0x10000008 resets it.
struct EventBit {
    const char* name;
    const char* mask;
    const char* code;
};

// The entry super_on is a second name for the bit of event_bit3, with the same two values.
const EventBit EVENT_BITS[] = {
    {"event_bit0", "0x0001", "0x10000001"},  {"event_bit1", "0x0002", "0x10000002"},
    {"event_bit2", "0x0004", "0x10000004"},  {"event_bit3", "0x0008", "0x10000008"},
    {"event_bit4", "0x0010", "0x10000010"},  {"event_bit5", "0x0020", "0x10000020"},
    {"event_bit6", "0x0040", "0x10000040"},  {"event_bit7", "0x0080", "0x10000080"},
    {"event_bit8", "0x0100", "0x10000100"},  {"event_bit9", "0x0200", "0x10000200"},
    {"event_bit10", "0x0400", "0x10000400"}, {"event_bit11", "0x0800", "0x10000800"},
    {"event_bit12", "0x1000", "0x10001000"}, {"event_bit13", "0x2000", "0x10002000"},
    {"event_bit14", "0x4000", "0x10004000"}, {"event_bit15", "0x8000", "0x10008000"},
    {"super_on", "0x0008", "0x10000008"},
};

// The command lines use the variable v, which the light's scaling line assigns, so scaling must be
// written first. fullScale is the upper limit of v.
struct Dac {
    const char* name;
    const char* command;
    int fullScale;
};

// Splits a ten-bit v over two bytes, left-aligned: v/4 holds the upper eight bits, v*64 moves the
// lower two to bits 7 and 6. For v = 513 the whole part of v/4 is 128 and the low byte of v*64 is
// 64.
#define VX_I2C4(addr, reg) \
    "  ValMSB = v/4\n  ValLSB = v*64\n  <0>=>__SI2C4(" #addr "," #reg ",ValMSB,ValLSB), extcomm\n"
// Here the first byte gets the upper four bits and the second the lower six: for v = 513 they are
// 8 and, in the low byte of v*4, 4.
#define VX_I2C3(addr) "  ValMSB = v/64\n  ValLSB = v*4\n  <0>=>__SI2C3(" #addr ",ValMSB,ValLSB), extcomm\n"

// the converters on the bus addresses 154 and 156, the same for both generators
const Dac BUS_DACS[] = {
    {"dac_adr_1_reg_0", VX_I2C4(154, 16), 1023}, {"dac_adr_1_reg_1", VX_I2C4(154, 18), 1023},
    {"dac_adr_1_reg_2", VX_I2C4(154, 20), 1023}, {"dac_adr_1_reg_3", VX_I2C4(154, 22), 1023},
    {"dac_adr_2_reg_0", VX_I2C4(156, 16), 1023}, {"dac_adr_2_reg_1", VX_I2C4(156, 18), 1023},
    {"dac_adr_2_reg_3", VX_I2C4(156, 20), 1023}, {"dac_adr_2_reg_4", VX_I2C4(156, 22), 1023},
};

const Dac BASE_DACS[] = {
    {"ad5311_0", "  <0>=>__SAD(0,v), extcomm\n", 1000},
    {"ad5311_1", "  <0>=>__SAD(1,v), extcomm\n", 1000},
    {"ad5311_2", "  <0>=>__SAD(2,v), extcomm\n", 1000},
    {"ad5311_3", "  <0>=>__SAD(3,v), extcomm\n", 1000},
};

// These reuse the names of BASE_DACS, so a generator must search only one of the two tables.
const Dac NET_DACS[] = {
    {"ad5311_0", VX_I2C3(24), 1023},
    {"ad5311_1", VX_I2C3(26), 1023},
    {"ad5311_2", VX_I2C3(28), 1023},
    {"ad5311_3", VX_I2C3(30), 1023},
};

// The array reference lets one function serve tables of different lengths. On a miss command and
// fullScale stay untouched, so calls can be chained with ||.
template <size_t N>
bool findDac(const Dac (&table)[N], const std::string& name, std::string& command, int& fullScale) {
    for (const Dac& d : table)
        if (name == d.name) {
            command = d.command;
            fullScale = d.fullScale;
            return true;
        }
    return false;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the cast.
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

}  // namespace

bool TModeControls::getAttribute(int index, const std::string& name, std::string& value) const {
    // With a repeated attribute the first one wins. The index is not checked here and must lie in
    // 0 to count() - 1.
    for (const auto& a : m_children[size_t(index)].second)
        if (a.first == name) {
            value = a.second;
            return true;
        }
    return false;
}

void TGenLightInc::writeHeader(ko::TStream& stream) {
    const std::string rule = ";" + std::string(94, '-') + "\n";
    stream.printf(";\n");
    stream.printf(";\n");
    stream.printf("%s", rule.c_str());
    stream.printf(";\n");
    stream.printf(";This file is generated by device mode\n");
    stream.printf(";Do not modify !!\n");
    stream.printf(";\n");
    stream.printf("%s", rule.c_str());
}

bool TGenLightInc::getEventBit(const std::string& name, std::string& mask, std::string& code) {
    for (const EventBit& b : EVENT_BITS)
        if (name == b.name) {
            mask = b.mask;
            code = b.code;
            return true;
        }
    return false;
}

bool TGenLightInc::getDacCommand(const std::string& name, std::string& command, int& fullScale) {
    return findDac(BASE_DACS, name, command, fullScale) || findDac(BUS_DACS, name, command, fullScale);
}

bool TNetGenLightInc::getDacCommand(const std::string& name, std::string& command, int& fullScale) {
    return findDac(NET_DACS, name, command, fullScale) || findDac(BUS_DACS, name, command, fullScale);
}

void TGenLightInc::generate() {
    // The header needs only the stream, so m_output must be valid even when there is no mode.
    writeHeader(*m_output);
    // without a mode there are no lights to describe: the header alone
    if (!m_mode) return;
    for (int i = 0; i < m_mode->count(); ++i) {
        const std::string element = m_mode->getName(i);
        const bool check = element == "CHECKBOX";
        if (!check && element != "TRACKBAR") continue;
        std::string caption;
        // a control without a caption names no light and is skipped
        if (!m_mode->getAttribute(i, "caption", caption)) continue;
        caption = upper(caption);
        for (const Light& light : LIGHTS) {
            if (caption != light.caption) continue;
            std::string var;
            if (!m_mode->getAttribute(i, "var", var))
                throw Exception("TXmlAttrList::operator[] attr: var not exist");
            if (check) {
                std::string mask, code;
                // An unknown var writes nothing here, while a missing one has already thrown
                // above.
                if (getEventBit(var, mask, code))
                    for (const char* line : light.primAction)
                        if (line) m_output->printf(line, mask.c_str(), code.c_str());
            } else {
                std::string command;
                int fullScale = 0;
                if (getDacCommand(var, command, fullScale)) {
                    m_output->printf("\n");
                    m_output->printf("%s", light.action);
                    // Value counts in percent of full scale: 1023 gives the factor 10.23, so Value
                    // 100 reaches 1023; with 1000 the factor is 10.00.
                    m_output->printf(light.scaling, fullScale, fullScale * 0.01);
                    m_output->printf("%s", command.c_str());
                    m_output->printf("end\n");
                }
            }
            break;
        }
    }
}

}  // namespace verdilux
