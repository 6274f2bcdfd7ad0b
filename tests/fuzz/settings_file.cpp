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

void field(Field::Type type, const std::string &text) {
    alignas(8) unsigned char var[128] = {};
    unsigned long size = type == Field::typeString || type == Field::typePhnum ? 101 : Field::infoGet(type).size;
    if (size == 0 || size > sizeof var) size = 8;
    int r = Field::convert(type, var, Field::typeString, text.c_str(), size, text.size() + 1, nullptr, Field::noMinimum,
                           Field::noMaximum, nullptr);
    char out[301];
    if (r == Field::resultOK) {
        if (Field::convert(Field::typeString, out, type, var, sizeof out, size, nullptr, Field::noMinimum,
                           Field::noMaximum, nullptr) != Field::resultOK &&
            type != Field::typeString)
            __builtin_trap(); // a value that loaded must save
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string rest((const char *)data + 1, size - 1);
    if (data[0] < Field::typeCount) {
        field(Field::Type(data[0]), rest.substr(0, rest.find('\0')));
        return 0;
    }
    std::string stem = scratch();
    FILE *f = fopen((stem + ".ini").c_str(), "wb");
    if (!f) return 0;
    fwrite(rest.data(), 1, rest.size(), f);
    fclose(f);
    Settings::programDefaults("/home/fuzz");
    IniFile a;
    DiskFile::Error first = a.read(programSections, stem.c_str());
    IniFile b;
    (void)b.write(programSections, stem.c_str());
    IniFile c;
    DiskFile::Error again = c.read(programSections, stem.c_str());
    if (first == DiskFile::OK && again != DiskFile::OK) __builtin_trap();
    return 0;
}
