// Every setting of the program: the process-wide variables with their compiled-in
// defaults, and the section tables that bind them to the keys of the program
// settings file and of the per-server settings files. May use base/ and files/.
//
// Layers above read and change the variables directly. Values whose tables or
// checks belong to higher layers are attached at start-up: the character-set
// names and check (Settings::charsetBind) and the e-mail address check of the
// server section (Settings::emailCheckBind).
#pragma once
#include <cstdint>

#include "files/disk_file.h"
#include "settings/field.h"
#include "settings/ini_file.h"

// ---- Storage ("News message settings"); reached through StorageSettings -------
extern char storagePath[81];             // Path, 4 to 80, required
extern uint16_t storageDaysToKeep;       // DaysToKeepMessages, 0 to 10000
extern uint32_t storageDownloadDefault;  // DownloadDefault, 1 to 3 (storageDownloadNames)
extern bool storageDownloadLimit;        // DownloadLimit
extern bool storageFetchOnOpen;          // FetchBodyOnOpen
extern uint32_t storageLogMaxMB;         // TransferLogMaxMB
extern uint32_t storageArticleMaxMB;     // ArticleMaxMB, 1 to 4096
extern uint32_t storageHeaderLineMaxKB;  // HeaderLineMaxKB, 1 to 65536
extern uint32_t storageGroupListMaxMB;   // GroupListMaxMB, 1 to 4096
extern uint32_t storageDownloadArticles; // DownloadArticles, 0 to 50000
extern uint32_t storageDownloadHeaders;  // DownloadHeaders, 0 to 50000
extern uint32_t storageCharsetDefault;   // CharsetDefault, a character-set value
extern char storageSavePath[251];        // SavePath, 4 to 250
extern uint32_t storageTransferLogging;  // TransferLogging, 0 to 2 (storageLoggingNames)
extern uint32_t storageDeleteAskAbove;   // DeleteForGoodAskAbove, 0 to 10000000; 0 never asks
extern bool storageNewsDeleteForGood;    // NewsDeleteForGood
extern uint32_t storageDecodeMaxFiles;   // DecodeMaxFiles, 1 to 1000000

// ---- Signature ------------------------------------------------------------
extern char sigFilename[251];
extern bool sigEnabled;
extern bool sigReply;

// ---- Message (new outgoing articles) -------------------------------------
extern uint32_t messageCharset;
extern uint16_t messageLineLength;     // 50 to 80
extern char messageProgramURL[201];    // ProgramURL, 0 to 200 printable ASCII; empty: no X-Program-URL
extern char messageServerPassword[43]; // ServerPassword: what a new server's login password starts as

// ---- Killfile --------------------------------------------------------------
extern bool killfileApplyToDownload;
extern int64_t killfileRemoveTime; // microseconds, 0 to 3650 days

// ---- Window positions -------------------------------------------------------
// A frame whose right is not beyond its left (or bottom beyond top) is empty:
// the window then opens at its default place.
struct SettingsFrame {
    float left, top, right, bottom;
};
extern SettingsFrame windowFrame; // WindowPosition Left/Top/Right/Bottom
extern int16_t windowSplitterH;
extern int16_t windowSplitterV;
extern uint32_t windowInputFocus; // 1 Storage, 2 Headers, 3 Message
extern char textFontFamily[64];   // empty: the default font
extern char textFontStyle[64];
extern uint16_t textFontSize; // 9 to 20
extern bool windowToolbar;    // Toolbar: the main window's toolbar is shown
// The folder or newsgroup (its directory) and the message file (its name)
// selected when the program closed; empty when none.
extern char windowSelectedPath[301];
extern char windowSelectedMessage[101];
extern SettingsFrame editFrame; // EditWindow
extern float progressLeft;      // ProgressWindow
extern float progressTop;
extern uint32_t progressTab; // 0 Progress, 1 Actions, 2 Errors
extern bool transferWinStart;
extern int64_t transferWinDelay; // microseconds, 0 to 30 seconds

// ---- View -----------------------------------------------------------------
extern bool viewAllowHTML;
extern bool viewMsgHeaders;
extern bool viewRead;
extern bool viewThreaded;
extern bool viewExpanded;
// Replies whose references are missing or unknown join the newest earlier
// thread of the same subject.
extern bool viewThreadSubject;

// The settings part of one header column, in column order (Subject, Author,
// E-Mail Address, Newsgroups, To, Date/Time, Filename, Size, Lines, Charset).
struct ColumnSettings {
    char label[41];    // 1 to 40
    bool display;      // shown in the header list
    bool message;      // shown in the message view's header panel
    uint16_t position; // 0 to 2000 pixels
    uint16_t width;    // 30 to 600 pixels
    uint16_t sort;     // 0 to 510; 0 is not a sort key, 1 the primary
    bool sortForward;
};
constexpr unsigned columnCount = 10;
extern ColumnSettings columnSettings[columnCount];

// ---- Colors: the colour bank by place ---------------------------------------
// 0 dialog background, 1 headers background, 2 headers highlight, 3 message
// background, 4 progress bar, 5 transfer background, 6 storage background,
// 7 storage highlight, 8 view highlight, 9 window background, 10-17 the link
// colours e-mail, file, FTP, HTTP, HTTPS, NNTP, RTSP, Telnet.
constexpr unsigned colorCount = 21;
extern Field::Rgb colorSettings[colorCount];
// DesktopColors: the panes take the desktop palette's colours; No: the bank's.
extern bool colorDesktop;

// ---- Server: the values of one server's settings file ---------------------
struct ServerSettings {
    char host[71];     // Hostname, 1 to 70, required
    uint16_t port;     // Port, 1 to 65535, required
    int64_t timeout;   // Timeout, 2 seconds to 30 minutes, required
    char postName[61]; // PostName, 1 to 60, required
    char postMail[81]; // PostMail, 3 to 80, required
    char postOrg[61];  // PostOrg, 0 to 60, printable ASCII
    bool login;        // Login, required
    char username[61]; // Username, 0 to 60
    char password[43]; // Password, 0 to 42; never logged or shown
    uint32_t security; // Security, serverSecurityNames; a file without it reads as None
    char trusted[96];  // TrustedCertificate: SHA-256 fingerprint the user accepted, empty when none
};

// How a server's connection is secured.
enum ServerSecurity : uint32_t { SECURITY_NONE = 0, SECURITY_TLS = 1, SECURITY_STARTTLS = 2 };
// Port of NNTP over implicit TLS (RFC 4642) and of plain NNTP.
constexpr uint16_t portTLS = 563;
constexpr uint16_t portPlain = 119;

// ---- Section tables --------------------------------------------------------
extern IniFile::Section storageSect, signatureSect, messageSect, killfileSect, windowPosSect, editPosSect,
    progressWindowSect, viewSect, windowColorSect, serverSect;
// The nine program sections in file order, then null.
extern IniFile::Section *programSections[];
// The server section, then null.
extern IniFile::Section *serverSections[];

extern const Text::Index storageDownloadNames[];
extern const Text::Index storageLoggingNames[];
extern const Text::Index windowFocusNames[];
extern const Text::Index progressTabNames[];
extern const Text::Index serverSecurityNames[];

class Settings {
public:
    // Puts every program setting back to its compiled-in default. Defaults that
    // name the home directory use `home` (null: $HOME, else the password entry).
    static void programDefaults(const char *home = nullptr);

    // The table and check of character-set names, for CharsetDefault and
    // Message Charset. Until bound, character sets are written as numbers.
    static void charsetBind(const Text::Index *names, Field::Check check);
    // The e-mail address check for PostMail.
    static void emailCheckBind(Field::Check check);

    // Points the server section at one record (null: unbinds). Callers hold the
    // record's lock while bound, and use the section only from one thread at a
    // time; the three server operations below do both themselves.
    static void serverBind(ServerSettings *server);
    // The values of a new server: placeholder host and address in a reserved
    // domain, TLS on port 563, timeout 2 minutes, no login.
    static void serverDefault(ServerSettings *server);
    static constexpr const char *serverDefaultName = "ISP News";
    static constexpr const char *serverPlaceholderHost = "news.example.invalid";
    static constexpr const char *serverPlaceholderMail = "user@example.invalid";

    // Reads, updates or freshly writes the server file `name` + ".ini" into or
    // from the record, binding and unbinding the section around the operation. A read
    // first sets port 119, timeout 120 s, no security and no trusted certificate
    // (what a file of an older version means); after a successful read a login
    // without user name or password is turned off. A new file is mode 0600; an
    // existing one and its backup lose any group and other permissions. An
    // empty name is refused (PATH_INVALID).
    static DiskFile::Error serverRead(ServerSettings *server, const char *name);
    static DiskFile::Error serverWrite(ServerSettings *server, const char *name);
    static DiskFile::Error serverWriteDefault(ServerSettings *server, const char *name);

    // The home directory the defaults were built from.
    static const char *home();
};
