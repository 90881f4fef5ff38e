// The protocol compiler: translates a measurement protocol source into the
// binary record stream the measurement program reads (the "compiler" program
// of the program folder runs it on a file). docs/protocol-language.md
// describes the language.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace protocolc {

using Clock = std::chrono::steady_clock;

// The most record bytes one protocol makes: the reader takes streams of up
// to 2 GiB, and a longer protocol is a mistake (a repetition in a repetition).
constexpr size_t kMaxRecords = size_t(1) << 30;

// A refused source: the message, and the file and line it points at. what()
// is "file:line: error: message".
class TCompileError : public std::runtime_error {
public:
    TCompileError(const std::string& message, const std::string& file, int line);
    std::string file;
    int line;
};

// Compiles the source file; include files come from `includeDir`. Returns
// the record stream; throws TCompileError for a source it refuses, also when
// the compile runs past `deadline`.
std::string compileFile(const std::string& path, const std::string& includeDir,
                        Clock::time_point deadline = Clock::time_point::max());
// The same for source text in memory, named `name` in messages.
std::string compileText(const std::string& text, const std::string& name, const std::string& includeDir,
                        Clock::time_point deadline = Clock::time_point::max());

}  // namespace protocolc
