// Fuzzes the link finder: every reported link lies inside the text, in text
// order without overlap, and builds an address or is refused cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message/link_finder.h"

namespace {

struct State {
    std::string_view text;
    size_t after = 0;
    int stopAt = -1, asked = 0;
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void found(void *cookie, LinkFinder::Type type, size_t start, size_t end) {
    State *s = (State *)cookie;
    check(type >= LinkFinder::MAILTO && type < LinkFinder::NONE);
    check(start >= s->after && start <= end && end < s->text.size());
    check(end - start < 2 * LinkFinder::linkMax);
    s->after = end + 1;
    char out[LinkFinder::linkMax + 2];
    const char *mime = nullptr;
    if (LinkFinder::launch(s->text, start, end, type, &mime, out, sizeof out)) check(mime != nullptr);
}

bool more(void *cookie) {
    State *s = (State *)cookie;
    return s->stopAt < 0 || ++s->asked < s->stopAt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    State s;
    s.text = std::string_view((const char *)data + 1, size - 1);
    s.stopAt = data[0] < 128 ? -1 : data[0] - 127;
    LinkFinder::find(s.text, found, &s, more, &s);
    return 0;
}
