// Just enough JSON reading for the tests to check what vellomark-cli printed.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Parses a JSON text by recursive descent into a tree of values that tests can index by key.
// JsonReader::parse starts at the top value, and value calls itself for the members of objects and
// the items of arrays, while one position moves forward through the text. A failure at any depth
// returns false up to parse, and the output may then be partly filled.
struct JsonValue {
    // Tells which of the fields below holds the value; the others keep their defaults.
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // A missing key gives a shared null value and, unlike std::map, adds nothing, so v["a"]["b"]
    // can be read even when "a" is absent. A missing key and a stored null look the same here; has
    // tells them apart.
    const JsonValue &operator[](const std::string &k) const {
        static const JsonValue none;
        auto it = members.find(k);
        return it == members.end() ? none : it->second;
    }
    bool has(const std::string &k) const { return members.count(k) != 0; }
};

class JsonReader {
public:
    // False when the text is not one JSON value (with nothing after it).
    static bool parse(const std::string &text, JsonValue *out) {
        JsonReader r(text);
        if (!r.value(out)) return false;
        r.space();
        // Only white space may follow the value, so "1 2" is refused.
        return r.pos_ == text.size();
    }

private:
    explicit JsonReader(const std::string &t) : t_(t) {}
    void space() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r'))
            ++pos_;
    }
    // Moves the position only on a match, so value can try one word after another from the same
    // place.
    bool literal(const char *word) {
        size_t n = std::char_traits<char>::length(word);
        if (t_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }
    // Writes a code of up to four hex digits as one to three bytes: 0xE9 becomes C3 A9, and 0x20AC
    // becomes E2 82 AC.
    static void utf8(uint32_t v, std::string *out) {
        if (v < 0x80) *out += char(v);
        else if (v < 0x800) *out += char(0xC0 | (v >> 6)), *out += char(0x80 | (v & 0x3F));
        else *out += char(0xE0 | (v >> 12)), *out += char(0x80 | ((v >> 6) & 0x3F)), *out += char(0x80 | (v & 0x3F));
    }
    bool string(std::string *out) {
        if (pos_ >= t_.size() || t_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < t_.size()) {
            // Unsigned, because bytes of 0x80 and above would be negative in a signed char and
            // fail the control character test below.
            unsigned char c = (unsigned char)t_[pos_++];
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            if (pos_ >= t_.size()) return false;
            char e = t_[pos_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'u': {
                if (pos_ + 4 > t_.size()) return false;
                uint32_t v = uint32_t(std::stoul(t_.substr(pos_, 4), nullptr, 16));
                pos_ += 4;
                utf8(v, out);
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool value(JsonValue *v) {
        space();
        if (pos_ >= t_.size()) return false;
        char c = t_[pos_];
        if (c == '{') {
            v->kind = JsonValue::OBJECT;
            ++pos_;
            space();
            // The empty object is handled here because the loop below insists on a key. For the
            // same reason a comma before the closing brace fails.
            if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
            for (;;) {
                space();
                std::string k;
                if (!string(&k)) return false;
                space();
                if (pos_ >= t_.size() || t_[pos_++] != ':') return false;
                if (!value(&v->members[k])) return false;
                space();
                if (pos_ >= t_.size()) return false;
                if (t_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return t_[pos_++] == '}';
            }
        }
        if (c == '[') {
            v->kind = JsonValue::ARRAY;
            ++pos_;
            space();
            if (pos_ < t_.size() && t_[pos_] == ']') return ++pos_, true;
            for (;;) {
                // The item is added first and parsed in place, so nested values need no copying.
                v->items.emplace_back();
                if (!value(&v->items.back())) return false;
                space();
                if (pos_ >= t_.size()) return false;
                if (t_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return t_[pos_++] == ']';
            }
        }
        if (c == '"') {
            v->kind = JsonValue::STRING;
            return string(&v->text);
        }
        if (literal("true")) return v->kind = JsonValue::BOOL, v->boolean = true, true;
        // boolean is left alone, as it is false by default.
        if (literal("false")) return v->kind = JsonValue::BOOL, true;
        if (literal("null")) return v->kind = JsonValue::NUL, true;
        size_t used = 0;
        try {
            // The last case: stod throws when no number starts here, which turns any other text
            // into a plain false. used is the length taken, so "12,3" moves the position by 2 and
            // leaves the comma for the caller.
            v->number = std::stod(t_.substr(pos_), &used);
        } catch (...) {
            return false;
        }
        v->kind = JsonValue::NUMBER;
        pos_ += used;
        return used > 0;
    }
    // A reference, not a copy, so the text must outlive the reader; parse keeps the reader local
    // to the call.
    const std::string &t_;
    size_t pos_ = 0;
};
