// The parameter definitions of an experiment (an XML document with the
// top-level element "NUMERIX") read into the ordered list of formula commands
// that the parameter computation evaluates.
//
// Items of type "repeat" substitute their counter into their texts. Those
// texts come from the experiment archive, so they are never handed to printf:
// `formatRepeat` accepts only integer conversions ("%d", "%i" with flags and
// width) and "%%", at most 16 of them, and rejects everything else; a
// definitions document with such a text yields no commands, as any other
// malformed document does, and the log names the item and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ko {

class TXmlNode;

// The Numerix variable name of a parameter name: "/", "-", "+", "(", ")", "*"
// and the blank become "L", "M", "P", "Z", "Z", "K" and "_".
std::string toNumerixName(const std::string& text);

// The text with every conversion replaced by the counter; raises Exception
// for a conversion other than an integer one, an unfinished one, more than
// maxConversions of them, or a result longer than 4095 characters.
std::string formatRepeat(const std::string& format, int32_t counter, int32_t maxConversions = 16);

class TNumCmd {
public:
    TNumCmd() = default;

    // Reads the definitions below the document node; names holds the
    // variables known beforehand and receives the Numerix name of every
    // formula read. Throws nothing: a malformed document gives no commands.
    void read(std::vector<std::string>& names, const TXmlNode& root);

    int32_t count() const { return int32_t(commands.size()); }
    bool isEmpty() const { return commands.empty(); }
    static bool isFrameCommand(const std::string& text) { return text.find("frame") != std::string::npos; }

    std::vector<std::string> commands;
    std::vector<int32_t> accuracy;
    std::vector<bool> visible;
    std::vector<bool> exported;
    std::vector<int32_t> group;
    std::vector<bool> frameBased;

private:
    void clear();
    void addFormula(std::vector<std::string>& names, const TXmlNode& formula, const std::string& var,
                    const std::string& term);
};

}  // namespace ko
