// Linked into every Windows test program. The C runtime buffers standard output fully
// when it is a pipe (as under CTest), so a test process that dies would take all it had
// printed with it; unbuffered, the report shows how far it got.
#include <cstdio>

namespace
{
const bool kOutputUnbuffered = [] {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}();
}  // namespace
