// The first line of a package server's answer to a request it refused, as
// a failed transfer tells it: the first two bytes are the status, the rest
// the line. What is told holds no control byte and stays bounded.
#include <string>

#include "base/internet_stream.h"
#include "base/visible_text.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(server_answer) {
    if (size < 2) return;
    const long status = long(data[0]) * 256 + data[1];
    const std::string told =
        ko::serverAnswerText(status, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    if (told.rfind("the server answered HTTP " + std::to_string(status), 0) != 0)
        vxfuzz::fail("the answer does not start with its status: " + told);
    for (const char c : told)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) vxfuzz::fail("a control byte is told: " + told);
    if (told.size() > 64 + 4 * ko::kMaxQuoted + 3) vxfuzz::fail("the answer is not bounded");
}
