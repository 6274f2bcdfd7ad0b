/*
 * Builds JSON text in out_ one token at a time. Names, values and opening brackets first pass
 * through separator(), which decides whether a comma is due from two pieces of state: filled_, the
 * stack of open containers, and afterKey_, a name still waiting for its value. Nesting is not
 * checked, so the caller must pair each begin with its end and call key() before each value in an
 * object.
 */
#include "cli/json_writer.h"

#include <cstdio>

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is broken
// (overlong forms, surrogates and values past U+10FFFF are broken too).
size_t utf8Length(std::string_view s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t v;
    // The lead bytes C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF,
    // so the ranges leave them out. E2 82 AC gives v = 2, then 130, then 8364 (U+20AC), and the
    // length 3.
    if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80) return 0;
        v = (v << 6) | (t & 0x3F);
    }
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    return n;
}
} // namespace

std::string JsonWriter::quote(std::string_view value) {
    std::string out = "\"";
    for (size_t i = 0; i < value.size();) {
        unsigned char c = (unsigned char)value[i];
        if (c >= 0x80) {
            size_t n = utf8Length(value, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so valid text right after the broken byte survives: FF
                // 41 becomes U+FFFD and then A.
                ++i;
            } else {
                out.append(value.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += char(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

// In {"a":1,"b":2} the first key marks the object as filled, the value 1 only clears afterKey_,
// and the second key finds the mark and adds the comma.
void JsonWriter::separator() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) out_ += ',';
        filled_.back() = true;
    }
}

void JsonWriter::objectBegin() {
    separator();
    out_ += '{';
    // Pushed after separator(), which has to mark the enclosing container and not this new one.
    filled_.push_back(false);
}

void JsonWriter::objectEnd() {
    out_ += '}';
    if (!filled_.empty()) filled_.pop_back();
}

void JsonWriter::arrayBegin() {
    separator();
    out_ += '[';
    filled_.push_back(false);
}

void JsonWriter::arrayEnd() {
    out_ += ']';
    if (!filled_.empty()) filled_.pop_back();
}

void JsonWriter::key(std::string_view name) {
    separator();
    out_ += quote(name);
    out_ += ':';
    afterKey_ = true;
}

void JsonWriter::string(std::string_view value) {
    separator();
    out_ += quote(value);
}

void JsonWriter::number(int64_t value) {
    separator();
    out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
    separator();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    separator();
    out_ += "null";
}
