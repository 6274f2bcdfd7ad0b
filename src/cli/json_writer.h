// A small JSON writer for the command-line companion: objects, arrays, strings
// (escaped, and always valid UTF-8: a broken byte becomes U+FFFD), numbers,
// booleans and null, appended to a string the caller prints.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    void objectBegin();
    void objectEnd();
    void arrayBegin();
    void arrayEnd();
    // The name of the next member inside an object.
    void key(std::string_view name);
    void string(std::string_view value);
    void number(int64_t value);
    void boolean(bool value);
    void null();

    const std::string &text() const { return out_; }
    // The escaped form of a string, quotes included.
    static std::string quote(std::string_view value);

private:
    void separator();
    void open(char bracket);
    void close(char bracket);
    std::string out_;
    // One entry per open container: true once it holds a member.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};
