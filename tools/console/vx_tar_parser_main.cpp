#include <cstdio>
#include <string>

#include "tools/console/vx_tar_parser.h"

int main(int argc, char** argv) {
    std::string message;
    const int code = vxTarParserMain(argc, argv, message);
    if (code != vxConverted) std::fprintf(stderr, "VxTarParser: %s\n", message.c_str());
    return code & 0xff;
}
