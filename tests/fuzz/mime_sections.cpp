// Fuzzes the MIME section splitter and the message body reader: the input is a
// message file. Checks what must hold for any input: the text handed out is
// valid UTF-8, attachment names are single safe file names, the HTML scratch file
// is written only in the storage's temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "message/mime_sections.h"
#include "settings/schema.h"
#include "storage/message_content.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"

namespace {

std::string path, tempDir;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool onLine(void *, const char *) { return true; }

bool onRawLine(void *, const char *line) {
    check(MimeSections::utf8Valid(line));
    return true;
}

void onHtml(void *, const char *p) { check(std::string(p) == tempDir + "/temp.utf8"); }

void checkName(const std::string &n) {
    check(!n.empty() && n.size() <= MimeSections::nameMax && n != "." && n != ".." && n.find('/') == std::string::npos);
    // Letters of any script, in valid UTF-8; no control characters, no hidden file.
    check(Charset::utf8Valid(n) && n[0] != '.' && n.find('\\') == std::string::npos);
    for (size_t i = 0; i < n.size(); ++i) {
        unsigned char c = (unsigned char)n[i];
        check(c >= 0x20 && c != 0x7F);
        if (c == 0xC2 && i + 1 < n.size()) check((unsigned char)n[i + 1] >= 0xA0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/vm-fuzz-mime-XXXXXX";
    if (!mkdtemp(dir)) abort();
    path = std::string(dir) + "/VM000001.vmf";
    Settings::programDefaults(dir);
    Text::copy(storagePath, std::string(dir) + "/root", sizeof storagePath);
    const std::string temp = StoragePaths::pathTemp();
    tempDir = temp;
    std::string mk = "mkdir -p '" + tempDir + "'";
    if (system(mk.c_str()) != 0) abort();
    MessageFile::htmlPathProc(&StoragePaths::pathHTML);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    std::string_view in((const char *)data + 1, size - 1);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(in.data(), 1, in.size(), f);
    fclose(f);

    TextFile file;
    if (file.open(path.c_str(), TextFile::READ, 2048) != DiskFile::OK) return 0;
    MimeSections mime;
    if (mime.read(&file)) {
        std::string name, type;
        if (mime.attachment(&name, &type, nullptr)) checkName(name);
        bool html = mode & 1;
        if (mime.gotoSection(&file, &html)) {
            std::string line;
            (void)MimeSections::readLine(&file, &line, 1000);
        }
        (void)mime.gotoAttachment(&file, AttachType(1 + mode % 5));
    }

    Charset::Id cs = (mode & 8) ? Charset::UTF8 : (mode & 16) ? Charset::KOI8_R : Charset::ISO_8859_1;

    // The line source on its own: what it hands the wrapper is valid UTF-8.
    {
        MimeSections body;
        body.hdr.charsetSet(cs, true);
        bool html = mode & 1;
        MessageContent::Attachment *found = nullptr;
        if (file.rewind() == DiskFile::OK && body.read(&file) && body.gotoSection(&file, &html)) {
            MessageContent::BufferedRead b;
            MessageContent::bufSetup(&b, &file, &body, nullptr, nullptr, mode & 4, &found);
            while (MessageContent::bufRead(&b)) check(MimeSections::utf8Valid(b.line));
        }
        for (MessageContent::Attachment *a = found; a; a = a->next) checkName(a->name);
        MessageContent::attachClear(&found);
    }

    MessageContent::Attachment *list = nullptr;
    (void)MessageContent::fileRead(&file, cs, onLine, (mode & 2) ? onHtml : nullptr, nullptr, nullptr, (mode >> 5) * 9,
                                   mode & 4, mode & 1, &list);
    for (MessageContent::Attachment *a = list; a; a = a->next) {
        checkName(a->name);
        check(a->offset <= in.size());
    }
    MessageContent::attachClear(&list);
    (void)MessageContent::fileRead(&file, cs, onRawLine, nullptr, nullptr, nullptr, 0, true, true, nullptr);

    // The parameter reader and the sanitiser on their own.
    std::string out;
    (void)MimeSections::paramGet(in, "filename", &out, cs);
    check(MimeSections::utf8Valid(out));
    std::string fixed = MimeSections::filenameFixup(in);
    if (!fixed.empty()) checkName(fixed);
    return 0;
}
