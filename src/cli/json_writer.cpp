/*
 * Appends JSON to one string, with a stack of flags, one per open container, deciding where commas
 * go. Keys and values pass through separator(), which writes the comma that is due, and text goes
 * through quote(), which escapes it. Begin and end calls must pair up, and inside an object key()
 * comes before each value.
 */
#include "cli/json_writer.h"

#include <cstdio>

#include "base/text.h"

std::string JsonWriter::quote(std::string_view value) {
    std::string out = "\"";
    for (size_t i = 0; i < value.size();) {
        unsigned char c = (unsigned char)value[i];
        if (c >= 0x80) {
            size_t n = Text::utf8Length(value, i);
            // Only the one bad byte is replaced and skipped, so decoding resumes at the next byte
            // and valid text after it survives.
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else if (n == 2 && c == 0xC2 && (unsigned char)value[i + 1] < 0xA0) {
                // A C1 control is legal JSON, and some terminals act on it.
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", unsigned((unsigned char)value[i + 1]));
                out += esc;
                i += n;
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

// A value after a key takes no comma, since key() has already dealt with it. For {"a":1,"b":2} the
// first key finds the flag false and sets it, 1 only clears afterKey_, and the second key finds
// the flag true and writes the comma. At the top level the stack is empty and nothing is written.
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

void JsonWriter::open(char bracket) {
    separator();
    out_ += bracket;
    filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
    out_ += bracket;
    if (!filled_.empty()) filled_.pop_back();
}

void JsonWriter::objectBegin() { open('{'); }
void JsonWriter::objectEnd() { close('}'); }
void JsonWriter::arrayBegin() { open('['); }
void JsonWriter::arrayEnd() { close(']'); }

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
