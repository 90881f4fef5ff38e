// Stand-ins for the protocol database tools, one program under three names:
//
//   DbStowsmith <database>   reads a protocol name line and the source lines
//                            up to the end-marker line from standard input,
//                            stores them and replies "name", the stored name,
//                            "status", "ok" (one per line)
//   DbFetchsmith <database>  writes the protocol stored last: its name line,
//                            then its source lines
//   DbStepsmith <database>   the same, exit code 1 (0 when the database is empty)
//
// The database is a small XML file of PROTOCOL elements (attribute "name",
// the source as text). A name that is a file path is stored as the file's
// name without folder and ".p". Storing a name again replaces the entry.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const END_MARKER = "VerdiluxProtocolSourceEndsHereNow";

struct Entry {
    std::string name, source;
};

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& s) {
    static const std::pair<const char*, char> names[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [n, c] : names)
            if (s.compare(i, std::strlen(n), n) == 0) {
                out += c;
                i += std::strlen(n);
                done = true;
                break;
            }
        if (!done) out += s[i++];
    }
    return out;
}

bool load(const std::string& path, std::vector<Entry>& entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // no database yet
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    size_t at = 0;
    const std::string open = "<PROTOCOL name=\"", close = "</PROTOCOL>";
    while ((at = text.find(open, at)) != std::string::npos) {
        const size_t nameEnd = text.find("\">", at + open.size());
        const size_t end = nameEnd == std::string::npos ? nameEnd : text.find(close, nameEnd);
        if (end == std::string::npos) return false;
        entries.push_back({unescape(text.substr(at + open.size(), nameEnd - at - open.size())),
                           unescape(text.substr(nameEnd + 2, end - nameEnd - 2))});
        at = end + close.size();
    }
    return true;
}

bool store(const std::string& path, const std::vector<Entry>& entries) {
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROTOCOLS>\n";
        for (const Entry& e : entries)
            out << "<PROTOCOL name=\"" << escape(e.name) << "\">" << escape(e.source) << "</PROTOCOL>\n";
        out << "</PROTOCOLS>\n";
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int stow(const std::string& db) {
    std::string name, line, source;
    std::getline(std::cin, name);
    bool complete = false;
    while (std::getline(std::cin, line)) {
        if (line == END_MARKER) {
            complete = true;
            break;
        }
        source += line + "\n";
    }
    if (!complete) {
        std::cerr << "DbStowsmith: the protocol text ended without its end line\n";
        std::cout << "status\nerror\n";
        return 1;
    }
    name = baseName(name);
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".p") == 0) name.resize(name.size() - 2);
    if (name.empty()) name = "Untitled";
    std::vector<Entry> entries;
    if (!load(db, entries)) {
        std::cerr << "DbStowsmith: cannot read the database " << db << "\n";
        std::cout << "status\nerror\n";
        return 1;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) entries.erase(entries.begin() + long(i--));
    entries.push_back({name, source});
    if (!store(db, entries)) {
        std::cerr << "DbStowsmith: cannot write the database " << db << "\n";
        std::cout << "status\nerror\n";
        return 1;
    }
    std::cout << "name\n" << name << "\nstatus\nok\n";
    return 0;
}

int fetch(const std::string& db, const char* tool) {
    std::vector<Entry> entries;
    if (!load(db, entries)) {
        std::cerr << tool << ": cannot read the database " << db << "\n";
        return 0;
    }
    if (entries.empty()) return 0;
    std::cout << entries.back().name << "\n" << entries.back().source;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string tool = baseName(argv[0]);
    if (argc != 2) {
        std::cerr << "usage: " << tool << " <database file>\n";
        return 2;
    }
    if (tool == "DbStowsmith") return stow(argv[1]);
    const int found = fetch(argv[1], tool.c_str());
    return tool == "DbStepsmith" ? found : 0;
}
