// Character sets and their conversion through iconv (glibc).
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "message/message_format.h"

// The first nineteen rows keep their numbers and names: both are stored.
const Charset::Set Charset::sets[] = {
    {ISO_8859_1, "ISO-8859-1", "ISO-8859-1", scriptWestern, true},
    {ISO_8859_2, "ISO-8859-2", "ISO-8859-2", scriptCentralEuropean, true},
    {ISO_8859_3, "ISO-8859-3", "ISO-8859-3", scriptWestern, true},
    {ISO_8859_4, "ISO-8859-4", "ISO-8859-4", scriptBaltic, true},
    {ISO_8859_5, "ISO-8859-5", "ISO-8859-5", scriptCyrillic, true},
    {ISO_8859_6, "ISO-8859-6", "ISO-8859-6", scriptArabic, true},
    {ISO_8859_7, "ISO-8859-7", "ISO-8859-7", scriptGreek, true},
    {ISO_8859_8, "ISO-8859-8", "ISO-8859-8", scriptHebrew, true},
    {ISO_8859_9, "ISO-8859-9", "ISO-8859-9", scriptTurkish, true},
    {ISO_8859_10, "ISO-8859-10", "ISO-8859-10", scriptWestern, true},
    {ISO_8859_13, "ISO-8859-13", "ISO-8859-13", scriptBaltic, true},
    {ISO_8859_14, "ISO-8859-14", "ISO-8859-14", scriptWestern, true},
    {ISO_8859_15, "ISO-8859-15", "ISO-8859-15", scriptWestern, true},
    {KOI8_R, "KOI8-R", "KOI8-R", scriptCyrillic, true},
    {MACINTOSH, "Macintosh", "MACINTOSH", scriptWestern, true},
    {US_ASCII, "US-ASCII", "ISO-8859-1", scriptWestern, true},
    {UTF8, "UTF-8", "UTF-8", scriptUnicode, true},
    {WINDOWS_1251, "Windows-1251", "CP1251", scriptCyrillic, true},
    {WINDOWS_1252, "Windows-1252", "CP1252", scriptWestern, true},
    {WINDOWS_1250, "windows-1250", "CP1250", scriptCentralEuropean, true},
    {ISO_8859_16, "ISO-8859-16", "ISO-8859-16", scriptCentralEuropean, true},
    {WINDOWS_1257, "windows-1257", "CP1257", scriptBaltic, true},
    {KOI8_U, "KOI8-U", "KOI8-U", scriptCyrillic, true},
    {IBM866, "IBM866", "IBM866", scriptCyrillic, true},
    {MAC_CYRILLIC, "x-mac-cyrillic", "MAC-CYRILLIC", scriptCyrillic, false},
    {WINDOWS_1253, "windows-1253", "CP1253", scriptGreek, true},
    {WINDOWS_1254, "windows-1254", "CP1254", scriptTurkish, true},
    {WINDOWS_1255, "windows-1255", "CP1255", scriptHebrew, true},
    {ISO_8859_8_I, "ISO-8859-8-I", "ISO-8859-8", scriptHebrew, false},
    {WINDOWS_1256, "windows-1256", "CP1256", scriptArabic, true},
    {WINDOWS_874, "windows-874", "CP874", scriptThai, true},
    {WINDOWS_1258, "windows-1258", "CP1258", scriptVietnamese, true},
    {SHIFT_JIS, "Shift_JIS", "CP932", scriptJapanese, true},
    {EUC_JP, "EUC-JP", "EUC-JP", scriptJapanese, true},
    {ISO_2022_JP, "ISO-2022-JP", "ISO-2022-JP", scriptJapanese, true},
    {GBK, "GBK", "GBK", scriptChineseSimplified, true},
    {GB18030, "gb18030", "GB18030", scriptChineseSimplified, true},
    {BIG5, "Big5", "BIG5-HKSCS", scriptChineseTraditional, true},
    {ISO_2022_CN, "ISO-2022-CN", "ISO-2022-CN", scriptChineseSimplified, false},
    {EUC_KR, "EUC-KR", "CP949", scriptKorean, true},
    {ISO_2022_KR, "ISO-2022-KR", "ISO-2022-KR", scriptKorean, false},
    {UTF16BE, "UTF-16BE", "UTF-16BE", scriptUnicode, false},
    {UTF16LE, "UTF-16LE", "UTF-16LE", scriptUnicode, false},
};
// Taken from the array itself, so an added row is counted without another edit.
const size_t Charset::setCount = sizeof sets / sizeof sets[0];

// Repeats the ids and names of sets[] in the same order, so a set added there needs a row here
// too. An empty name stands for NO_CHARSET and a null one closes the list.
const Text::Index Charset::names[] = {
    {ISO_8859_1, "ISO-8859-1"},
    {ISO_8859_2, "ISO-8859-2"},
    {ISO_8859_3, "ISO-8859-3"},
    {ISO_8859_4, "ISO-8859-4"},
    {ISO_8859_5, "ISO-8859-5"},
    {ISO_8859_6, "ISO-8859-6"},
    {ISO_8859_7, "ISO-8859-7"},
    {ISO_8859_8, "ISO-8859-8"},
    {ISO_8859_9, "ISO-8859-9"},
    {ISO_8859_10, "ISO-8859-10"},
    {ISO_8859_13, "ISO-8859-13"},
    {ISO_8859_14, "ISO-8859-14"},
    {ISO_8859_15, "ISO-8859-15"},
    {KOI8_R, "KOI8-R"},
    {MACINTOSH, "Macintosh"},
    {US_ASCII, "US-ASCII"},
    {UTF8, "UTF-8"},
    {WINDOWS_1251, "Windows-1251"},
    {WINDOWS_1252, "Windows-1252"},
    {WINDOWS_1250, "windows-1250"},
    {ISO_8859_16, "ISO-8859-16"},
    {WINDOWS_1257, "windows-1257"},
    {KOI8_U, "KOI8-U"},
    {IBM866, "IBM866"},
    {MAC_CYRILLIC, "x-mac-cyrillic"},
    {WINDOWS_1253, "windows-1253"},
    {WINDOWS_1254, "windows-1254"},
    {WINDOWS_1255, "windows-1255"},
    {ISO_8859_8_I, "ISO-8859-8-I"},
    {WINDOWS_1256, "windows-1256"},
    {WINDOWS_874, "windows-874"},
    {WINDOWS_1258, "windows-1258"},
    {SHIFT_JIS, "Shift_JIS"},
    {EUC_JP, "EUC-JP"},
    {ISO_2022_JP, "ISO-2022-JP"},
    {GBK, "GBK"},
    {GB18030, "gb18030"},
    {BIG5, "Big5"},
    {ISO_2022_CN, "ISO-2022-CN"},
    {EUC_KR, "EUC-KR"},
    {ISO_2022_KR, "ISO-2022-KR"},
    {UTF16BE, "UTF-16BE"},
    {UTF16LE, "UTF-16LE"},
    {NO_CHARSET, ""},
    {0, nullptr},
};

namespace {

// Labels that name the table's sets, after the Encoding Standard's label list.
// Where that list folds a set of the table into a larger one (ISO-8859-1 and
// US-ASCII into windows-1252, ISO-8859-9 into windows-1254), the labels name the
// stored set instead; the ISO-2022 sets of Korean and Chinese, which it refuses,
// are converted as what they are.
struct Alias {
    // Compared without regard to case. A label equal to a name in sets[] needs no row, since
    // fromName() looks there first.
    const char *label;
    Charset::Id id;
};
// Several labels lead to a wider set than they name: "gb2312" is read as GBK, and "utf-16", which
// states no byte order, as little-endian.
const Alias aliases[] = {
    {"unicode-1-1-utf-8", Charset::UTF8},
    {"unicode11utf8", Charset::UTF8},
    {"unicode20utf8", Charset::UTF8},
    {"utf8", Charset::UTF8},
    {"x-unicode20utf8", Charset::UTF8},
    {"866", Charset::IBM866},
    {"cp866", Charset::IBM866},
    {"csibm866", Charset::IBM866},
    {"csisolatin2", Charset::ISO_8859_2},
    {"iso-ir-101", Charset::ISO_8859_2},
    {"iso8859-2", Charset::ISO_8859_2},
    {"iso88592", Charset::ISO_8859_2},
    {"iso_8859-2", Charset::ISO_8859_2},
    {"iso_8859-2:1987", Charset::ISO_8859_2},
    {"l2", Charset::ISO_8859_2},
    {"latin2", Charset::ISO_8859_2},
    {"csisolatin3", Charset::ISO_8859_3},
    {"iso-ir-109", Charset::ISO_8859_3},
    {"iso8859-3", Charset::ISO_8859_3},
    {"iso88593", Charset::ISO_8859_3},
    {"iso_8859-3", Charset::ISO_8859_3},
    {"iso_8859-3:1988", Charset::ISO_8859_3},
    {"l3", Charset::ISO_8859_3},
    {"latin3", Charset::ISO_8859_3},
    {"csisolatin4", Charset::ISO_8859_4},
    {"iso-ir-110", Charset::ISO_8859_4},
    {"iso8859-4", Charset::ISO_8859_4},
    {"iso88594", Charset::ISO_8859_4},
    {"iso_8859-4", Charset::ISO_8859_4},
    {"iso_8859-4:1988", Charset::ISO_8859_4},
    {"l4", Charset::ISO_8859_4},
    {"latin4", Charset::ISO_8859_4},
    {"csisolatincyrillic", Charset::ISO_8859_5},
    {"cyrillic", Charset::ISO_8859_5},
    {"iso-ir-144", Charset::ISO_8859_5},
    {"iso8859-5", Charset::ISO_8859_5},
    {"iso88595", Charset::ISO_8859_5},
    {"iso_8859-5", Charset::ISO_8859_5},
    {"iso_8859-5:1988", Charset::ISO_8859_5},
    {"arabic", Charset::ISO_8859_6},
    {"asmo-708", Charset::ISO_8859_6},
    {"csiso88596e", Charset::ISO_8859_6},
    {"csiso88596i", Charset::ISO_8859_6},
    {"csisolatinarabic", Charset::ISO_8859_6},
    {"ecma-114", Charset::ISO_8859_6},
    {"iso-8859-6-e", Charset::ISO_8859_6},
    {"iso-8859-6-i", Charset::ISO_8859_6},
    {"iso-ir-127", Charset::ISO_8859_6},
    {"iso8859-6", Charset::ISO_8859_6},
    {"iso88596", Charset::ISO_8859_6},
    {"iso_8859-6", Charset::ISO_8859_6},
    {"iso_8859-6:1987", Charset::ISO_8859_6},
    {"csisolatingreek", Charset::ISO_8859_7},
    {"ecma-118", Charset::ISO_8859_7},
    {"elot_928", Charset::ISO_8859_7},
    {"greek", Charset::ISO_8859_7},
    {"greek8", Charset::ISO_8859_7},
    {"iso-ir-126", Charset::ISO_8859_7},
    {"iso8859-7", Charset::ISO_8859_7},
    {"iso88597", Charset::ISO_8859_7},
    {"iso_8859-7", Charset::ISO_8859_7},
    {"iso_8859-7:1987", Charset::ISO_8859_7},
    {"sun_eu_greek", Charset::ISO_8859_7},
    {"csiso88598e", Charset::ISO_8859_8},
    {"csisolatinhebrew", Charset::ISO_8859_8},
    {"hebrew", Charset::ISO_8859_8},
    {"iso-8859-8-e", Charset::ISO_8859_8},
    {"iso-ir-138", Charset::ISO_8859_8},
    {"iso8859-8", Charset::ISO_8859_8},
    {"iso88598", Charset::ISO_8859_8},
    {"iso_8859-8", Charset::ISO_8859_8},
    {"iso_8859-8:1988", Charset::ISO_8859_8},
    {"visual", Charset::ISO_8859_8},
    {"csiso88598i", Charset::ISO_8859_8_I},
    {"logical", Charset::ISO_8859_8_I},
    {"csisolatin6", Charset::ISO_8859_10},
    {"iso-ir-157", Charset::ISO_8859_10},
    {"iso8859-10", Charset::ISO_8859_10},
    {"iso885910", Charset::ISO_8859_10},
    {"l6", Charset::ISO_8859_10},
    {"latin6", Charset::ISO_8859_10},
    {"iso8859-13", Charset::ISO_8859_13},
    {"iso885913", Charset::ISO_8859_13},
    {"iso8859-14", Charset::ISO_8859_14},
    {"iso885914", Charset::ISO_8859_14},
    {"csisolatin9", Charset::ISO_8859_15},
    {"iso8859-15", Charset::ISO_8859_15},
    {"iso885915", Charset::ISO_8859_15},
    {"iso_8859-15", Charset::ISO_8859_15},
    {"l9", Charset::ISO_8859_15},
    {"cskoi8r", Charset::KOI8_R},
    {"koi", Charset::KOI8_R},
    {"koi8", Charset::KOI8_R},
    {"koi8_r", Charset::KOI8_R},
    {"koi8-ru", Charset::KOI8_U},
    {"csmacintosh", Charset::MACINTOSH},
    {"mac", Charset::MACINTOSH},
    {"x-mac-roman", Charset::MACINTOSH},
    {"dos-874", Charset::WINDOWS_874},
    {"iso-8859-11", Charset::WINDOWS_874},
    {"iso8859-11", Charset::WINDOWS_874},
    {"iso885911", Charset::WINDOWS_874},
    {"tis-620", Charset::WINDOWS_874},
    {"cp1250", Charset::WINDOWS_1250},
    {"x-cp1250", Charset::WINDOWS_1250},
    {"cp1251", Charset::WINDOWS_1251},
    {"x-cp1251", Charset::WINDOWS_1251},
    {"cp1252", Charset::WINDOWS_1252},
    {"x-cp1252", Charset::WINDOWS_1252},
    {"cp819", Charset::ISO_8859_1},
    {"csisolatin1", Charset::ISO_8859_1},
    {"ibm819", Charset::ISO_8859_1},
    {"iso-ir-100", Charset::ISO_8859_1},
    {"iso8859-1", Charset::ISO_8859_1},
    {"iso88591", Charset::ISO_8859_1},
    {"iso_8859-1", Charset::ISO_8859_1},
    {"iso_8859-1:1987", Charset::ISO_8859_1},
    {"l1", Charset::ISO_8859_1},
    {"latin1", Charset::ISO_8859_1},
    {"latin-1", Charset::ISO_8859_1},
    {"ansi_x3.4-1968", Charset::US_ASCII},
    {"ascii", Charset::US_ASCII},
    {"us", Charset::US_ASCII},
    {"iso646-us", Charset::US_ASCII},
    {"csascii", Charset::US_ASCII},
    {"cp1253", Charset::WINDOWS_1253},
    {"x-cp1253", Charset::WINDOWS_1253},
    {"cp1254", Charset::WINDOWS_1254},
    {"x-cp1254", Charset::WINDOWS_1254},
    {"csisolatin5", Charset::ISO_8859_9},
    {"iso-ir-148", Charset::ISO_8859_9},
    {"iso8859-9", Charset::ISO_8859_9},
    {"iso88599", Charset::ISO_8859_9},
    {"iso_8859-9", Charset::ISO_8859_9},
    {"iso_8859-9:1989", Charset::ISO_8859_9},
    {"l5", Charset::ISO_8859_9},
    {"latin5", Charset::ISO_8859_9},
    {"cp1255", Charset::WINDOWS_1255},
    {"x-cp1255", Charset::WINDOWS_1255},
    {"cp1256", Charset::WINDOWS_1256},
    {"x-cp1256", Charset::WINDOWS_1256},
    {"cp1257", Charset::WINDOWS_1257},
    {"x-cp1257", Charset::WINDOWS_1257},
    {"cp1258", Charset::WINDOWS_1258},
    {"x-cp1258", Charset::WINDOWS_1258},
    {"x-mac-ukrainian", Charset::MAC_CYRILLIC},
    {"chinese", Charset::GBK},
    {"csgb2312", Charset::GBK},
    {"csiso58gb231280", Charset::GBK},
    {"gb2312", Charset::GBK},
    {"gb_2312", Charset::GBK},
    {"gb_2312-80", Charset::GBK},
    {"iso-ir-58", Charset::GBK},
    {"x-gbk", Charset::GBK},
    {"big5-hkscs", Charset::BIG5},
    {"cn-big5", Charset::BIG5},
    {"csbig5", Charset::BIG5},
    {"x-x-big5", Charset::BIG5},
    {"cseucpkdfmtjapanese", Charset::EUC_JP},
    {"x-euc-jp", Charset::EUC_JP},
    {"csiso2022jp", Charset::ISO_2022_JP},
    {"csshiftjis", Charset::SHIFT_JIS},
    {"ms932", Charset::SHIFT_JIS},
    {"ms_kanji", Charset::SHIFT_JIS},
    {"shift-jis", Charset::SHIFT_JIS},
    {"sjis", Charset::SHIFT_JIS},
    {"windows-31j", Charset::SHIFT_JIS},
    {"x-sjis", Charset::SHIFT_JIS},
    {"cseuckr", Charset::EUC_KR},
    {"csksc56011987", Charset::EUC_KR},
    {"iso-ir-149", Charset::EUC_KR},
    {"korean", Charset::EUC_KR},
    {"ks_c_5601-1987", Charset::EUC_KR},
    {"ks_c_5601-1989", Charset::EUC_KR},
    {"ksc5601", Charset::EUC_KR},
    {"ksc_5601", Charset::EUC_KR},
    {"windows-949", Charset::EUC_KR},
    {"csiso2022kr", Charset::ISO_2022_KR},
    {"iso-2022-cn-ext", Charset::ISO_2022_CN},
    {"unicodefffe", Charset::UTF16BE},
    {"csunicode", Charset::UTF16LE},
    {"iso-10646-ucs-2", Charset::UTF16LE},
    {"ucs-2", Charset::UTF16LE},
    {"unicode", Charset::UTF16LE},
    {"unicodefeff", Charset::UTF16LE},
    {"utf-16", Charset::UTF16LE},
};

// Sets only iconv knows, met by label in this process. Entries are never removed,
// so the names handed out stay valid; the count is bounded, since labels come
// from articles.
struct ByName {
    // FIRST_BY_NAME combined with a hash of the label, made in byName().
    Charset::Id id;
    std::string label; // upper case, as given to iconv
    bool transparent;  // pure ASCII stands for itself
};
// Guards the list, not its entries: an entry does not change once added, so byNameFind() can
// return a pointer that is used after the lock is released.
std::mutex byNameLock;
// A deque, because push_back leaves existing elements where they are. A vector would move them and
// break the pointers that byNameFind() and name() have handed out.
std::deque<ByName> byNameSets;
// Also bounds the linear searches that run under the lock.
constexpr size_t byNameMax = 128;
constexpr size_t labelMax = 40;

const ByName *byNameFind(Charset::Id id) {
    // Ids of the fixed table leave here without taking the lock.
    if (id < Charset::FIRST_BY_NAME) return nullptr;
    // The mutex is not recursive, so this function must not be called while byNameLock is held, as
    // it is during most of byName().
    std::lock_guard<std::mutex> g(byNameLock);
    for (const ByName &b : byNameSets)
        if (b.id == id) return &b;
    return nullptr;
}

// The ISO-2022 sets keep a shift state; UTF-16 does not agree with ASCII at all.
enum class AsciiKind { transparent, stateful, foreign };

// Decides whether convert() may copy plain ASCII past the converter: transparent sets allow it,
// stateful ones only when the caller keeps no state, foreign ones not at all.
AsciiKind asciiKind(Charset::Id c) {
    switch (c) {
    case Charset::ISO_2022_JP:
    case Charset::ISO_2022_KR:
    case Charset::ISO_2022_CN: return AsciiKind::stateful;
    case Charset::UTF16BE:
    case Charset::UTF16LE: return AsciiKind::foreign;
    default: break;
    }
    if (c >= Charset::FIRST_BY_NAME) {
        const ByName *b = byNameFind(c);
        // A set that failed the probe in byName(), or an id not met in this process, counts as
        // foreign, so its text goes through the converter.
        return b && b->transparent ? AsciiKind::transparent : AsciiKind::foreign;
    }
    // An unknown id below FIRST_BY_NAME also ends up here, so callers check the id first:
    // asciiTransparent() with isValid(), convert() with iconvName().
    return AsciiKind::transparent;
}

// The name glibc's iconv knows each set by.
const char *iconvName(Charset::Id c) {
    // The iconv name can differ from the stored one: Big5 is opened as BIG5-HKSCS and US-ASCII as
    // ISO-8859-1. An unknown id gives null, which must not reach iconv_open.
    if (const Charset::Set *s = Charset::set(c)) return s->iconv;
    if (const ByName *b = byNameFind(c)) return b->label.c_str();
    return nullptr;
}

constexpr unsigned char SUBSTITUTE = 0x1A;
const char replacementChar[] = "\xEF\xBF\xBD"; // U+FFFD

// Opening a converter costs far more than converting a header value, so calls
// without a state of their own reuse one converter per direction and thread.
struct ConvCache {
    struct Slot {
        // The ids as convert() passes them on, with US_ASCII already replaced by ISO_8859_1, so
        // both share one converter.
        Charset::Id from, to;
        iconv_t cd;
    };
    Slot slots[48];
    // Slots below this index hold open converters; those above it are uninitialised and must not
    // be read or closed.
    int used = 0;
    // Runs when the thread ends, as the cache is thread_local.
    ~ConvCache() {
        for (int i = 0; i < used; ++i) iconv_close(slots[i].cd);
    }
    // The cache keeps ownership: the caller must not close the converter, and should be done with
    // it before the next get(), which may replace it.
    iconv_t get(Charset::Id from, Charset::Id to) {
        for (int i = 0; i < used; ++i)
            if (slots[i].from == from && slots[i].to == to) {
                // Without this, a shift state left by the previous text would carry over into the
                // next one.
                iconv(slots[i].cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
                return slots[i].cd;
            }
        iconv_t cd = iconv_open(iconvName(to), iconvName(from));
        // A failed open is not remembered, so the same pair is tried again on the next call.
        if (cd == (iconv_t)-1) return cd;
        if (used < int(sizeof slots / sizeof slots[0])) {
            slots[used++] = {from, to, cd};
        } else {
            // Once all 48 slots are taken, each new pair replaces slot 0 and the other 47 stay for
            // the life of the thread.
            iconv_close(slots[0].cd);
            slots[0] = {from, to, cd};
        }
        return cd;
    }
};
// A converter carries the state of its text, so two threads must not use one at the same time; a
// cache for each thread avoids a lock.
thread_local ConvCache convCache;

// Runs the converter over the input, substituting for what it refuses. A sequence
// cut off at the end is kept in the state when there is one.
bool runIconv(iconv_t cd, Charset::Id from, Charset::Id to, const unsigned char *in, size_t inLen, std::string *out,
              Charset::ConvState *state) {
    size_t produced = out->size();
    out->resize(produced + inLen * 3 + 16);
    char *src = (char *)in;
    size_t left = inLen;
    const std::string_view substitute =
        to == Charset::UTF8 ? std::string_view(replacementChar, 3) : std::string_view((const char *)&SUBSTITUTE, 1);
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
            size_t n = Charset::utf8SequenceLength(std::string_view(src, left));
            if (n) skip = n;
        }
        if (err == EINVAL || skip > left) skip = left;
        src += skip;
        left -= skip;
        if (produced + substitute.size() > out->size()) out->resize(out->size() * 2 + 16);
        memcpy(out->data() + produced, substitute.data(), substitute.size());
        produced += substitute.size();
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

// Slash and comma are left out, so a label cannot carry an iconv suffix such as "//TRANSLIT" into
// iconv_open.
bool labelChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
}

// Nothing but the label goes in, so the same label hashes alike in every run, and byName()
// normally gives it the same id.
uint32_t labelHash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= (unsigned char)c;
        h *= 16777619u;
    }
    return h;
}

} // namespace

// The strings are indexed by the enumerator, so their order must follow Script. The assertion
// catches a missing string but not two that are swapped.
const char *Charset::scriptName(Script s) {
    static const char *const scriptNames[] = {"Unicode",
                                              "Western European",
                                              "Central European",
                                              "Baltic",
                                              "Cyrillic",
                                              "Greek",
                                              "Turkish",
                                              "Hebrew",
                                              "Arabic",
                                              "Thai",
                                              "Vietnamese",
                                              "Japanese",
                                              "Chinese (Simplified)",
                                              "Chinese (Traditional)",
                                              "Korean"};
    static_assert(sizeof scriptNames / sizeof scriptNames[0] == scriptCount);
    return s < scriptCount ? scriptNames[s] : "";
}

// Covers the fixed table only; for by-name ids and unknown ones the result is null. The row is
// static, so the pointer stays valid.
const Charset::Set *Charset::set(Charset::Id c) {
    for (const Set &s : sets)
        if (s.id == c) return &s;
    return nullptr;
}

Charset::ConvState::~ConvState() { reset(); }

// Closes the converter and drops held bytes without writing them out. As cd becomes null, a second
// call, or the destructor after it, closes nothing twice.
void Charset::ConvState::reset() {
    if (cd) iconv_close((iconv_t)cd);
    cd = nullptr;
    from = to = Charset::NO_CHARSET;
    pendingLen = 0;
}

// Tries the stored names, then the aliases, then iconv itself, so a label found in the tables
// never reaches byName(). Blanks around the name and its case do not matter.
Charset::Id Charset::fromName(std::string_view name) {
    name = Text::trim(name);
    if (name.empty()) return Charset::NO_CHARSET;
    for (const Set &s : sets)
        if (Text::cmp(name, s.name, false) == 0) return s.id;
    for (const Alias &a : aliases)
        if (Text::cmp(name, a.label, false) == 0) return a.id;
    // This step can add an entry to the process-wide list.
    return byName(name);
}

Charset::Id Charset::byName(std::string_view label) {
    label = Text::trim(label);
    if (label.empty() || label.size() > labelMax) return Charset::NO_CHARSET;
    for (char c : label)
        if (!labelChar(c)) return Charset::NO_CHARSET;
    // Upper case makes "Foo-1" and "foo-1" one entry with one id.
    const std::string upper = Text::upperStr(label);
    // Held from the search to the insertion; otherwise two threads meeting a new label together
    // could both add it.
    std::lock_guard<std::mutex> g(byNameLock);
    for (const ByName &b : byNameSets)
        if (b.label == upper) return b.id;
    // The search comes first, so labels already known still resolve when the list is full.
    if (byNameSets.size() >= byNameMax) return Charset::NO_CHARSET;
    // Only the direction from the label to UTF-8 is tried here; the opposite one is first opened
    // when convert() needs it.
    iconv_t cd = iconv_open("UTF-8", upper.c_str());
    if (cd == (iconv_t)-1) return Charset::NO_CHARSET;
    // Printable ASCII and the line controls must come out as they went in for the
    // fast paths that skip the converter.
    std::string probe = "\t\n\r";
    // Adds the 95 characters from space to "~", so with the three controls the probe is 98 bytes
    // and conv has 408.
    for (char c = ' '; c < 0x7F; ++c) probe.push_back(c);
    std::string conv(probe.size() * 4 + 16, '\0');
    char *src = probe.data(), *dst = conv.data();
    size_t left = probe.size(), room = conv.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // All input must be consumed and the output be identical. A set in the manner of EBCDIC, where
    // these bytes mean other characters, gets false.
    bool transparent =
        r != (size_t)-1 && left == 0 && std::string_view(conv.data(), size_t(dst - conv.data())) == probe;
    // Keeps 28 bits of the hash. Combining them with FIRST_BY_NAME cannot make the id smaller than
    // it, which the early exit in byNameFind() relies on.
    uint32_t h = labelHash(upper) & 0x0FFFFFFF;
    for (;;) {
        Id id = Id(uint32_t(FIRST_BY_NAME) | h);
        bool taken = false;
        for (const ByName &b : byNameSets) taken = taken || b.id == id;
        if (!taken) {
            byNameSets.push_back({id, upper, transparent});
            return id;
        }
        // On a collision the next number is tried, so two labels never share an id; which of them
        // gets the plain hash depends on the one met first.
        h = (h + 1) & 0x0FFFFFFF;
    }
}

// False for an invalid id too, as asciiKind() alone would call some of those transparent.
bool Charset::asciiTransparent(Charset::Id c) { return isValid(c) && asciiKind(c) == AsciiKind::transparent; }

// Never null: an id that nothing knows gets "ISO-8859-1", matching the fallback in makeValid().
// By-name sets give their label in upper case.
const char *Charset::name(Charset::Id c) {
    if (const Set *s = set(c)) return s->name;
    if (const ByName *b = byNameFind(c)) return b->label.c_str();
    return sets[0].name;
}

// A by-name id is valid only after byName() has met its label in this process, so an id kept from
// an earlier run fails until then.
bool Charset::isValid(Charset::Id c) { return set(c) != nullptr || byNameFind(c) != nullptr; }

bool Charset::isValidPtr(const void *value) {
    uint32_t v;
    if (!value) return false;
    // Copied rather than read through a cast, so the pointer need not be aligned; four readable
    // bytes must be there.
    memcpy(&v, value, sizeof v);
    return Charset::isValid(Charset::Id(v));
}

Charset::Id Charset::makeValid(Charset::Id c) { return Charset::isValid(c) ? c : Charset::ISO_8859_1; }

// Expects one byte per character, as convert() leaves it after going through ISO-8859-1. The
// length stays the same.
void Charset::toUsAscii(std::string *text) {
    for (char &ch : *text) {
        unsigned char b = (unsigned char)ch;
        if (b < 0x80) continue;
        // 0xE9 becomes 0x69, "i". Bytes 0x80 to 0x9F would land on control characters and turn
        // into spaces instead.
        b = (unsigned char)(b - 0x80);
        ch = b < 0x20 ? ' ' : char(b);
    }
}

size_t Charset::utf8SequenceLength(std::string_view t) { return Text::utf8Length(t, 0); }

bool Charset::utf8Valid(std::string_view t) { return Text::utf8Valid(t); }

// The return value tells whether t was valid already. The output is cleared first, so t must not
// point into *out.
bool Charset::utf8Sanitize(std::string_view t, std::string *out) {
    out->clear();
    out->reserve(t.size());
    bool valid = true;
    for (size_t i = 0; i < t.size();) {
        size_t n = (unsigned char)t[i] < 0x80 ? 1 : utf8SequenceLength(t.substr(i));
        if (n) {
            out->append(t.substr(i, n));
            i += n;
        } else {
            // One U+FFFD for each bad byte: a cut-off E2 82 gives two of them, 6 bytes from 2. The
            // output can thus reach three times the input, which the limit in convert() allows
            // for.
            out->append(replacementChar, 3);
            valid = false;
            ++i;
        }
    }
    return valid;
}

// Keeps well-formed UTF-8 and reads each remaining byte as windows-1252, which suits text that
// mixes the two: a lone 0x93 becomes a left double quotation mark.
void Charset::utf8Repair(std::string_view t, std::string *out) {
    out->clear();
    out->reserve(t.size());
    std::string one;
    for (size_t i = 0; i < t.size();) {
        size_t n = (unsigned char)t[i] < 0x80 ? 1 : utf8SequenceLength(t.substr(i));
        if (n) {
            out->append(t.substr(i, n));
            i += n;
            continue;
        }
        // A byte that windows-1252 leaves undefined already comes back as U+FFFD from convert();
        // the else branch is for a converter that cannot be opened.
        if (convert(WINDOWS_1252, t.substr(i, 1), UTF8, &one)) out->append(one);
        else out->append(replacementChar, 3);
        ++i;
    }
}

namespace {

// How many bytes at the end of `t` begin a UTF-8 sequence that the next piece may
// complete (0 when none).
size_t utf8OpenTail(std::string_view t) {
    // Three bytes are enough, since a sequence has at most four and an open one lacks at least
    // one.
    for (size_t back = 1; back <= 3 && back <= t.size(); ++back) {
        unsigned char b = (unsigned char)t[t.size() - back];
        // Steps back over continuation bytes to the lead byte.
        if ((b & 0xC0) == 0x80) continue;
        size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        // For a tail of E2 82 the lead is found at back 2 and needs 3, so 2 bytes are open; with
        // AC added, back is 3 and nothing is.
        return need > back ? back : 0;
    }
    return 0;
}

} // namespace

bool Charset::convert(Charset::Id from, std::string_view text, Charset::Id to, std::string *out,
                      Charset::ConvState *state) {
    if (!out) return false;
    // text must therefore not point into *out.
    out->clear();
    // This comes before any use of the state, so an empty piece does not flush bytes held in it.
    if (text.empty()) return false;
    bool reduce = false;
    // Bytes from 0x80 up in text labelled US-ASCII are thereby read as ISO-8859-1 instead of being
    // refused.
    if (from == Charset::US_ASCII) from = Charset::ISO_8859_1;
    // The target is reached in two steps: first ISO-8859-1, one byte per character, then
    // toUsAscii() at the end.
    if (to == Charset::US_ASCII) {
        to = Charset::ISO_8859_1;
        reduce = true;
    }
    const size_t reserved = text.size() * 3 + 10;
    bool ok;
    if (from == to && to == Charset::UTF8) {
        std::string joined;
        std::string_view input = text;
        if (state && state->pendingLen) {
            // Bytes held from the last piece go in front, so a character split between two calls
            // is seen whole.
            joined.assign((const char *)state->pending, state->pendingLen);
            joined.append(text);
            input = joined;
            state->pendingLen = 0;
        }
        if (state) {
            // The open tail must be held back before sanitizing, or each of its bytes would become
            // U+FFFD although the next piece may complete it.
            size_t open = utf8OpenTail(input);
            if (open && utf8SequenceLength(input.substr(input.size() - open)) == 0) {
                memcpy(state->pending, input.data() + input.size() - open, open);
                state->pendingLen = uint8_t(open);
                input.remove_suffix(open);
            }
        }
        (void)utf8Sanitize(input, out);
        ok = true;
    } else if (from == to) {
        // Apart from UTF-8, text in the same set is copied without a check.
        out->assign(text);
        ok = true;
    } else if ((from != Charset::UTF8 && to != Charset::UTF8) || !iconvName(from) || !iconvName(to)) {
        // One side must be UTF-8; going between two other sets takes two calls with UTF-8 in the
        // middle. out is left empty.
        return false;
    } else {
        // A plain-ASCII text needs no converter (most header values are), in any set
        // that agrees with ASCII there and holds no shift state.
        const Charset::Id other = from == Charset::UTF8 ? to : from;
        // Only the side that is not UTF-8 matters, as UTF-8 itself agrees with ASCII.
        const AsciiKind kind = asciiKind(other);
        // Held bytes have to go through the converter ahead of this piece. In a stateful set with
        // a state, bytes that look like ASCII may be halves of two-byte characters after an
        // earlier shift.
        bool ascii =
            !(state && state->pendingLen) && kind != AsciiKind::foreign && !(kind == AsciiKind::stateful && state);
        for (size_t i = 0; ascii && i < text.size(); ++i) {
            unsigned char b = (unsigned char)text[i];
            // ESC, SO and SI start or switch shifts in the ISO-2022 sets, so text holding them
            // cannot simply be copied.
            if (b >= 0x80 || b == 0x1B || b == 0x0E || b == 0x0F || (b == '~' && kind != AsciiKind::transparent))
                ascii = false;
        }
        if (ascii) {
            out->assign(text);
            ok = true;
        } else if (state) {
            // The converter opens at the first piece that needs it and then stays in the state. A
            // change of direction resets both, dropping held bytes that belonged to the old
            // encoding.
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
                // input points into joined from here on, so joined has to outlive the runIconv()
                // call.
                joined.assign((const char *)state->pending, state->pendingLen);
                joined.append(text);
                input = joined;
                state->pendingLen = 0;
            }
            ok = runIconv((iconv_t)state->cd, from, to, (const unsigned char *)input.data(), input.size(), out, state);
            // These two hold back each letter in case a combining mark follows; a
            // piece must not end with its last letter still inside the converter.
            if (ok && to == Charset::UTF8 && (from == Charset::WINDOWS_1255 || from == Charset::WINDOWS_1258) &&
                !state->pendingLen) {
                char buf[16];
                char *dst = buf;
                size_t room = sizeof buf;
                // Calling with no input makes iconv give up the held letter. This is skipped while
                // bytes are pending, since the next piece continues that sequence.
                if (iconv((iconv_t)state->cd, nullptr, nullptr, &dst, &room) != (size_t)-1)
                    out->append(buf, size_t(dst - buf));
            }
        } else {
            // Belongs to convCache, so it is not closed here.
            iconv_t cd = convCache.get(from, to);
            if (cd == (iconv_t)-1) return false;
            ok = runIconv(cd, from, to, (const unsigned char *)text.data(), text.size(), out, nullptr);
        }
    }
    if (out->size() > reserved - 1) {
        // The output is capped at three times the input plus 9 bytes: 39 for a piece of 10. For
        // UTF-8 the cut moves back to a lead byte, so no character is split.
        size_t cut = reserved - 1;
        if (to == Charset::UTF8)
            while (cut > 0 && ((unsigned char)(*out)[cut] & 0xC0) == 0x80) --cut;
        out->resize(cut);
    }
    // Comes last because it works on the finished ISO-8859-1 bytes.
    if (reduce) Charset::toUsAscii(out);
    return ok;
}
