// The bridge to the protocol compiler: writes the source to "$$$code.$$$" in
// the data folder, runs the compiler program of the program folder on it
// under a time limit, keeps its standard output as the record stream and
// parses that into events, macros, variables, check points and sequences.
// The timeline then samples the events onto the device's time grid (one
// low and one high 16-bit output word per step) and joins the macros.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"
#include "protocol/entries.h"

namespace verdilux {

class TOpcode : public virtual ko::TBase {
public:
    // runCompiler results that are no exit code of the compiler
    static constexpr int NOT_STARTED = -10000;
    static constexpr int TIMED_OUT = -10001;
    static constexpr int TOO_LARGE = -10002;
    // Step tables beyond this many steps are refused (at 1 ms per step this
    // is close to three hours, far beyond any measurement).
    static constexpr int64_t MAX_STEPS = 10000000;
    static constexpr const char* NO_FRAMES = "Error: Protocol contains no valid measure events - no frames to capture.\n";

    TOpcode();
    ~TOpcode() override;

    void setIncludeDir(const char* folder) { includeDir = std::string(folder); }
    // Writes the source to the temporary file, runs the compiler and returns
    // its exit code (0: success), NOT_STARTED, TIMED_OUT or TOO_LARGE (the
    // records outgrow what the reader's 32-bit positions reach); the message
    // of the last three is in `stdErr`, which names the source `sourceName`.
    int runCompiler(const char* source);
    // 0 on success, 1 on any failure (each with its own message).
    int parseOpcode();

    bool getVariable(const std::string& name, double& value) const;
    bool getSequence(const std::string& name, std::vector<double>& values) const;
    const std::vector<TVxString*>& getStrings() const { return strings; }
    const std::vector<TVxVar*>& getVariables() const { return variables; }
    const std::vector<TVxSeq*>& getSequences() const { return sequences; }

    int32_t readBytes(void* destination, int32_t n);
    std::string readString();

    // Timeline
    double getLength() const;
    void checkEvents();
    void checkMacros();
    int countEqualTimes(size_t i) const;

    // Where the temporary file goes (default: the data folder) and the
    // program run (default: "compiler" of the program folder). Tests put a
    // scripted program in its place; its arguments follow these words.
    void setDataDir(const std::string& folder) { dataDir = folder; }
    void setCompilerCommand(const std::vector<std::string>& argv) { compilerCommand = argv; }
    void setTimeLimit(int milliseconds) { timeLimit = milliseconds; }
    void setOutputLimit(int32_t bytes) { outputLimit = bytes; }
    std::string getTempPath() const;

    std::vector<uint8_t> stream;
    std::string includeDir;
    int32_t readPos = 0;
    std::vector<TVxEvent*> events;
    std::vector<TVxMacro*> macros;
    std::vector<TVxVar*> variables;
    std::vector<TVxSeq*> sequences;
    std::vector<TVxString*> strings;
    double length = 0;
    int32_t stepCount = 0;
    std::vector<uint16_t> lowWords;
    std::vector<uint16_t> highWords;
    int32_t frameCount = 0;
    std::vector<uint8_t> macroBytes;
    int32_t macroSize = 0;
    std::string stdErr;
    // The name the compiler's messages give the source, in place of the
    // temporary file's (empty: the temporary file's own).
    std::string sourceName;
    // why the last parse failed; every reason but NO_FRAMES went to onMessage too
    std::string parseError;
    std::string commandLine;
    int32_t timeStep = 0;
    std::function<void(std::string)> onMessage;

private:
    void clearEntries();
    void report(const std::string& text);
    void failParse(const std::string& text);
    bool need(int32_t n, const char* record, int32_t at);
    bool finiteTime(const char* record, double time, int32_t at);

    std::string dataDir;
    std::vector<std::string> compilerCommand;
    int timeLimit = 60000;
    int32_t outputLimit = INT32_MAX;
};

}  // namespace verdilux
