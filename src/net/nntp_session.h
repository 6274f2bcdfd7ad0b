// The client side of one NNTP session with one news server (RFC 977 with
// AUTHINFO USER/PASS, RFC 4643), and the transfer log "NNTP.log" in the storage
// directory. One object per server visit of the transfer worker: created,
// looked up, connected, logged in, used by any number of transfers, disconnected,
// destroyed. Used only by the transfer worker thread.
//
// Net layer: uses Connections, storage (node records, the log's path), settings,
// files (TextFile) and message (the line breaker); never the interface.
//
// The password of the server never reaches the log or the error function: a
// sent "AUTHINFO PASS" shows a fixed run of asterisks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/live_clock.h"
#include "base/lock.h"
#include "files/text_file.h"
#include "net/connections.h"
#include "net/transfer_request.h"
#include "storage/storage_tree.h"
#include "storage/store_writer.h"

class HeaderBlock;

// First and last article number of a newsgroup; {0, 0} is no range.
struct IndexRange {
    uint32_t first;
    uint32_t last;
};

class NntpSession {
public:
    enum LogType : int32_t {
        LOG_SEPARATOR = 0, // an empty line
        LOG_ERROR = 1,     // also handed to the error function
        LOG_ACTION = 2,
        LOG_DETAIL = 3,   // continues the entry before it
        LOG_RECEIVED = 4, // log level 2 only
        LOG_SENT = 5,     // log level 2 only
    };

    // Status codes of RFC 977, RFC 2980 and RFC 4643 the client looks at.
    enum Status : unsigned long {
        STATUS_READY_POSTING = 200,
        STATUS_READY_NO_POSTING = 201,
        STATUS_CLOSING = 205,
        STATUS_GROUP_SELECTED = 211,
        STATUS_LIST_FOLLOWS = 215,
        STATUS_ARTICLE_FOLLOWS = 220,
        STATUS_HEAD_FOLLOWS = 221,
        STATUS_BODY_FOLLOWS = 222,
        STATUS_OVERVIEW_FOLLOWS = 224,
        STATUS_POSTED = 240,
        STATUS_AUTH_ACCEPTED = 281,
        STATUS_SEND_ARTICLE = 340,
        STATUS_PASSWORD_REQUIRED = 381,
        STATUS_FIRST_FAILURE = 400,
    };

    // What a transfer reports after each step; cleared at the start of every transfer.
    struct Progress {
        ActionType type;  // the action, or ACTION_OVERVIEW while overview data is read
        uint32_t current; // items completed
        uint32_t lines;   // lines received or sent so far in this transfer
        uint32_t line;    // body lines of the current message
        uint32_t total;   // items to do
        uint8_t kind;     // 0 headers, 1 messages
        char text[1003];  // a newsgroup name (group list) or an error text
    };

    using ERRORFUNC = std::function<void(const char *line)>;
    using CANCELFUNC = std::function<bool()>;
    using PROGRESSFUNC = std::function<void(const Progress *progress)>;
    // Asked when the server's certificate is not trusted, with its details; true
    // trusts this certificate for this server (the session then goes on and the
    // caller keeps the fingerprint). May be empty: the session then fails.
    using TRUSTFUNC = std::function<bool(const StorageTree::Node &server, const Connections::Certificate &cert)>;

    static constexpr size_t responseSize = 500; // a response read without the caller's buffer
    static constexpr size_t commandMax = 1019;  // a command with its CR LF
    static constexpr size_t entryMax = 1023;    // one log entry
    static constexpr size_t logBufferSize = 16384;
    static constexpr uint32_t receiveBufferSize = 128 * 1024;
    static constexpr size_t logWidth = 78;
    static constexpr size_t logIndent = 21; // lines up under the text after the time
    static constexpr const char *passwordMask = "********";

    // Copies the server's record and opens the log (when "TransferLogging" is not 0).
    NntpSession(const StorageTree::Node *server, ERRORFUNC error, CANCELFUNC cancel);
    // Disconnects, then closes the log.
    ~NntpSession();
    NntpSession(const NntpSession &) = delete;
    NntpSession &operator=(const NntpSession &) = delete;

    // The session. Each returns false after writing an error entry.
    // dnsLookup finds every address of the host; connect tries them in order
    // (looking the host up itself when dnsLookup was not called), then secures
    // the connection as the server's Security setting says: TLS from the first
    // byte, or STARTTLS after the greeting when CAPABILITIES offers it. A server
    // that cannot be secured ends the session: it never falls back to plain.
    bool dnsLookup();
    // Where connect goes in place of looking the host up (any stream socket
    // address, a local socket included).
    void endpointsSet(std::vector<Connections::Endpoint> endpoints) { endpoints_ = std::move(endpoints); }
    bool connect();
    bool login();
    // Sends "QUIT" unless the session failed, closes, logs the connect time.
    void disconnect();

    // One command without its line end. Refused without a connection or once failed.
    bool send(const char *command);
    // Several commands in one write (pipelining, RFC 3977 section 3.5), each logged.
    bool sendMany(const std::vector<std::string> &commands);
    // One line without its line end, at most capacity - 1 bytes. A longer line
    // arrives in pieces; every piece after the first starts with white space.
    bool read(char *line, unsigned long capacity);
    // Reads one response line and returns its status, or 0 when there was none,
    // it was not a status, or (when reporting) it was 400 or more. Without a
    // buffer of the caller's, one of responseSize bytes is used.
    unsigned long response(const char *verb, bool report, char *line = nullptr, unsigned long capacity = 0,
                           bool hints = false);
    static bool success(unsigned long code) { return code >= 100 && code <= 399; }
    // Whether a status is one the command allows, or a refusal (0, or 400 and
    // up), which the caller deals with. Any other code of success is an error
    // naming the command, and the connection is dropped: a data block may
    // follow that would be read as something else.
    bool statusFits(unsigned long status, std::initializer_list<unsigned long> allowed, const char *line);
    // The refusal of a command in the log, with the hints a refused post may need.
    void refusalReport(const char *verb, const char *line, bool hints);
    static bool containsNoCase(const char *text, const char *word);
    // Asks the cancel function; a yes marks the session failed.
    bool cancel();

    // One line of the data block that follows ARTICLE, HEAD, BODY, XOVER or LIST:
    // *end is set at the terminating "." (which is not part of the block); a
    // leading ".." loses its first "." (RFC 977 section 2.4.1).
    bool readData(char *line, unsigned long capacity, bool *end);
    // The whole data block, dot-unstuffed, each line ending in "\n", appended
    // to *out: the receive buffer is searched for line ends and copied a
    // stretch at a time. A line longer than lineMax is left out and *tooLong
    // set; the block is still read to its end. False when the session failed.
    bool readBlock(std::string *out, size_t lineMax, bool *tooLong);
    // The caps of the data block after a status line: at most `lines` lines
    // and `bytes` bytes (0: no cap of that kind), `command` named in the error
    // past them. response() sets those of a small answer (a capability or
    // field list) and a time limit that does not start again; a large answer
    // (a list, an overview, an article) sets its own caps after it, `rolling`
    // so that its time limit starts again while bytes keep coming.
    static constexpr uint64_t smallAnswerLines = 200;
    static constexpr uint64_t smallAnswerBytes = 8192;
    static constexpr size_t statusLineMax = 4096; // a longer status line is a fault
    void answerLimit(const std::string &command, uint64_t lines, uint64_t bytes, bool rolling);

    void logWrite(LogType type, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void logOpen();
    void logClose();

    // The program's header lines for posting, made at application start.
    static bool start();
    static void stop();

    // The program header list (nntp_upload.cpp): at most one line per header
    // name (compared without case), sorted by name. Every posted article gets
    // each line exactly once, in place of the article's own line of that name.
    struct Header {
        std::string line; // name, colon, value
        bool sent;
    };
    static bool hdrStart();
    static void hdrStop();
    static void hdrClear();
    // False when a line of that name is there already, or the line has no name.
    static bool hdrAdd(const char *line);
    static void hdrListClear();
    // Whether a header line of an article goes out (a line of the list's is
    // marked sent); continuation lines follow the line they continue.
    static bool hdrSent(const char *line);
    static std::vector<std::string> hdrLines();

    // A header download asks for its range in pieces of this many numbers,
    // this many commands in flight at once.
    static constexpr uint32_t overviewChunkNumbers = 5000;
    static constexpr size_t overviewInFlight = 4;

    // The lines of an article (or a body) after its status line, gathered whole
    // within the article size cap, one LF after each line; `name` is how error
    // lines call it.
    enum ArticleIn { ARTICLE_WHOLE, ARTICLE_REFUSED, ARTICLE_ENDLESS, ARTICLE_CUT };
    ArticleIn blockReceive(const std::string &name, std::string *text);
    // One of several sessions at once: its log entries say "[number]" after
    // the time, and each goes to the file whole as it is written.
    void numberSet(uint32_t number);

    // The transfers the queue runs over an open session, each in its own file.
    bool download(StorageTree::Node *group, PROGRESSFUNC progress, long overviewType, long action);
    bool downloadBodies(StorageTree::Node *group, PROGRESSFUNC progress, long action, const char *name);
    // With `descriptions`, LIST NEWSGROUPS follows and fills it with {name,
    // description} pairs; a server without that list leaves it empty.
    // With `counts`, each group's article count as its list line gives it.
    bool groupList(std::vector<std::string> *names, PROGRESSFUNC progress, long action,
                   std::vector<std::pair<std::string, std::string>> *descriptions = nullptr,
                   std::vector<std::pair<std::string, uint64_t>> *counts = nullptr);
    bool catchup(StorageTree::Node *group, PROGRESSFUNC progress, long action);
    bool upload(PROGRESSFUNC progress, long action);

    // "GROUP": the server's first and last article number and its estimated count.
    bool groupSelect(StorageTree::Node *group, IndexRange *range, unsigned long *count);
    // Which numbers are new, from the saved range and what "GROUP" said; adjusts
    // the saved range as a download then stores it.
    static void downloadRange(IndexRange *saved, const IndexRange *server, unsigned long count, IndexRange *out);
    // Ends the session without "QUIT": it is out of step with the server.
    void failedSet() { failed_ = true; }

    void trustSet(TRUSTFUNC trust) { trustFunc_ = std::move(trust); }
    // The certificate of the last TLS handshake, and whether the session failed
    // because it was not trusted.
    const Connections::Certificate &certificate() const { return certificate_; }
    bool untrusted() const { return untrusted_; }
    bool secured() const { return Connections::secure(connection_); }
    // What the error about an untrusted certificate tells the user to do, with
    // %s for the server's name (empty: nothing). A process sets it once.
    static void untrustedAdviceSet(const char *format);
    // The certificate as the user is shown it: problems, subject, issuer and fingerprint.
    static std::string certificateText(const Connections::Certificate &cert);
    // Keeps `fingerprint` as the trusted certificate of the server node (its settings file).
    static bool trustStore(long long serverNode, const std::string &fingerprint);

    // Cancel-Lock (RFC 8315) with SHA-256. The key of an article is the
    // HMAC-SHA256 of its Message-ID under the server's secret; the lock is the
    // SHA-256 of the key's base64 text. Both return "sha256:" and base64.
    static std::string cancelKey(std::string_view secret, std::string_view msgid);
    static std::string cancelLock(std::string_view secret, std::string_view msgid);
    // The lock of a key's base64 text: "sha256:" and base64.
    static std::string cancelLockOfKey(std::string_view keyText);
    // The server's secret; a new random one is made and kept in its settings
    // file (mode 0600) the first time. Empty when none could be kept.
    static std::string cancelSecret(long long serverNode);

    const StorageTree::Node &serverNode() const { return server_; }
    bool connected() const { return connection_ != nullptr; }
    bool failed() const { return failed_; }
    uint32_t address() const { return address_; }
    int32_t logLevel() const { return logLevel_; }

    // State the transfers share with the session.
    StorageTree::Node group; // the newsgroup being transferred
    Progress progress;
    PROGRESSFUNC progressFunc;

private:
    // A transfer of a newsgroup begins: its node, progress kind and reporter taken.
    bool groupTransferBegin(StorageTree::Node *grp, PROGRESSFUNC progressFn, long action, uint8_t kind);
    // The steps of the transfers above (nntp_download.cpp, nntp_bodies.cpp, nntp_grouplist.cpp).
    // The numbers to fetch (*out) and what the server holds (*held); `older`:
    // the window below the oldest article fetched.
    bool downloadSetup(StorageTree::Node *group, IndexRange *out, IndexRange *held, bool older);
    // The articles of the range, from the overview or one by one; *lastDealt is
    // the last number every one below which was answered.
    bool downloadFetch(const IndexRange &range, long overviewType, long action, bool killfileOn,
                       unsigned long *lastDealt);
    // The group's record after a download: its saved range, the oldest article and the count older.
    bool downloadSave(const IndexRange &range, const IndexRange &held, uint32_t lastBefore, bool older,
                      unsigned long lastDealt);
    bool downloadXOVER(const IndexRange *range, std::vector<uint32_t> *killed);
    void overAdd(std::vector<uint32_t> *killed, const char *line);
    static bool overKilled(const std::vector<uint32_t> &killed, unsigned long number);
    bool downloadLoop(IndexRange *range, unsigned long *lastNumber, const std::vector<uint32_t> *killed);
    // "HEAD" or "ARTICLE" for each number, all in one write.
    bool downloadCmd(const std::vector<uint32_t> &numbers);
    // One article received after its status line, handed to the writer;
    // `dealtBefore` is the last number dealt with before it.
    bool downloadFile(unsigned long dealtBefore);
    // Whether the status line of HEAD or ARTICLE for articleNow_ lets the
    // download go on; false after an error line.
    bool articleStatus(unsigned long status, const char *line);
    // The lines of one article after its status line, gathered whole within the
    // size caps (the header parsed into *header); `name` is how error lines call
    // it ("17", "<id@host>"). Refused: too big, read to its end and named in an
    // error line. Endless: too big and still coming, named, the session failed.
    // Cut: the stream broke or the transfer was cancelled.
    ArticleIn articleReceive(const std::string &name, std::string *text, HeaderBlock *header, long *bodyLines);
    // Saves the range up to lastDealt once what was stored below it is in, so a
    // crash loses nothing (on the writer's thread, as its commit).
    void rangeSave(unsigned long lastDealt, uint32_t counter);
    // After the writer has finished: its failure in the log, and the numbers it
    // did not store taken back. False when it failed.
    bool writerEnd(StoreWriter *writer, unsigned long *lastNumber, const char *what);
    // Files an earlier run wrote past the saved counter join the index and the counter.
    void leftoversTake();

    // The overview (nntp_overview.cpp).
    enum OverviewMode { OVERVIEW_UNKNOWN, OVERVIEW_OVER, OVERVIEW_XOVER, OVERVIEW_NONE };
    struct Overview {
        uint32_t number = 0, bytes = 0, lines = 0;
        std::string_view subject, from, date, msgid, references;
        std::vector<std::pair<std::string, std::string>> extra; // the fields after the fixed seven
    };
    // One whole line of a data block however long, dot-unstuffed; a line over
    // the cap (0: the overview's) is read to its end and dropped (*tooLong).
    // *received, when given, counts the bytes read; once it passes `budget`
    // (0: none) the read stops where it is, the line unfinished.
    bool readDataLong(std::string *line, bool *end, bool *tooLong, size_t cap = 0, uint64_t *received = nullptr,
                      uint64_t budget = 0);
    void overviewFormat();
    // "OVER first-last" (or XOVER, as the server took it).
    std::string overviewAsk(const IndexRange &range) const;
    // The piece of the range one OVER asks for, from `first`.
    static IndexRange overviewChunk(uint64_t first, uint32_t last);
    void overviewCaps(const IndexRange &range, const std::string &command);
    // 1: the overview follows; 2: none in the range; 0: the server has none
    // (HEAD is the way); -1: failed.
    int overviewCommand(const IndexRange &range);
    // The status of an OVER sent ahead: 1, 2 or -1 as above.
    int overviewAnswer(const IndexRange &range);
    bool overviewParse(const std::string &line, Overview *out);
    void overviewText(const Overview &overview, std::string *text);
    // The range's overview, its first piece asked already (`started`: 1 or 2
    // as overviewCommand said), the rest asked ahead as the answers come.
    bool overviewDownload(const IndexRange &range, int started, unsigned long *lastNumber, bool killfileOn);
    // What the lines passed over were, for the log.
    struct OverviewTally {
        unsigned long damaged = 0, killed = 0, doubled = 0, repeated = 0, outside = 0;
    };
    // One checked overview line handed to the writer: stored, passed over
    // (killed, or in the group already) or failed (nothing more is stored).
    enum OverviewKept { OVER_STORED, OVER_PASSED, OVER_FAILED };
    OverviewKept overviewStore(const Overview &o, StoreWriter *writer, bool killfileOn, unsigned long dealtBefore,
                               OverviewTally *tally);
    // The messages of the group marked for their bodies, in directory order.
    struct MarkedFile {
        std::string name, msgid;
        bool read = false;
    };
    bool groupMarked(std::vector<MarkedFile> *marked);
    // Their articles over every connection of the server (and the backups
    // after it), each stored as it comes.
    bool bodiesSpread(const std::vector<MarkedFile> &marked);
    // A whole article in place of the header-only file, its header parsed from the text.
    bool bodyStoreText(const char *path, const char *name, const std::string &text, bool read);
    // The article from the other servers by priority, when this one lacks it:
    // 1 stored, 0 store failed, -1 none had it (or there is none).
    int bodyFromBackups(const char *path, const char *name, const std::string &msgid, bool read);
    bool bodyCallback(const char *name);
    // Whether the file is a message marked for its body; its Message-ID and read state.
    static bool bodyMarked(const char *path, std::string *msgid, bool *read);
    // The server lacks the article: its answer becomes the body and the message is failed.
    void bodyMissing(const char *path, const char *name, const char *answer);
    // The whole article in place of the header-only file.
    bool bodyStore(const char *path, const char *name, const std::string &text, HeaderBlock *header, long bodyLines,
                   bool read);
    void cutBack(const char *path);
    bool groupListLoop(std::vector<std::string> *names, std::vector<std::pair<std::string, uint64_t>> *counts);
    bool descriptionsLoop(std::vector<std::pair<std::string, std::string>> *descriptions);
    // The lines of a list answer that has begun, each handed to `row` (false
    // from it ends the list as failed); true at the list's end.
    bool listRows(const char *command, const std::function<bool(char *line)> &row);
    bool uploadFile(const char *path);
    bool uploadSend(TextFile *file, const std::string &msgid);
    // A 441 that says the server holds the article already.
    static bool duplicateSaid(const char *answer);
    // "STAT <msgid>": whether the server has the article.
    bool articleHeld(const std::string &msgid);
    bool uploadSendHdr();
    // Cancel-Lock of the article, and Cancel-Key when it cancels or supersedes `target`.
    bool uploadSendLock(const std::string &msgid, const std::string &target);
    bool uploadLine(const char *line);
    void transferEnd();

    void errorLine(const char *message);
    // Counts the bytes of a piece of a data line, and a whole line; false past
    // a cap, after an error line naming the command and the server, with the
    // connection dropped.
    bool answerBytes(size_t bytes);
    bool answerLine();
    // A server that is out of step or sends what it should not: the session
    // fails and the connection is closed at once.
    void protocolFault();
    // A response (its status line and the data block after it) must come in full
    // within the server's timeout, or keep coming: each time another timeout's
    // worth of bytes at slowestRate has moved, the timeout starts again. A large
    // article on a slow but steady line gets through; a trickle, or a peer that
    // stopped reading once the socket buffers were full, ends within about the
    // timeout. response() starts one; reads, and the lines of an article being
    // posted, count their bytes in it.
    static constexpr uint64_t slowestRate = 1024; // bytes a second
    void exchangeStart();
    void exchangeCount(uint64_t bytes);
    int64_t exchangeLeft() const;
    // A failed read or send: the session is out of step, so it fails; a cancel
    // says nothing, anything else writes one error line naming what was under way.
    void networkFault(Connections::Error e, bool sending);
    // What is being received, for error lines: "article 17 of alt.test".
    std::string faultWhat() const;
    bool secure();
    bool trusted();
    bool startTls();
    // One entry into the log; `now`: written to the file at once.
    bool logLine(const char *text, bool now);
    void logRotate();
    DiskFile::Error logFileOpen(const char *path, bool styled);
    DiskFile::Error logFlush();
    void logShut();
    Connections::CANCEL networkCancel();

    CANCELFUNC cancelFunc_;
    Connections::Connection *connection_ = nullptr;
    LiveClock connectTime_;
    Lock lock_;
    int logFd_ = -1;     // NNTP.log, in append mode
    std::string logBuf_; // whole entries not yet written
    bool logOpen_ = false;
    ERRORFUNC errorFunc_;
    uint32_t address_ = 0;
    int32_t logLevel_ = 0;
    char pendingOverflow_ = 0;
    StorageTree::Node server_;
    bool failed_ = false;
    bool session_ = false;           // a connection was opened and not yet ended by disconnect
    bool masking_ = false;           // reading the answer to AUTHINFO PASS
    bool bodies_ = false;            // the download fetches whole articles
    bool killAfter_ = false;         // the killfile judges each article as it arrives
    class RuleRun *rules_ = nullptr; // the rules of the article-by-article download
    std::vector<std::pair<std::string, std::string>> ruleExtra_;
    struct RuleArticle ruleArticle(const std::string &text, HeaderBlock *header);
    void bodyJudge(const char *path, const char *name, const std::string &text, HeaderBlock *header, bool read);
    StoreWriter *writer_ = nullptr;               // of the download under way
    bool commitRange_ = false;                    // progress saves the range (not for the walk down)
    bool uploadStop_ = false;                     // the rest of the Outbox would fail the same way
    unsigned long articleNow_ = 0;                // the number of the article being received
    std::unordered_set<std::string> downloadIds_; // the Message-IDs of this download, each stored once
    unsigned long downloadRepeats_ = 0;
    // What the transfer is receiving, named in an error line when it fails.
    enum Receiving { RECEIVING_DATA, RECEIVING_ARTICLE, RECEIVING_OVERVIEW, RECEIVING_BODY };
    Receiving receiving_ = RECEIVING_DATA;
    std::string receivingId_;      // the Message-ID of a body being fetched
    bool sendingArticle_ = false;  // the lines of a post count against the response's time
    bool quitting_ = false;        // sending QUIT: a failure then is no error
    bool articleEndless_ = false;  // the article kept coming far past the cap
    int64_t exchangeMark_ = 0;     // tick count at the start, or when the last quantum of bytes was complete
    uint64_t exchangeBytes_ = 0;   // bytes moved in the response
    uint64_t exchangeNext_ = 0;    // the count at which the timeout starts again
    bool exchangeRolling_ = false; // the timeout starts again as bytes keep coming (large answers only)
    std::string answering_;        // the command whose answer is being read
    uint64_t answerLines_ = 0, answerBytes_ = 0, answerLinesMax_ = 0, answerBytesMax_ = 0;
    uint64_t logBytes_ = 0;    // the size of NNTP.log
    uint64_t logReserved_ = 0; // its size when room past its end was last reserved
    OverviewMode overMode_ = OVERVIEW_UNKNOWN;
    bool overFormatRead_ = false;
    std::vector<std::pair<std::string, bool>> overExtra_; // name, and whether the value repeats it
    bool plainLoginLogged_ = false;
    bool untrusted_ = false;
    std::vector<Connections::Endpoint> endpoints_;
    Connections::Certificate certificate_;
    TRUSTFUNC trustFunc_;
    uint32_t number_ = 0; // of one of several sessions; 0 alone
};
