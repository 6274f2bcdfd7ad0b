// Character sets and their conversion through iconv (glibc).
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "message/message_format.h"

const Text::Index Charset::names[] = {
    {Charset::ISO_8859_1, "ISO-8859-1"},
    {Charset::ISO_8859_2, "ISO-8859-2"},
    {Charset::ISO_8859_3, "ISO-8859-3"},
    {Charset::ISO_8859_4, "ISO-8859-4"},
    {Charset::ISO_8859_5, "ISO-8859-5"},
    {Charset::ISO_8859_6, "ISO-8859-6"},
    {Charset::ISO_8859_7, "ISO-8859-7"},
    {Charset::ISO_8859_8, "ISO-8859-8"},
    {Charset::ISO_8859_9, "ISO-8859-9"},
    {Charset::ISO_8859_10, "ISO-8859-10"},
    {Charset::ISO_8859_13, "ISO-8859-13"},
    {Charset::ISO_8859_14, "ISO-8859-14"},
    {Charset::ISO_8859_15, "ISO-8859-15"},
    {Charset::KOI8_R, "KOI8-R"},
    {Charset::MACINTOSH, "Macintosh"},
    {Charset::US_ASCII, "US-ASCII"},
    {Charset::UTF8, "UTF-8"},
    {Charset::WINDOWS_1251, "Windows-1251"},
    {Charset::WINDOWS_1252, "Windows-1252"},
    {Charset::NO_CHARSET, ""},
    {0, nullptr},
};

namespace {

// The name glibc's iconv knows each set by.
const char *iconvName(Charset::Id c) {
    switch (c) {
    case Charset::ISO_8859_1: return "ISO-8859-1";
    case Charset::ISO_8859_2: return "ISO-8859-2";
    case Charset::ISO_8859_3: return "ISO-8859-3";
    case Charset::ISO_8859_4: return "ISO-8859-4";
    case Charset::ISO_8859_5: return "ISO-8859-5";
    case Charset::ISO_8859_6: return "ISO-8859-6";
    case Charset::ISO_8859_7: return "ISO-8859-7";
    case Charset::ISO_8859_8: return "ISO-8859-8";
    case Charset::ISO_8859_9: return "ISO-8859-9";
    case Charset::ISO_8859_10: return "ISO-8859-10";
    case Charset::ISO_8859_13: return "ISO-8859-13";
    case Charset::ISO_8859_14: return "ISO-8859-14";
    case Charset::ISO_8859_15: return "ISO-8859-15";
    case Charset::KOI8_R: return "KOI8-R";
    case Charset::MACINTOSH: return "MACINTOSH";
    case Charset::WINDOWS_1251: return "CP1251";
    case Charset::WINDOWS_1252: return "CP1252";
    case Charset::UTF8: return "UTF-8";
    default: return nullptr;
    }
}

constexpr unsigned char SUBSTITUTE = 0x1A;

// Opening a converter costs far more than converting a header value, so calls
// without a state of their own reuse one converter per direction and thread.
struct ConvCache {
    struct Slot {
        Charset::Id from, to;
        iconv_t cd;
    };
    Slot slots[48];
    int used = 0;
    ~ConvCache() {
        for (int i = 0; i < used; ++i) iconv_close(slots[i].cd);
    }
    iconv_t get(Charset::Id from, Charset::Id to) {
        for (int i = 0; i < used; ++i)
            if (slots[i].from == from && slots[i].to == to) {
                iconv(slots[i].cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
                return slots[i].cd;
            }
        iconv_t cd = iconv_open(iconvName(to), iconvName(from));
        if (cd == (iconv_t)-1) return cd;
        if (used < int(sizeof slots / sizeof slots[0])) {
            slots[used++] = {from, to, cd};
        } else {
            iconv_close(slots[0].cd);
            slots[0] = {from, to, cd};
        }
        return cd;
    }
};
thread_local ConvCache convCache;

// Length of the well-formed UTF-8 sequence at p, 0 when the bytes there are not one.
size_t utf8SequenceLength(const unsigned char *p, size_t n) {
    if (n == 0) return 0;
    unsigned char b = p[0];
    size_t len;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3;
    else if (b >= 0xF0 && b <= 0xF4) len = 4;
    else return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return len;
}

// Runs the converter over the input, substituting for what it refuses. A sequence
// cut off at the end is kept in the state when there is one.
bool runIconv(iconv_t cd, Charset::Id from, const unsigned char *in, size_t inLen, std::string *out,
              Charset::ConvState *state) {
    size_t produced = out->size();
    out->resize(produced + inLen * 3 + 16);
    char *src = (char *)in;
    size_t left = inLen;
    while (left > 0) {
        char *dst = out->data() + produced;
        size_t room = out->size() - produced;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        int err = errno;
        produced = size_t(dst - out->data());
        if (r != (size_t)-1) break;
        if (err == E2BIG) {
            out->resize(out->size() * 2 + 16);
            continue;
        }
        if (err == EINVAL) { // the input ends inside a multi-byte sequence
            if (state && left <= sizeof state->pending) {
                memcpy(state->pending, src, left);
                state->pendingLen = uint8_t(left);
                left = 0;
                break;
            }
        } else if (err != EILSEQ) {
            out->resize(produced);
            return false;
        }
        // A byte the source does not define, or a character the target cannot hold:
        // one substitute for the whole character when it is well-formed UTF-8.
        size_t skip = 1;
        if (from == Charset::UTF8) {
            size_t n = utf8SequenceLength((const unsigned char *)src, left);
            if (n) skip = n;
        }
        if (err == EINVAL) skip = left;
        src += skip;
        left -= skip;
        if (produced >= out->size()) out->resize(out->size() * 2 + 16);
        (*out)[produced++] = char(SUBSTITUTE);
    }
    if (!state) {
        // Back to the initial shift state, for sets that have one.
        for (;;) {
            char *dst = out->data() + produced;
            size_t room = out->size() - produced;
            size_t r = iconv(cd, nullptr, nullptr, &dst, &room);
            produced = size_t(dst - out->data());
            if (r == (size_t)-1 && errno == E2BIG) {
                out->resize(out->size() * 2 + 16);
                continue;
            }
            break;
        }
    }
    out->resize(produced);
    return true;
}

} // namespace

Charset::ConvState::~ConvState() { reset(); }

void Charset::ConvState::reset() {
    if (cd) iconv_close((iconv_t)cd);
    cd = nullptr;
    from = to = Charset::NO_CHARSET;
    pendingLen = 0;
}

Charset::Id Charset::fromName(std::string_view name) {
    if (name.empty()) return Charset::NO_CHARSET;
    for (const Text::Index *p = Charset::names; p->name && p->name[0]; ++p)
        if (Text::cmp(name, p->name, false) == 0) return Charset::Id(p->value);
    return Charset::NO_CHARSET;
}

const char *Charset::name(Charset::Id c) {
    for (const Text::Index *p = Charset::names; p->name && p->name[0]; ++p)
        if (p->value == c) return p->name;
    return Charset::names[0].name;
}

bool Charset::isValid(Charset::Id c) {
    for (const Text::Index *p = Charset::names; p->name && p->name[0]; ++p)
        if (p->value == c) return true;
    return false;
}

bool Charset::isValidPtr(const void *value) {
    uint32_t v;
    if (!value) return false;
    memcpy(&v, value, sizeof v);
    return Charset::isValid(Charset::Id(v));
}

Charset::Id Charset::makeValid(Charset::Id c) { return Charset::isValid(c) ? c : Charset::ISO_8859_1; }

void Charset::toUsAscii(std::string *text) {
    for (char &ch : *text) {
        unsigned char b = (unsigned char)ch;
        if (b < 0x80) continue;
        b = (unsigned char)(b - 0x80);
        ch = b < 0x20 ? ' ' : char(b);
    }
}

bool Charset::convert(Charset::Id from, std::string_view text, Charset::Id to, std::string *out,
                      Charset::ConvState *state) {
    if (!out) return false;
    out->clear();
    if (text.empty()) return false;
    bool reduce = false;
    if (from == Charset::US_ASCII) from = Charset::ISO_8859_1;
    if (to == Charset::US_ASCII) {
        to = Charset::ISO_8859_1;
        reduce = true;
    }
    const size_t reserved = text.size() * 3 + 10;
    bool ok;
    if (from == to) {
        out->assign(text);
        ok = true;
    } else if ((from != Charset::UTF8 && to != Charset::UTF8) || !iconvName(from) || !iconvName(to)) {
        return false;
    } else {
        // Every set of the table agrees with ASCII on 0x00 to 0x7F, so a plain-ASCII
        // text needs no converter (most header values are).
        bool ascii = !(state && state->pendingLen);
        for (size_t i = 0; ascii && i < text.size(); ++i)
            if ((unsigned char)text[i] >= 0x80) ascii = false;
        if (ascii) {
            out->assign(text);
            ok = true;
        } else if (state) {
            if (!state->cd || state->from != from || state->to != to) {
                state->reset();
                iconv_t cd = iconv_open(iconvName(to), iconvName(from));
                if (cd == (iconv_t)-1) return false;
                state->cd = cd;
                state->from = from;
                state->to = to;
            }
            std::string joined;
            std::string_view input = text;
            if (state->pendingLen) {
                joined.assign((const char *)state->pending, state->pendingLen);
                joined.append(text);
                input = joined;
                state->pendingLen = 0;
            }
            ok = runIconv((iconv_t)state->cd, from, (const unsigned char *)input.data(), input.size(), out, state);
        } else {
            iconv_t cd = convCache.get(from, to);
            if (cd == (iconv_t)-1) return false;
            ok = runIconv(cd, from, (const unsigned char *)text.data(), text.size(), out, nullptr);
        }
    }
    if (out->size() > reserved - 1) out->resize(reserved - 1);
    if (reduce) Charset::toUsAscii(out);
    return ok;
}
