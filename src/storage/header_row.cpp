/*
 * Builds list rows from message files or from records read elsewhere, turns their attributes into
 * column texts, compares rows for sorting and threading, and draws them. A row owns the strings of
 * its record, so a view into them can go stale once update() swaps the record; a key-only row
 * borrows its one string instead. Sorting runs from the qsort-style wrappers to colCmp and on to
 * one comparison per column, by the calling thread's own keys if it has set some, else by the
 * global sort list. Folder path, kill check and redraw come in through hooks.
 */
#include "storage/header_row.h"

#include "message/attachment_decoder.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "settings/schema.h"
#include "storage/group_store.h"
#include "storage/header_sort.h"
#include "storage/killfile.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"
#include "storage/threader.h"

namespace {
// The hooks may be replaced while other threads run. Callers load one into a local before testing
// and calling it, so a change to null cannot fall between the test and the call.
std::atomic<HeaderRow::FolderPathFunc> folderPathProc{nullptr};
std::atomic<HeaderRow::KillCheck> killCheckProc{&Killfile::find};
std::atomic<HeaderRow::InvalidateFunc> invalidateProc{nullptr};

// Lets a string_view be built from a null pointer. Unlike shown(), it passes "<None>" through
// unchanged.
const char *str(const char *s) { return s ? s : ""; }

// A missing header value is stored as "<None>"; the list shows it as nothing.
const char *shown(const char *s) {
    if (!s || Text::cmp(s, MessageFile::noneStr, false) == 0) return "";
    return s;
}

// Tabs and line breaks separate as well as spaces, so a References value folded over several lines
// still splits between its Message-IDs.
bool refSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Compares instead of subtracting, because the difference of two 64-bit values need not fit an
// int.
int sign64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
int signU64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
} // namespace

// A row hidden by the killfile or by the rules keeps its loaded data and only has valid cleared.
// Both tests need that data, so they come after the return for a file that could not be read.
HeaderRow::HeaderRow(const char *path, bool newsgroup) {
    expanded = viewExpanded;
    valid = path && MessageFile::fileData(&data, path);
    if (!valid) {
        // Wipes whatever a failed read left behind: the destructor still hands this record to
        // fileFree, and the column texts show null strings as empty.
        memset(&data, 0, sizeof data);
        return;
    }
    KillCheck kill = killCheckProc.load();
    if (newsgroup && kill && kill(data.author, data.email)) valid = false;
    if (newsgroup && Rules::hidden(data.score, data.ruleMarks)) valid = false;
    (void)refCount(); // counted as the row arrives, off the threading that needs it
}

// The caller's string must outlive the key, since only the pointer is kept. The const_cast depends
// on keyOnly, which stops the destructor, update() and filenameUpdate() from freeing or changing
// that string.
HeaderRow::HeaderRow(const char *msgID, KeyOnly) {
    data.msgid = const_cast<char *>(msgID ? msgID : "");
    keyOnly = true;
}

// The record is copied flat and the source zeroed, so each string has one owner and is not freed
// twice. A null source gives a row on an empty record, which still goes through fileFill.
HeaderRow::HeaderRow(MessageFile::Data *from) {
    expanded = viewExpanded;
    if (from) {
        data = *from;
        memset(from, 0, sizeof *from);
    }
    MessageFile::fileFill(&data);
    (void)MessageFile::dataPack(&data); // a record read by MessageFile is packed already
    // Neither killfile nor rules are asked here: a row built from a record is valid whatever its
    // author or score.
    valid = true;
    (void)refCount();
}

HeaderRow::~HeaderRow() {
    if (!keyOnly) MessageFile::fileFree(&data);
}

// ---- data ---------------------------------------------------------------------

bool HeaderRow::update() {
    if (keyOnly) return false;
    std::string path;
    if (!filename(&path)) return false;
    // Read into a separate record, so that each failing path below leaves data, and the views into
    // it, as they were.
    MessageFile::Data fresh;
    memset(&fresh, 0, sizeof fresh);
    if (!MessageFile::fileData(&fresh, path.c_str())) {
        // A row of the group store that has no file (yet).
        memset(&fresh, 0, sizeof fresh);
        // The text before the last slash names the folder: "/a/b/7" gives "/a/b". Without a slash
        // there is no folder to look in, and the old data stays.
        const size_t slash = path.rfind('/');
        if (!GroupStore::isRowNode(data.node) || slash == std::string::npos) return false;
        const std::string folder = path.substr(0, slash);
        const Charset::Id charset = StorageTree::instance().charsetGet(StorageTree::nodeNumber(folder.c_str()));
        if (!GroupStore::rowDataAt(folder, GroupStore::rowNumber(data.node), charset, &fresh)) return false;
        (void)MessageFile::dataPack(&fresh);
    }
    // Nothing can fail from here on. The old strings are freed before the flat copy overwrites
    // their pointers, and fresh is not freed because data now owns its strings.
    MessageFile::fileFree(&data);
    data = fresh;
    // The cached count belongs to the old References text. Without the reset, refView() would
    // check its index against the wrong bound.
    references = -1;
    (void)refCount();
    invalidate();
    return true;
}

// The output is cleared first, so after a false return it is empty and holds no earlier path. A
// stored "<None>" counts as no file name, because the name goes through shown().
bool HeaderRow::filename(std::string *path) const {
    if (!path) return false;
    path->clear();
    const char *name = shown(data.filename);
    if (!*name) return false;
    FolderPathFunc proc = folderPathProc.load();
    const std::string folder = proc ? proc() : std::string();
    if (folder.empty()) return false;
    *path = Text::pathJoin(folder, name);
    return true;
}

// Key-only rows are refused because their record is not theirs to change. The redraw is asked for
// whether or not the update succeeded.
bool HeaderRow::filenameUpdate(const char *name) {
    if (keyOnly || !name || !*name) return false;
    bool ok = MessageFile::filenameUpdate(&data, name);
    invalidate();
    return ok;
}

// Does nothing while no hook is set, so rows also work without a list on screen.
void HeaderRow::invalidate() {
    InvalidateFunc proc = invalidateProc.load();
    if (proc) proc(this);
}

// ---- references -------------------------------------------------------------------

int32_t HeaderRow::refCount() {
    // A count of 0 is cached like any other; only a negative value means not yet counted. Null,
    // empty and "<None>" all give 0, and "<a>  <b> " gives 2.
    if (references >= 0) return references;
    int32_t n = 0;
    const char *p = data.references;
    if (p && Text::cmp(p, MessageFile::noneStr, false) != 0) {
        while (*p) {
            while (refSeparator(*p)) ++p;
            // Separators at the end of the text have just been skipped, so the end is tested again
            // before another reference is counted.
            if (!*p) break;
            ++n;
            while (*p && !refSeparator(*p)) ++p;
        }
    }
    references = n;
    return n;
}

// Splits the text just as refCount() does, and the two must stay alike. The count is 0 for a null
// or "<None>" value, so p is not null past the first test. For "<a> <b>" and n = 1, the first pass
// raises i from 0 to 1 and the second returns "<b>". The walk starts at the front on each call.
std::string_view HeaderRow::refView(unsigned long n) {
    if (n >= (unsigned long)refCount()) return {};
    const char *p = data.references;
    unsigned long i = 0;
    while (*p) {
        while (refSeparator(*p)) ++p;
        if (!*p) break;
        const char *start = p;
        while (*p && !refSeparator(*p)) ++p;
        if (i++ == n) return std::string_view(start, size_t(p - start));
    }
    return {};
}

// A reply normally lists the thread's first message as its first reference, so a root named by its
// own Message-ID gets the same identifier as its replies. Both are cut to the same length, so a
// long identifier still matches.
std::string_view HeaderRow::refRootView() {
    std::string_view root = refCount() > 0 ? refView(0) : std::string_view(str(data.msgid));
    return root.substr(0, rootMax);
}

// Reserves count consecutive values in one atomic step and returns the first. With last at 10, a
// count of 5 returns 11 and leaves last at 15, so 11 to 15 belong to this caller alone. The first
// value given is 1, which keeps 0 for rows not yet stamped.
uint64_t HeaderRow::stampNext(uint64_t count) {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(count) + 1;
}

// The limit also ends the walk when parent links form a loop; such a row reports levelMax.
uint32_t HeaderRow::level() const {
    uint32_t n = 0;
    for (const HeaderRow *p = parent; p && n < levelMax; p = p->parent) ++n;
    return n;
}

// ---- column texts -------------------------------------------------------------------

std::string_view HeaderRow::dataSubject() const { return shown(data.subject); }
std::string_view HeaderRow::dataAuthor() const { return shown(data.author); }
std::string_view HeaderRow::dataEmail() const { return shown(data.email); }
std::string_view HeaderRow::dataNewsgroups() const { return shown(data.newsgroups); }
std::string_view HeaderRow::dataTo() const { return shown(data.to); }
std::string HeaderRow::dataDateTime() const { return MessageFile::dataDateTime(&data); }
std::string_view HeaderRow::dataFilename() const { return shown(data.filename); }
std::string HeaderRow::dataSize() const { return MessageFile::dataSize(&data); }
std::string HeaderRow::dataLines() const { return MessageFile::dataLines(&data); }
std::string_view HeaderRow::dataCharset() const { return Charset::name(data.charset); }

// A score of 0 leaves the column blank. to_string writes a minus but no plus, so the plus is added
// here: 5 gives "+5" and -3 gives "-3".
std::string HeaderRow::dataScore() const {
    if (data.score == 0) return std::string();
    return (data.score > 0 ? "+" : "") + std::to_string(data.score);
}

std::string HeaderRow::colText(uint32_t column) const {
    switch (column) {
    // With partsHave 3 and partsWant 5 the text ends in "  [3/5 parts]". When subjectPart finds no
    // part mark, the whole subject serves as the name.
    case colSubject: {
        std::string text(dataSubject());
        // A folded posting: its name, then how many of its parts are here.
        if (partsWant) {
            std::string base;
            if (!AttachmentDecoder::subjectPart(text, &base, nullptr, nullptr)) base = text;
            text = base + "  [" + std::to_string(partsHave) + "/" + std::to_string(partsWant) + " parts]";
        }
        return text;
    }
    case colAuthor: return std::string(dataAuthor());
    case colEmail: return std::string(dataEmail());
    case colNewsgroups: return std::string(dataNewsgroups());
    case colTo: return std::string(dataTo());
    case colDateTime: return dataDateTime();
    case colFilename: return std::string(dataFilename());
    case colSize: return dataSize();
    case colLines: return dataLines();
    case colCharset: return std::string(dataCharset());
    case colScore: return dataScore();
    default: return std::string();
    }
}

// ---- comparisons ------------------------------------------------------------------------

int HeaderRow::scolSubject(const HeaderRow *a, const HeaderRow *b) {
    // The stored text is compared, not the shown one, so a missing subject sorts as "<None>"
    // although its column looks empty.
    return Text::cmp(a->data.subject, b->data.subject, false);
}
int HeaderRow::scolAuthor(const HeaderRow *a, const HeaderRow *b) {
    return Text::cmp(a->data.author, b->data.author, false);
}
int HeaderRow::scolEmail(const HeaderRow *a, const HeaderRow *b) {
    return Text::cmp(a->data.email, b->data.email, false);
}
int HeaderRow::scolNewsgroups(const HeaderRow *a, const HeaderRow *b) {
    return Text::cmp(a->data.newsgroups, b->data.newsgroups, false);
}
int HeaderRow::scolTo(const HeaderRow *a, const HeaderRow *b) { return Text::cmp(a->data.to, b->data.to, false); }
int HeaderRow::scolDateTime(const HeaderRow *a, const HeaderRow *b) {
    return sign64(a->data.dateTime, b->data.dateTime);
}
int HeaderRow::scolFilename(const HeaderRow *a, const HeaderRow *b) {
    return Text::cmp(a->data.filename, b->data.filename, false);
}
int HeaderRow::scolSize(const HeaderRow *a, const HeaderRow *b) { return signU64(a->data.size, b->data.size); }
int HeaderRow::scolLines(const HeaderRow *a, const HeaderRow *b) {
    // Compared as unsigned, so a negative line count would sort above the ordinary ones.
    return signU64(uint32_t(a->data.lines), uint32_t(b->data.lines));
}
int HeaderRow::scolCharset(const HeaderRow *a, const HeaderRow *b) {
    if (a->data.charset == b->data.charset) return 0;
    return Text::cmp(Charset::name(a->data.charset), Charset::name(b->data.charset), false);
}

int HeaderRow::scolScore(const HeaderRow *a, const HeaderRow *b) {
    return a->data.score < b->data.score ? -1 : a->data.score > b->data.score ? 1 : 0;
}

int HeaderRow::scol(uint32_t column, const HeaderRow *a, const HeaderRow *b) {
    switch (column) {
    case colSubject: return scolSubject(a, b);
    case colAuthor: return scolAuthor(a, b);
    case colEmail: return scolEmail(a, b);
    case colNewsgroups: return scolNewsgroups(a, b);
    case colTo: return scolTo(a, b);
    case colDateTime: return scolDateTime(a, b);
    case colFilename: return scolFilename(a, b);
    case colSize: return scolSize(a, b);
    case colLines: return scolLines(a, b);
    case colCharset: return scolCharset(a, b);
    case colScore: return scolScore(a, b);
    default: return 0;
    }
}

// When this thread has keys in use, the global list is not read at all, so a change to it cannot
// alter the order in the middle of such a sort. A reversed key swaps the two rows, which flips the
// sign without negating the result.
int HeaderRow::colCmp(const HeaderRow *a, const HeaderRow *b) {
    if (const HeaderColumns::SortKeys *keys = HeaderColumns::keysInUse()) {
        for (int i = 0; i < keys->count; ++i) {
            int r = keys->forward[i] ? scol(keys->columnId[i], a, b) : scol(keys->columnId[i], b, a);
            if (r) return r;
        }
        return 0;
    }
    // Ends at the null entry; the array has one more place than there are columns, so that entry
    // exists even when every column is a key.
    for (HeaderColumns::ColumnInfo *const *k = HeaderColumns::colSort; *k; ++k) {
        int r = (*k)->sortForward ? scol((*k)->columnId, a, b) : scol((*k)->columnId, b, a);
        if (r) return r;
    }
    return 0;
}

// A reply normally carries more references than the message it answers, so this order tends to
// bring parents before their replies. The rows are not const because refCount() may store its
// count in them.
int HeaderRow::rankCmp(HeaderRow *a, HeaderRow *b) {
    int32_t ra = a->refCount(), rb = b->refCount();
    if (ra != rb) return ra < rb ? -1 : 1;
    return colCmp(a, b);
}

// A row without a thread, or whose thread has no head, stands for itself. Sorted by date, with
// heads dated 1 and 5, a reply dated 9 in the first thread still comes before the second head,
// since 1 < 5. Heads that tie leave the decision to the rows themselves, and a result of 0 does
// not mean the same row.
int HeaderRow::threadCmp(const HeaderRow *a, const HeaderRow *b) {
    const HeaderColumns::SortKeys *keys = HeaderColumns::keysInUse();
    if ((keys ? keys->threaded : viewThreaded) && a->thread != b->thread) {
        const HeaderRow *ha = a->thread && a->thread->head() ? a->thread->head() : a;
        const HeaderRow *hb = b->thread && b->thread->head() ? b->thread->head() : b;
        int r = colCmp(ha, hb);
        if (r) return r;
    }
    return colCmp(a, b);
}

int HeaderRow::msgidCmp(const HeaderRow *a, const HeaderRow *b) { return Text::cmp(a->data.msgid, b->data.msgid); }

// Used after another comparison gave 0, so that the result of a sort does not depend on the order
// in which the rows arrived.
int HeaderRow::tieCmp(const HeaderRow *a, const HeaderRow *b) {
    int r = Text::cmp(a->data.msgid, b->data.msgid);
    if (!r) r = Text::cmp(a->data.filename, b->data.filename);
    if (!r) r = sign64(a->data.node, b->data.node);
    return r;
}

int HeaderRow::compareCol(const void *a, const void *b) {
    return colCmp(*(const HeaderRow *const *)a, *(const HeaderRow *const *)b);
}
int HeaderRow::compareMsgID(const void *a, const void *b) {
    return msgidCmp(*(const HeaderRow *const *)a, *(const HeaderRow *const *)b);
}
int HeaderRow::compareRank(const void *a, const void *b) {
    return rankCmp(*(HeaderRow *const *)a, *(HeaderRow *const *)b);
}
int HeaderRow::compareThread(const void *a, const void *b) {
    return threadCmp(*(const HeaderRow *const *)a, *(const HeaderRow *const *)b);
}

// ---- drawing ------------------------------------------------------------------------------

void HeaderRow::updateSize() {
    if (height < 16) height = 16;
    if (width < 36) width = 36;
}

// Paints the background first, then sets the font state, then draws icon and texts over it. A
// selected row switches the surface to the highlight colours and must switch back at the end,
// because the next row may draw without setting any.
void HeaderRow::drawItem(Surface *surface, Frame frame, bool complete, bool isSelected) {
    if (!surface) return;
    HeaderColumns::ColumnInfo *last = HeaderColumns::colShowLast();
    // No colors() call is made for an unselected row: the fill relies on the surface still holding
    // the background colours.
    if (complete && !isSelected) surface->fill(frame);
    if (isSelected) {
        surface->colors(colorHighlight);
        // The highlight stops at the right edge of the last shown column, or spans the frame when
        // there is none.
        float right = last ? float(last->position) + float(last->width) : frame.right;
        surface->fill({frame.left, frame.top, right, frame.bottom});
    }
    surface->bold(!data.read);
    surface->dim(context && data.read);
    surface->marked(Rules::highlighted(data.score, data.ruleMarks));

    float textStart = frame.left;
    HeaderColumns::ColumnInfo *first = HeaderColumns::colShow[0];
    // The icon is drawn only if the first column reaches past its 20 units; texts then start to
    // the right of it.
    if (first && frame.left + 20 <= float(first->position) + float(first->width)) {
        surface->icon(icon(), frame.left, frame.top + 1);
        textStart = frame.left + 20;
    }
    float baseline = frame.bottom - 3;
    for (HeaderColumns::ColumnInfo *const *c = HeaderColumns::colShow; *c; ++c) {
        float areaLeft = float((*c)->position) + 2;
        float areaWidth = float((*c)->width) - 4;
        // A text that would begin under the icon moves right and loses the same width. With
        // frame.left 0 and a first column at 10, 126 wide, the area goes from 12 and 122 wide to
        // 20 and 114 wide.
        if (areaLeft < textStart) {
            areaWidth -= textStart - areaLeft;
            areaLeft = textStart;
        }
        // Also catches widths that went negative through the padding or the icon.
        if (areaWidth <= 2) continue;
        std::string cut = surface->truncate(colText((*c)->columnId), areaWidth);
        // Right-aligned text ends 4 short of the column's edge, so it is measured after the cut.
        // In a column at 338, 35 wide, a text 10 wide starts at 359.
        float x = (*c)->leftAligned ? areaLeft : float((*c)->position) + float((*c)->width) - 4 - surface->width(cut);
        surface->text(cut, x, baseline);
    }
    if (isSelected) surface->colors(colorBackground);
}

// ---- hooks ----------------------------------------------------------------------------------

void HeaderRow::folderPathSet(FolderPathFunc proc) { folderPathProc = proc; }
void HeaderRow::killCheckSet(KillCheck proc) { killCheckProc = proc ? proc : &Killfile::find; }
HeaderRow::KillCheck HeaderRow::killCheck() { return killCheckProc.load(); }
void HeaderRow::invalidateSet(InvalidateFunc proc) { invalidateProc = proc; }
