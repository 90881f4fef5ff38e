// Run by scripts/fuzz after it built the targets: in this build (clang),
// AddressSanitizer must see the memory of the system's own allocators, or a
// fuzz run misses every use of a freed XML node or Scheme value. Each case
// runs in a child process that touches a released object; the child must die
// with the sanitizer's report. Exits 0 when every case was reported.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/sanitizer.h"
#include "base/xml/xml_tree.h"
#include "scheme/gc.h"
#include "scheme/value.h"

namespace {

void freedXmlNode() {
    auto* node = new ko::TXmlNode("NODE", "text");
    delete node;
    // the bytes, not a member call (which UBSan's type check would stop first)
    const volatile char* bytes = reinterpret_cast<const volatile char*>(node);
    std::printf("%d\n", int(bytes[sizeof(void*)]));
}

void releasedSchemeValue() {
    scm::initialize();
    auto* value = new scm::TScmNumber(7);
    delete value;
    const volatile char* bytes = reinterpret_cast<const volatile char*>(value);
    std::printf("%d\n", int(bytes[sizeof(void*)]));
}

// Runs the case in a child; true when the child died with the report.
bool reported(const char* name, void (*use)(), const char* report) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        use();
        std::_Exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool died = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const bool ok = died && text.find(report) != std::string::npos;
    std::fprintf(stderr, "sanitizer_check: %s: %s\n", name, ok ? "reported" : "NOT reported");
    if (!ok) std::fprintf(stderr, "%s\n", text.c_str());
    return ok;
}

}  // namespace

int main() {
    if (!VX_ASAN) {
        std::fprintf(stderr, "sanitizer_check: this build has no AddressSanitizer (VX_ASAN is 0)\n");
        return 1;
    }
    bool ok = reported("freed XML node", freedXmlNode, "AddressSanitizer: heap-use-after-free");
    ok = reported("released Scheme value", releasedSchemeValue, "AddressSanitizer: use-after-poison") && ok;
    return ok ? 0 : 1;
}
