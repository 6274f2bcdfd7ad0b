// In-memory header rows for the thread and sort tests.
#pragma once
#include <cstring>
#include <string>

#include "storage/header_row.h"

// Builds header rows straight from literals, with no file behind them; whatever a RowSpec leaves
// empty reaches the row as a null string.
struct RowSpec {
    const char *msgid;
    const char *refs = "";
    int64_t date = 0; // seconds
    const char *subject = "";
    const char *author = "";
    const char *filename = "";
};

inline HeaderRow *makeRow(const RowSpec &s) {
    MessageFile::Data d;
    memset(&d, 0, sizeof d);
    auto dup = [](const char *t) { return (t && *t) ? strdup(t) : nullptr; };
    d.msgid = dup(s.msgid);
    d.references = dup(s.refs);
    d.subject = dup(s.subject);
    d.author = dup(s.author);
    // A row without a file name borrows its Message-ID, so rows with different IDs also differ by
    // name.
    d.filename = dup(s.filename && *s.filename ? s.filename : s.msgid);
    d.dateTime = s.date * 1000000;
    d.type = typeNews;
    d.charset = Charset::ISO_8859_1;
    return new HeaderRow(&d);
}
