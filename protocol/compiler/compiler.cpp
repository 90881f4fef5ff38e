// compiler: translates a measurement protocol source into the binary record
// stream the measurement program reads from standard output.
//
//   compiler -i <include folder> <source file>
//
// Records go to standard output only when the whole source compiled;
// messages ("file:line: error: ...", the source's control bytes as "\xNN")
// go to standard error; the exit code is 0
// only on success. docs/protocol-language.md describes the language.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/visible_text.h"
#include "protocol/compiler/lib/protocol_compiler.h"

namespace {

int usage() {
    std::fputs("usage: compiler -i <include folder> <source file>\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string includeDir, source;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc)
            includeDir = argv[++i];
        else if (source.empty() && argv[i][0] != '-')
            source = argv[i];
        else
            return usage();
    }
    if (source.empty()) return usage();
    if (includeDir.empty()) includeDir = ".";
    std::string out;
    try {
        out = protocolc::compileFile(source, includeDir);
    } catch (const protocolc::TCompileError& e) {
        ko::tellConsole("%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        ko::tellConsole("%s: error: %s\n", source.c_str(), e.what());
        return 1;
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fputs("compiler: error: cannot write the records\n", stderr);
        return 1;
    }
    return 0;
}
