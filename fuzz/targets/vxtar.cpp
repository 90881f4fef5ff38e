// VxTarParser: the whole program run on the input as an experiment archive
// (its own tar reader, the picture and the numeric export), into a fresh
// output folder each time.
#include <string>

#include "fuzz/fuzz_target.h"
#include "tools/console/vx_tar_parser.h"

VX_FUZZ_TARGET(vxtar) {
    const std::string archive = vxfuzz::writeScratch("15-03-2012-10-20-30_Pos_A1.tar", data, size);
    const std::string out = vxfuzz::scratchDir() + "/vxtar-out";
    vxfuzz::removeTree(out);
    const char* argv[] = {"VxTarParser", archive.c_str(), out.c_str()};
    std::string message;
    (void)vxTarParserMain(3, argv, message);
    vxfuzz::removeTree(out);
}
