// The pugixml side of the XML tree benchmark: loads the file into a pugixml
// tree (default parse options) and prints the same count as xml_load: the
// elements below the top-level nodes, with the declaration as a top-level
// node.
#include <pugixml.hpp>

#include <cstdio>

namespace {

long countNodes(const pugi::xml_node& node) {
    long n = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element && child.type() != pugi::node_declaration) continue;
        n += 1 + countNodes(child);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(argv[1], pugi::parse_default | pugi::parse_declaration);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.description());
        return 1;
    }
    std::printf("%ld\n", countNodes(doc));
    return 0;
}
