// A program whose own file is replaced while it runs, as an installation
// replaces the running program: it prints its path and its base name, then
// renames the file named by its argument over its own executable, and
// prints them again.
#include <cstdio>

#include "base/platform.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::printf("%s|%s\n", ko::programPath().c_str(), ko::programBaseName().c_str());
    if (std::rename(argv[1], ko::programPath().c_str()) != 0) return 3;
    std::printf("%s|%s\n", ko::programPath().c_str(), ko::programBaseName().c_str());
    return 0;
}
