// Fuzzes the NZB reader: whatever it accepts checks without a fault, and
// what the writer makes of it reads back with the same files and segments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "message/nzb_file.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    NzbFile nzb;
    std::string error;
    if (!NzbFile::parse(std::string_view(reinterpret_cast<const char *>(data), size), &nzb, &error)) {
        check(!error.empty() && nzb.files.empty());
        return 0;
    }
    for (NzbFile::File &f : nzb.files) {
        NzbFile::Problems p = NzbFile::check(&f);
        check(!f.segments.empty());
        for (size_t i = 1; i < f.segments.size(); ++i) check(f.segments[i - 1].number < f.segments[i].number);
        check(p.any() == !p.text().empty());
        NzbFile::subjectName(f.subject);
    }
    NzbFile again;
    check(NzbFile::parse(NzbFile::write(nzb), &again, &error));
    check(again.files.size() == nzb.files.size());
    for (size_t i = 0; i < nzb.files.size(); ++i) {
        check(again.files[i].segments.size() == nzb.files[i].segments.size());
        for (size_t k = 0; k < nzb.files[i].segments.size(); ++k)
            check(again.files[i].segments[k].msgid == nzb.files[i].segments[k].msgid);
    }
    return 0;
}
