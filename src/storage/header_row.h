// One row of the header list: the attributes of one message file, its place in
// the threads and in the outline, its column texts and the comparisons threading
// and sorting rest on. Storage layer: uses files, message, settings and base;
// never the interface. The list that shows rows keeps one HeaderRow per row
// and draws it through HeaderRow::SURFACE, which the interface implements.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/message_file.h"

struct ThreadInfo;

class HeaderRow {
public:
    enum KeyOnly { keyOnlyTag };

    // A row for the message file at `path`. `newsgroup`: the folder being read is
    // a newsgroup, so rows of killed posters are not valid. valid tells whether
    // the row is to be shown.
    explicit HeaderRow(const char *path, bool newsgroup = false);
    // A search key: only the Message-ID, not copied; never shown or listed.
    HeaderRow(const char *msgID, KeyOnly);
    // A row from a record read elsewhere; takes its strings (the record is zeroed).
    explicit HeaderRow(MessageFile::Data *data);
    ~HeaderRow();
    HeaderRow(const HeaderRow &) = delete;
    HeaderRow &operator=(const HeaderRow &) = delete;

    // ---- data
    // Re-reads the file's attributes by its full path; false (old data kept)
    // when the path or the attributes cannot be read. Every string may move:
    // a row in a Message-ID index is updated through Threader::itemUpdate.
    bool update();
    void read(bool read) { data.read = read; }
    bool autoRead() const { return typeAutoRead(data.type); }
    MessageFile::ICON icon() const { return MessageFile::typeIcon(data.type, data.read); }
    // Folder path of the selected node, "/" and the file name; false without a
    // file name or a selected folder.
    bool filename(std::string *path) const;
    bool filenameUpdate(const char *name);
    // Asks the list to redraw the row (through the hook below).
    void invalidate();

    // ---- References: Message-IDs separated by runs of spaces.
    int32_t refCount();
    // The n-th reference as a view into the attribute; empty when n is not below
    // the count.
    std::string_view refView(unsigned long n);
    // The thread identifier: the first reference, else the own Message-ID, cut
    // to 259 characters.
    std::string_view refRootView();
    static constexpr size_t rootMax = 259;
    // Parent links above the row, counting at most 200.
    uint32_t level() const;
    static constexpr uint32_t levelMax = 200;

    // ---- column texts, whole (the surface cuts them to the column width)
    enum ColumnId : uint32_t {
        colSubject = 1,
        colAuthor = 2,
        colEmail = 3,
        colNewsgroups = 4,
        colTo = 5,
        colDateTime = 6,
        colFilename = 7,
        colSize = 8,
        colLines = 9,
        colCharset = 10,
        colScore = 11, // what the rules gave the message
    };
    // The stored texts are views into the row, good until it is updated.
    std::string_view dataSubject() const;
    std::string_view dataAuthor() const;
    std::string_view dataEmail() const;
    std::string_view dataNewsgroups() const;
    std::string_view dataTo() const;
    std::string dataDateTime() const;
    std::string_view dataFilename() const;
    std::string dataSize() const;
    std::string dataLines() const;
    std::string_view dataCharset() const;
    std::string dataScore() const;
    // The text of a column by its id; empty for an unknown id.
    std::string colText(uint32_t column) const;
    static constexpr size_t textMax = MessageFile::stringMax + 1;

    // ---- comparisons: negative, zero or positive.
    static int scolSubject(const HeaderRow *a, const HeaderRow *b);
    static int scolAuthor(const HeaderRow *a, const HeaderRow *b);
    static int scolEmail(const HeaderRow *a, const HeaderRow *b);
    static int scolNewsgroups(const HeaderRow *a, const HeaderRow *b);
    static int scolTo(const HeaderRow *a, const HeaderRow *b);
    static int scolDateTime(const HeaderRow *a, const HeaderRow *b);
    static int scolFilename(const HeaderRow *a, const HeaderRow *b);
    static int scolSize(const HeaderRow *a, const HeaderRow *b);
    static int scolLines(const HeaderRow *a, const HeaderRow *b);
    static int scolCharset(const HeaderRow *a, const HeaderRow *b);
    static int scolScore(const HeaderRow *a, const HeaderRow *b);
    // By column id; 0 for an unknown id.
    static int scol(uint32_t column, const HeaderRow *a, const HeaderRow *b);
    // By the sort keys (HeaderColumns::colSort), primary first.
    static int colCmp(const HeaderRow *a, const HeaderRow *b);
    // Fewer references first, then colCmp.
    static int rankCmp(HeaderRow *a, HeaderRow *b);
    // Threaded view (viewThreaded): rows of different threads as their threads'
    // heads under colCmp, then as themselves; otherwise colCmp.
    static int threadCmp(const HeaderRow *a, const HeaderRow *b);
    static int msgidCmp(const HeaderRow *a, const HeaderRow *b);
    // A total order for rows that compare equal otherwise: Message-ID, file
    // name, node number.
    static int tieCmp(const HeaderRow *a, const HeaderRow *b);
    // The list-level forms take pointers to row pointers, as qsort does.
    static int compareCol(const void *a, const void *b);
    static int compareMsgID(const void *a, const void *b);
    static int compareRank(const void *a, const void *b);
    static int compareThread(const void *a, const void *b);

    // ---- drawing
    struct Frame {
        float left, top, right, bottom;
    };
    // What a row draws on; the interface implements it over its view. Colours
    // are places in the colour bank (colorSettings: 1 HeadersBackground,
    // 2 HeadersHighlight).
    class Surface {
    public:
        virtual ~Surface() = default;
        // Sets the low and view colours.
        virtual void colors(int place) = 0;
        // Fills with the low colour.
        virtual void fill(Frame area) = 0;
        virtual void bold(bool bold) = 0;
        // A 16 by 16 icon, its top left corner at (x, y), blended.
        virtual void icon(MessageFile::ICON icon, float x, float y) = 0;
        // The text cut at its end to `width` pixels in the current font.
        virtual std::string truncate(std::string_view text, float width) = 0;
        virtual float width(std::string_view text) = 0;
        virtual void text(std::string_view text, float x, float baseline) = 0;
        // Text drawn fainter from here on (a context row), or normal again.
        virtual void dim(bool on) { (void)on; }
        // Text drawn in the highlight of rows the rules watch or score high.
        virtual void marked(bool on) { (void)on; }
    };
    static constexpr int colorBackground = 1, colorHighlight = 2;

    // Row height at least 16 and width at least 36.
    void updateSize();
    // `selected`: the row is selected and the main window active.
    void drawItem(Surface *surface, Frame frame, bool complete, bool selected);

    // ---- hooks
    // The folder path of the selected storage node; empty when there is none.
    typedef std::string (*FolderPathFunc)();
    static void folderPathSet(FolderPathFunc proc);
    // Whether the killfile holds this author and address: Killfile::find, or
    // what a test puts in its place (null puts the killfile back).
    typedef bool (*KillCheck)(const char *author, const char *email);
    static void killCheckSet(KillCheck proc);
    static KillCheck killCheck();
    // Redraw of one row, under the list's window lock.
    typedef void (*InvalidateFunc)(HeaderRow *row);
    static void invalidateSet(InvalidateFunc proc);

    // ---- fields (the largest first: a million rows are held at once)
    MessageFile::Data data{};
    HeaderRow *parent = nullptr;  // shown under it; not owned
    ThreadInfo *thread = nullptr; // not owned
    // Free for the list that shows the row (its own row object, an index ...).
    void *view = nullptr;
    // Scratch of the loop search of the threads and of the full sort (the
    // row's place in the list sorted): values from stampNext, so that a pass
    // never mistakes what an earlier one left for its own.
    uint64_t stamp = 0;
    int32_t references = -1; // -1 until counted
    // The outline item's state: level, expanded, has subitems, selected, size.
    uint32_t outlineLevel = 0;
    float height = 0, width = 0;
    bool expanded = true;
    bool hasSubitems = false;
    bool selected = false;
    bool placed = false; // scratch of the placement passes
    bool keyOnly = false;
    // A read row shown only because a shown row stands under it (read
    // messages hidden); drawn dimmed while it is read.
    bool context = false;
    // A row standing for a posting of several articles (PostingFold): the
    // parts there and the parts it has; 0 for any other row.
    uint16_t partsHave = 0, partsWant = 0;
    bool valid = false;

    // A fresh value for the stamp, above every one given before (any thread).
    static uint64_t stampNext(uint64_t count = 1);
};
