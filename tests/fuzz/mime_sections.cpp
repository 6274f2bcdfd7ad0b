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

#include "base/str.h"
#include "message/mime.h"
#include "settings/schema.h"
#include "storage/barninfo.h"
#include "storage/vmsg.h"
#include "storage/vmsgcontent.h"

namespace {

std::string path, tempDir;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool onLine(void *, const char *) { return true; }

bool onRawLine(void *, const char *line) {
    check(MIME::utf8Valid(line));
    return true;
}

void onHtml(void *, const char *p) { check(std::string(p) == tempDir + "/temp.utf8"); }

void checkName(const std::string &n) {
    check(!n.empty() && n.size() <= MIME::nameMax && n != "." && n != ".." && n.find('/') == std::string::npos);
    for (char c : n) check((unsigned char)c >= 0x20 && (unsigned char)c < 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/vm-fuzz-mime-XXXXXX";
    if (!mkdtemp(dir)) abort();
    path = std::string(dir) + "/VM000001.vmf";
    SETTINGS::programDefaults(dir);
    STR::copy(storagePath, std::string(dir) + "/root", sizeof storagePath);
    char temp[BARNINFO::pathSize];
    BARNINFO::pathTemp(temp, sizeof temp);
    tempDir = temp;
    std::string mk = "mkdir -p '" + tempDir + "'";
    if (system(mk.c_str()) != 0) abort();
    VMSG::htmlPathProc(&BARNINFO::pathHTML);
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

    TEXTFILE file;
    if (file.open(path.c_str(), TEXTFILE::READ, 2048) != DISKFILE::OK) return 0;
    MIME mime;
    if (mime.Read(&file)) {
        std::string name, type;
        if (mime.Attachment(&name, &type, nullptr)) checkName(name);
        bool html = mode & 1;
        if (mime.GotoSection(&file, &html)) {
            std::string line;
            (void)MIME::readLine(&file, &line, 1000);
        }
        (void)mime.GotoAttachment(&file, IMsg::AttachType(1 + mode % 3));
    }

    IMsg::Charset cs = (mode & 8) ? IMsg::UTF8 : (mode & 16) ? IMsg::KOI8_R : IMsg::ISO_8859_1;

    // The line source on its own: what it hands the wrapper is valid UTF-8.
    {
        MIME body;
        body.hdr.CharsetSet(cs, true);
        bool html = mode & 1;
        VMSGCONTENT::ATTACHMENT *found = nullptr;
        if (file.rewind() == DISKFILE::OK && body.Read(&file) && body.GotoSection(&file, &html)) {
            VMSGCONTENT::BUFREAD b;
            VMSGCONTENT::bufSetup(&b, &file, &body, nullptr, nullptr, mode & 4, &found);
            while (VMSGCONTENT::bufRead(&b)) check(MIME::utf8Valid(b.line));
        }
        for (VMSGCONTENT::ATTACHMENT *a = found; a; a = a->next) checkName(a->name);
        VMSGCONTENT::attachClear(&found);
    }

    VMSGCONTENT::ATTACHMENT *list = nullptr;
    (void)VMSGCONTENT::fileRead(&file, cs, onLine, (mode & 2) ? onHtml : nullptr, nullptr, nullptr, (mode >> 5) * 9,
                                mode & 4, mode & 1, &list);
    for (VMSGCONTENT::ATTACHMENT *a = list; a; a = a->next) {
        checkName(a->name);
        check(a->offset <= in.size());
    }
    VMSGCONTENT::attachClear(&list);
    (void)VMSGCONTENT::fileRead(&file, cs, onRawLine, nullptr, nullptr, nullptr, 0, true, true, nullptr);

    // The parameter reader and the sanitiser on their own.
    std::string out;
    (void)MIME::paramGet(in, "filename", &out, cs);
    check(MIME::utf8Valid(out));
    std::string fixed = MIME::filenameFixup(in);
    if (!fixed.empty()) checkName(fixed);
    return 0;
}
