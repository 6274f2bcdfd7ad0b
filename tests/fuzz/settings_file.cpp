// Fuzzes the settings-file engine and the typed field conversions. The first
// byte picks the target: a field type for the rest as one value text, or the
// whole program settings file read, updated and read again. A file that read
// without problems must read without problems again after its update.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/alert.h"
#include "settings/schema.h"

namespace {

void quiet(const std::string &) {}

std::string scratch() {
    static std::string stem;
    if (stem.empty()) {
        char tmpl[] = "/tmp/vm-fuzz-settings-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        stem = std::string(tmpl) + "/settings";
        Alert::install({quiet, nullptr, nullptr});
    }
    return stem;
}

void field(FIELD::TYPE type, const std::string &text) {
    alignas(8) unsigned char var[128] = {};
    unsigned long size = type == FIELD::typeString || type == FIELD::typePhnum ? 101 : FIELD::infoGet(type).size;
    if (size == 0 || size > sizeof var) size = 8;
    int r = FIELD::convert(type, var, FIELD::typeString, text.c_str(), size, text.size() + 1, nullptr,
                           FIELD::noMinimum, FIELD::noMaximum, nullptr);
    char out[301];
    if (r == FIELD::resultOK) {
        if (FIELD::convert(FIELD::typeString, out, type, var, sizeof out, size, nullptr, FIELD::noMinimum,
                           FIELD::noMaximum, nullptr) != FIELD::resultOK && type != FIELD::typeString)
            __builtin_trap(); // a value that loaded must save
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string rest((const char *)data + 1, size - 1);
    if (data[0] < FIELD::typeCount) {
        field(FIELD::TYPE(data[0]), rest.substr(0, rest.find('\0')));
        return 0;
    }
    std::string stem = scratch();
    FILE *f = fopen((stem + ".ini").c_str(), "wb");
    if (!f) return 0;
    fwrite(rest.data(), 1, rest.size(), f);
    fclose(f);
    SETTINGS::programDefaults("/home/fuzz");
    INITFILE a;
    DISKFILE::ERROR first = a.read(programSections, stem.c_str());
    INITFILE b;
    (void)b.write(programSections, stem.c_str());
    INITFILE c;
    DISKFILE::ERROR again = c.read(programSections, stem.c_str());
    if (first == DISKFILE::OK && again != DISKFILE::OK) __builtin_trap();
    return 0;
}
