// A child program's output as "shell-execute" and "read/shell-execute" take
// it: the first byte gives the size of the reads (1 to 61 bytes), the rest is
// the output. Fed in those reads and again in one, the console, log and
// collected texts must be the lines a plain split gives: each '\n' ends a
// line, bytes below code 32 dropped, an unfinished last line kept when
// anything of it is left.
#include <algorithm>
#include <string>

#include "app/program_lines.h"
#include "fuzz/fuzz_target.h"

namespace {

struct TTexts {
    std::string console, log, collected;
    bool operator==(const TTexts&) const = default;
};

TTexts split(const char* bytes, size_t size, size_t readSize) {
    verdilux::TLineSink sink;
    sink.collect = true;
    verdilux::TLineSplitter splitter;
    for (size_t at = 0; at < size; at += readSize)
        splitter.add(bytes + at, int(std::min(readSize, size - at)), sink);
    splitter.flush(sink);
    return {sink.console, sink.log, sink.collected};
}

TTexts plainSplit(const char* bytes, size_t size) {
    TTexts t;
    std::string line;
    const auto emit = [&] {
        t.console += line + "\r\n";
        t.log += line + "\n";
        t.collected += line;
        line.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n')
            emit();
        else if (static_cast<unsigned char>(bytes[i]) >= 0x20)
            line += bytes[i];
    }
    if (!line.empty()) emit();
    return t;
}

}  // namespace

VX_FUZZ_TARGET(program_output) {
    if (size == 0) return;
    const size_t readSize = data[0] % 61 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t count = size - 1;
    const TTexts expected = plainSplit(bytes, count);
    if (!(split(bytes, count, readSize) == expected)) vxfuzz::fail("reads of a few bytes split other lines");
    if (count > 0 && !(split(bytes, count, count) == expected)) vxfuzz::fail("one read split other lines");
}
