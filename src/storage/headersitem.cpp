/*
 * Holds one message's header data for a list row, and supplies what the list needs from it: cell
 * texts, sort orders, the thread root taken from the references, and drawing. An item is filled
 * from a file or from data handed over, or it merely borrows a message ID to serve as a search
 * key. The sort orders build on one another: single columns are joined by colCmp, which the rank
 * and thread orders use in turn, and the compare functions adapt these to arrays of item pointers.
 * Three replaceable hooks supply the folder path, the kill check and the notice that an item has
 * changed.
 */
#include "storage/headersitem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "settings/schema.h"
#include "storage/killfile.h"
#include "storage/headerssort.h"
#include "storage/threadinfo.h"

namespace {
// Atomic because items are created on both the looper and the reader's worker thread. Users load a
// hook once and keep that copy, so a change in between can't turn a tested pointer into null.
std::atomic<HEADERSITEM::FOLDERPATH> folderPathProc{nullptr};
std::atomic<HEADERSITEM::KILLCHECK> killCheckProc{&KILLFILE::Find};
std::atomic<HEADERSITEM::INVALIDATE> invalidateProc{nullptr};

const char *str(const char *s) { return s ? s : ""; }

// A missing header value is stored as "<None>"; the list shows it as nothing.
const char *shown(const char *s) {
    if (!s || STR::cmp(s, VMSG::noneStr, false) == 0) return "";
    return s;
}

bool refSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Compares instead of subtracting: a difference of 4294967296 cut to a 32-bit int would be 0 and
// read as equal.
int sign64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
int signU64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
} // namespace

// The caller must look at valid afterwards. It is false when the file can't be read, and then data
// is zeroed so that the destructor finds nothing to free. It is also false when the kill check
// matches in a newsgroup folder, though data stays filled and is freed as usual.
HEADERSITEM::HEADERSITEM(const char *path, bool newsgroup) {
    expanded = viewExpanded;
    valid = path && VMSG::fileData(&data, path);
    if (!valid) {
        memset(&data, 0, sizeof data);
        return;
    }
    KILLCHECK kill = killCheckProc.load();
    if (newsgroup && kill && kill(data.author, data.email)) valid = false;
}

// The ID is borrowed, not copied: it must outlive the item, and keyOnly stops the destructor from
// freeing it.
HEADERSITEM::HEADERSITEM(const char *msgID, KEYONLY) {
    data.msgid = const_cast<char *>(msgID ? msgID : "");
    keyOnly = true;
}

// Moves the strings over. The source is zeroed so that they have one owner and can't be freed
// twice.
HEADERSITEM::HEADERSITEM(VMSG::DATA *from) {
    expanded = viewExpanded;
    if (from) {
        data = *from;
        memset(from, 0, sizeof *from);
    }
    VMSG::fileFill(&data);
    valid = true;
}

HEADERSITEM::~HEADERSITEM() {
    if (!keyOnly) VMSG::fileFree(&data);
}

// ---- data ---------------------------------------------------------------------

bool HEADERSITEM::update() {
    // Reads into a separate record first, so any failure before the swap leaves the item as it
    // was.
    if (keyOnly) return false;
    char path[DISKFILE::pathMax + 1];
    if (!filename(path, sizeof path)) return false;
    VMSG::DATA fresh;
    memset(&fresh, 0, sizeof fresh);
    if (!VMSG::fileData(&fresh, path)) return false;
    // An unchanged message ID keeps its old string, so pointers to it remain good after the
    // update. Setting the old field to null keeps fileFree from releasing it.
    if (fresh.msgid && data.msgid && strcmp(fresh.msgid, data.msgid) == 0) {
        free(fresh.msgid);
        fresh.msgid = data.msgid;
        data.msgid = nullptr;
    }
    VMSG::fileFree(&data);
    data = fresh;
    // Marks the cached count as unknown, so refCount counts the new references.
    references = -1;
    invalidate();
    return true;
}

char *HEADERSITEM::msgID(char *text, unsigned long size) const { return STR::copy(text, str(data.msgid), size); }

// Joins the current folder, asked for on every call, with the stored file name. It fails without a
// hook, a folder or a name, and the path is then empty.
bool HEADERSITEM::filename(char *path, unsigned long size) const {
    if (!path || !size) return false;
    *path = 0;
    const char *name = shown(data.filename);
    if (!*name) return false;
    FOLDERPATH proc = folderPathProc.load();
    char folder[DISKFILE::pathMax + 1];
    if (!proc || !proc(folder, sizeof folder) || !*folder) return false;
    STR::pathJoin(path, folder, name, size);
    return true;
}

bool HEADERSITEM::filenameUpdate(const char *name) {
    if (keyOnly || !name || !*name) return false;
    bool ok = VMSG::filenameUpdate(&data, name);
    // Sent even when the update failed.
    invalidate();
    return ok;
}

void HEADERSITEM::invalidate() {
    INVALIDATE proc = invalidateProc.load();
    if (proc) proc(this);
}

// ---- references -------------------------------------------------------------------

int32_t HEADERSITEM::refCount() {
    // Counts words parted by blanks or line breaks and keeps the result until update() resets it.
    // Two IDs with several blanks between them give 2; a null or "<None>" value gives 0.
    if (references >= 0) return references;
    int32_t n = 0;
    const char *p = data.references;
    if (p && STR::cmp(p, VMSG::noneStr, false) != 0) {
        while (*p) {
            while (refSeparator(*p)) ++p;
            if (!*p) break;
            ++n;
            while (*p && !refSeparator(*p)) ++p;
        }
    }
    references = n;
    return n;
}

// The view points into data.references, so it must not be used after update(). Going through
// refCount first rules out a null pointer and keeps "<None>" from passing as a reference.
std::string_view HEADERSITEM::refView(unsigned long n) {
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

bool HEADERSITEM::refGet(unsigned long n, char *text, unsigned long size) {
    if (text && size) *text = 0;
    if (n >= (unsigned long)refCount()) return false;
    STR::copy(text, refView(n), size);
    return true;
}

// The first reference is the oldest ancestor, and a message without references is its own root. So
// a first post with ID A and a reply with references "A B" both give A. Both sources are cut at
// rootMax, so long IDs still match.
std::string_view HEADERSITEM::refRootView() {
    std::string_view root = refCount() > 0 ? refView(0) : std::string_view(str(data.msgid));
    return root.substr(0, rootMax);
}

char *HEADERSITEM::refRoot(char *text, unsigned long size) { return STR::copy(text, refRootView(), size); }

uint32_t HEADERSITEM::level() const {
    uint32_t n = 0;
    // The limit also ends the walk if the parent links ever form a ring.
    for (const HEADERSITEM *p = parent; p && n < levelMax; p = p->parent) ++n;
    return n;
}

// ---- column texts -------------------------------------------------------------------

char *HEADERSITEM::dataSubject(char *text, unsigned long size) const { return STR::copy(text, shown(data.subject), size); }
char *HEADERSITEM::dataAuthor(char *text, unsigned long size) const { return STR::copy(text, shown(data.author), size); }
char *HEADERSITEM::dataEmail(char *text, unsigned long size) const { return STR::copy(text, shown(data.email), size); }
char *HEADERSITEM::dataNewsgroups(char *text, unsigned long size) const {
    return STR::copy(text, shown(data.newsgroups), size);
}
char *HEADERSITEM::dataTo(char *text, unsigned long size) const { return STR::copy(text, shown(data.to), size); }
char *HEADERSITEM::dataDateTime(char *text, unsigned long size) const { return VMSG::dataDateTime(&data, text, size); }
char *HEADERSITEM::dataFilename(char *text, unsigned long size) const {
    return STR::copy(text, shown(data.filename), size);
}
char *HEADERSITEM::dataSize(char *text, unsigned long size) const { return VMSG::dataSize(&data, text, size); }
char *HEADERSITEM::dataLines(char *text, unsigned long size) const { return VMSG::dataLines(&data, text, size); }
char *HEADERSITEM::dataCharset(char *text, unsigned long size) const {
    return STR::copy(text, IMsg::CharsetString(data.charset), size);
}

char *HEADERSITEM::colText(uint32_t column, char *text, unsigned long size) const {
    switch (column) {
    case colSubject: return dataSubject(text, size);
    case colAuthor: return dataAuthor(text, size);
    case colEmail: return dataEmail(text, size);
    case colNewsgroups: return dataNewsgroups(text, size);
    case colTo: return dataTo(text, size);
    case colDateTime: return dataDateTime(text, size);
    case colFilename: return dataFilename(text, size);
    case colSize: return dataSize(text, size);
    case colLines: return dataLines(text, size);
    case colCharset: return dataCharset(text, size);
    default: return STR::copy(text, "", size);
    }
}

// ---- comparisons ------------------------------------------------------------------------

int HEADERSITEM::scolSubject(const HEADERSITEM *a, const HEADERSITEM *b) {
    // The text columns compare the stored value, not the shown one: a missing subject sorts as
    // "<None>" although its cell is blank.
    return STR::cmp(a->data.subject, b->data.subject, false);
}
int HEADERSITEM::scolAuthor(const HEADERSITEM *a, const HEADERSITEM *b) {
    return STR::cmp(a->data.author, b->data.author, false);
}
int HEADERSITEM::scolEmail(const HEADERSITEM *a, const HEADERSITEM *b) {
    return STR::cmp(a->data.email, b->data.email, false);
}
int HEADERSITEM::scolNewsgroups(const HEADERSITEM *a, const HEADERSITEM *b) {
    return STR::cmp(a->data.newsgroups, b->data.newsgroups, false);
}
int HEADERSITEM::scolTo(const HEADERSITEM *a, const HEADERSITEM *b) { return STR::cmp(a->data.to, b->data.to, false); }
int HEADERSITEM::scolDateTime(const HEADERSITEM *a, const HEADERSITEM *b) {
    return sign64(a->data.dateTime, b->data.dateTime);
}
int HEADERSITEM::scolFilename(const HEADERSITEM *a, const HEADERSITEM *b) {
    return STR::cmp(a->data.filename, b->data.filename, false);
}
int HEADERSITEM::scolSize(const HEADERSITEM *a, const HEADERSITEM *b) { return signU64(a->data.size, b->data.size); }
int HEADERSITEM::scolLines(const HEADERSITEM *a, const HEADERSITEM *b) {
    // As unsigned, a count of -1 becomes 4294967295 and sorts after the ordinary counts.
    return signU64(uint32_t(a->data.lines), uint32_t(b->data.lines));
}
int HEADERSITEM::scolCharset(const HEADERSITEM *a, const HEADERSITEM *b) {
    // Equal codes need no lookup. Different ones are ordered by name, as the list shows them, not
    // by number.
    if (a->data.charset == b->data.charset) return 0;
    return STR::cmp(IMsg::CharsetString(a->data.charset), IMsg::CharsetString(b->data.charset), false);
}

int HEADERSITEM::scol(uint32_t column, const HEADERSITEM *a, const HEADERSITEM *b) {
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
    default: return 0;
    }
}

// Goes through the sort columns, a list ended by null, until one differs. Descending order swaps
// the arguments: for dates 100 and 200, scol gets (200, 100) and returns 1, so the later date
// comes first. 0 means equal in all sort columns.
int HEADERSITEM::colCmp(const HEADERSITEM *a, const HEADERSITEM *b) {
    for (HEADERSCOLUMNS::COLINFO *const *k = HEADERSCOLUMNS::colSort; *k; ++k) {
        int r = (*k)->sortForward ? scol((*k)->columnId, a, b) : scol((*k)->columnId, b, a);
        if (r) return r;
    }
    return 0;
}

// Fewer references come first, so an item with 0 goes before one with 2 whatever the columns say.
// The arguments aren't const because refCount stores its result.
int HEADERSITEM::rankCmp(HEADERSITEM *a, HEADERSITEM *b) {
    int32_t ra = a->refCount(), rb = b->refCount();
    if (ra != rb) return ra < rb ? -1 : 1;
    return colCmp(a, b);
}

// Items of different threads are ordered by their thread heads, which lets a reply follow its
// thread's place in the list. An item without a thread or head stands in for its own. Within one
// thread, or when the heads are equal, the items themselves decide.
int HEADERSITEM::threadCmp(const HEADERSITEM *a, const HEADERSITEM *b) {
    if (viewThreaded && a->thread != b->thread) {
        const HEADERSITEM *ha = a->thread && a->thread->head() ? a->thread->head() : a;
        const HEADERSITEM *hb = b->thread && b->thread->head() ? b->thread->head() : b;
        int r = colCmp(ha, hb);
        if (r) return r;
    }
    return colCmp(a, b);
}

int HEADERSITEM::msgidCmp(const HEADERSITEM *a, const HEADERSITEM *b) { return STR::cmp(a->data.msgid, b->data.msgid); }

// Settles what the columns leave equal: message ID, then file name, then node. It returns 0 only
// if all three agree.
int HEADERSITEM::tieCmp(const HEADERSITEM *a, const HEADERSITEM *b) {
    int r = STR::cmp(a->data.msgid, b->data.msgid);
    if (!r) r = STR::cmp(a->data.filename, b->data.filename);
    if (!r) r = sign64(a->data.node, b->data.node);
    return r;
}

// The arguments point to array slots that hold item pointers, as qsort passes them, hence the
// double indirection.
int HEADERSITEM::compareCol(const void *a, const void *b) {
    return colCmp(*(const HEADERSITEM *const *)a, *(const HEADERSITEM *const *)b);
}
int HEADERSITEM::compareMsgID(const void *a, const void *b) {
    return msgidCmp(*(const HEADERSITEM *const *)a, *(const HEADERSITEM *const *)b);
}
int HEADERSITEM::compareRank(const void *a, const void *b) {
    return rankCmp(*(HEADERSITEM *const *)a, *(HEADERSITEM *const *)b);
}
int HEADERSITEM::compareThread(const void *a, const void *b) {
    return threadCmp(*(const HEADERSITEM *const *)a, *(const HEADERSITEM *const *)b);
}

// ---- drawing ------------------------------------------------------------------------------

void HEADERSITEM::Update() {
    if (height < 16) height = 16;
    if (width < 36) width = 36;
}

void HEADERSITEM::DrawItem(SURFACE *view, FRAME frame, bool complete, bool isSelected) {
    if (!view) return;
    HEADERSCOLUMNS::COLINFO *last = HEADERSCOLUMNS::colShowLast();
    if (complete && !isSelected) view->fill(frame);
    if (isSelected) {
        view->colors(colorHighlight);
        // The highlight ends with the last shown column, or at the frame's edge when no column is
        // shown.
        float right = last ? float(last->position) + float(last->width) : frame.right;
        view->fill({frame.left, frame.top, right, frame.bottom});
    }
    view->bold(!data.read);

    float textStart = frame.left;
    HEADERSCOLUMNS::COLINFO *first = HEADERSCOLUMNS::colShow[0];
    // The icon needs 20 units. If the first column ends before that, it is left out and the text
    // keeps its place.
    if (first && frame.left + 20 <= float(first->position) + float(first->width)) {
        view->icon(icon(), frame.left, frame.top + 1);
        textStart = frame.left + 20;
    }
    float baseline = frame.bottom - 3;
    char text[textMax];
    for (HEADERSCOLUMNS::COLINFO *const *c = HEADERSCOLUMNS::colShow; *c; ++c) {
        float areaLeft = float((*c)->position) + 2;
        float areaWidth = float((*c)->width) - 4;
        // Text that would run under the icon is moved and narrowed. With the frame and the first
        // column at 0 and a width of 100, the area goes from left 2, width 96 to left 20, width
        // 78.
        if (areaLeft < textStart) {
            areaWidth -= textStart - areaLeft;
            areaLeft = textStart;
        }
        if (areaWidth <= 2) continue;
        colText((*c)->columnId, text, sizeof text);
        std::string cut = view->truncate(text, areaWidth);
        // Right-aligned text is placed by the width of the shortened string. A column at 100, 60
        // wide, with text 25 wide starts it at 100 + 60 - 4 - 25 = 131.
        float x = (*c)->leftAligned ? areaLeft
                                    : float((*c)->position) + float((*c)->width) - 4 - view->width(cut);
        view->text(cut, x, baseline);
    }
    // Put back so that later drawing on this view doesn't use the highlight colour.
    if (isSelected) view->colors(colorBackground);
}

// ---- hooks ----------------------------------------------------------------------------------

void HEADERSITEM::folderPathSet(FOLDERPATH proc) { folderPathProc = proc; }
// Null brings back the built-in check, whereas for the other two hooks null means none.
void HEADERSITEM::killCheckSet(KILLCHECK proc) { killCheckProc = proc ? proc : &KILLFILE::Find; }
void HEADERSITEM::invalidateSet(INVALIDATE proc) { invalidateProc = proc; }
