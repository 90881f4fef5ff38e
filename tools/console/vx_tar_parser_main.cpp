#include <cstdio>
#include <string>

#include "base/visible_text.h"
#include "tools/console/vx_tar_parser.h"

namespace {
const char* const kUsage =
    "usage: VxTarParser <archive> <output folder>\n"
    "  files the experiment archive (its name holds \"Pos\" and the tray name) into the rounds and trays of the "
    "output folder\n";
}  // namespace

int main(int argc, char** argv) {
    // options are none of its arguments: --help, and anything else that
    // looks like an option, is answered before any file is touched
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a.size() > 1 && a[0] == '-') {
            ko::tellConsole("VxTarParser: unknown option %s\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::string message;
    const int code = vxTarParserMain(argc, argv, message);
    // the message may quote the archive (its path, a member's name)
    if (code != vxConverted) ko::tellConsole("VxTarParser: %s\n", message.c_str());
    return code & 0xff;
}
