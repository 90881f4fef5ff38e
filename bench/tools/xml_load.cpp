// Loads an XML file into a tree and prints the number of elements below the
// top-level nodes: the whole-process side of the XML benchmark.
#include <cstdio>

#include "base/exception.h"
#include "base/xml/xml_tree.h"

namespace {

long countNodes(const ko::TXmlNode& node) {
    long n = node.count();
    for (int i = 0; i < node.count(); ++i) n += countNodes(*node[i]);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    try {
        ko::TXmlTree tree;
        tree.loadFromFile(argv[1]);
        std::printf("%ld\n", countNodes(tree));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
