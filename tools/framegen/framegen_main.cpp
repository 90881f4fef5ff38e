// vx-framegen: writes frame files for the simulated camera.
//   vx-framegen FOLDER [--width N] [--height N] [--bits N] [--files N]
//                      [--discs N] [--background N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "tools/framegen/frame_gen.h"

namespace {
int usage() {
    std::fprintf(stderr,
                 "usage: vx-framegen FOLDER [--width N] [--height N] [--bits N] [--files N] [--discs N] "
                 "[--background N]\n");
    return 2;
}

bool number(const char* text, int32_t& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -1000000 || v > 1000000) return false;
    value = int32_t(v);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    framegen::TSettings s;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        int32_t* target = a == "--width"        ? &s.width
                          : a == "--height"     ? &s.height
                          : a == "--bits"       ? &s.bits
                          : a == "--files"      ? &s.files
                          : a == "--discs"      ? &s.discs
                          : a == "--background" ? &s.background
                                                : nullptr;
        if (target) {
            if (i + 1 >= argc || !number(argv[++i], *target)) return usage();
        } else if (folder.empty() && a.rfind("--", 0) != 0) {
            folder = a;
        } else {
            return usage();
        }
    }
    if (folder.empty()) return usage();
    try {
        framegen::generate(s, folder);
    } catch (const Exception& e) {
        std::fprintf(stderr, "vx-framegen: %s\n", e.Message.c_str());
        return 1;
    }
    std::printf("%s: %d frame files of %dx%d, %d bits, %d discs\n", folder.c_str(), s.files, s.width, s.height,
                s.bits, s.discs);
    return 0;
}
