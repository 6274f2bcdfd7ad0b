#include "settings/schema.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/host_name.h"
#include "base/text.h"

namespace {

constexpr long long NOMIN = Field::noMinimum, NOMAX = Field::noMaximum;
constexpr long long SECOND = 1000000LL, MINUTE = 60 * SECOND, DAY = 86400 * SECOND;

constexpr IniFile::Item item(const char *name, const char *help, Field::Type type, void *variable, uint32_t size,
                             const Text::Index *index = nullptr, long long minimum = NOMIN, long long maximum = NOMAX,
                             Field::Check check = nullptr, uint32_t required = 0) {
    return {name, nullptr, help, type, variable, size, index, minimum, maximum, check, 1, 0, required, 1, 1, false, 0};
}

// One of the seven column keys: ten instances, the first eight required.
constexpr IniFile::Item column(const char *name, const char *help, Field::Type type, void *variable, uint32_t size,
                               const Text::Index *index, long long minimum, long long maximum, uint32_t group = 0) {
    return {name,  nullptr,     help,        type,    variable,    size,
            index, minimum,     maximum,     nullptr, columnCount, sizeof(ColumnSettings),
            8,     columnCount, columnCount, false,   group};
}

constexpr IniFile::Item end() { return item(nullptr, nullptr, Field::typeUnknown, nullptr, 0); }

bool hostCheck(const void *v) { return HostName::serverCheck((const char *)v); }
bool plainCheck(const void *v) { return Text::plain((const char *)v); }
bool printableCheck(const void *v) { return Text::printable((const char *)v); }

// Empty, or 32 bytes as upper-case hex pairs joined by colons.
bool fingerprintCheck(const void *v) {
    const char *t = (const char *)v;
    if (!*t) return true;
    if (strlen(t) != 95) return false;
    for (size_t i = 0; i < 95; ++i) {
        char c = t[i];
        bool ok = i % 3 == 2 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) return false;
    }
    return true;
}

std::string homePath;
// The server section is one table bound to one record at a time.
std::mutex serverLock;

} // namespace

// ---- variables ---------------------------------------------------------------

char storagePath[81];
uint16_t storageDaysToKeep;
uint32_t storageDownloadDefault;
bool storageDownloadLimit;
bool storageFetchOnOpen;
uint32_t storageLogMaxMB;
uint32_t storageArticleMaxMB;
uint32_t storageHeaderLineMaxKB;
uint32_t storageGroupListMaxMB;
uint32_t storageDeleteAskAbove;
bool storageNewsDeleteForGood;
uint32_t storageDecodeMaxFiles;
uint32_t storageDownloadArticles;
uint32_t storageDownloadHeaders;
uint32_t storageCharsetDefault;
char storageSavePath[251];
uint32_t storageTransferLogging;

char sigFilename[251];
bool sigEnabled;
bool sigReply;

uint32_t messageCharset;
uint16_t messageLineLength;
char messageProgramURL[201];
char messageServerPassword[43];

bool killfileApplyToDownload;
int64_t killfileRemoveTime;

SettingsFrame windowFrame;
int16_t windowSplitterH;
int16_t windowSplitterV;
uint32_t windowInputFocus;
char textFontFamily[64];
char textFontStyle[64];
uint16_t textFontSize;
bool windowToolbar;
char windowSelectedPath[301];
char windowSelectedMessage[101];
bool colorDesktop;
SettingsFrame editFrame;
float progressLeft;
float progressTop;
uint32_t progressTab;
bool transferWinStart;
int64_t transferWinDelay;

bool viewAllowHTML;
bool viewMsgHeaders;
bool viewRead;
bool viewThreaded;
bool viewExpanded;
bool viewThreadSubject;

ColumnSettings columnSettings[columnCount];
Field::Rgb colorSettings[colorCount];

// ---- name tables ------------------------------------------------------------

// The first name of a value is the one written.
const Text::Index storageDownloadNames[] = {
    {0, "[Unknown]"}, {1, "NoDownload"}, {2, "HeadersOnly"}, {3, "HeadersAndBodies"}, {0, nullptr}};
const Text::Index storageLoggingNames[] = {{0, "Off"},
                                           {0, "No"},
                                           {0, "None"},
                                           {1, "ActionsOnly"},
                                           {1, "Actions"},
                                           {2, "ActionsAndTransfers"},
                                           {2, "ActionsTransfers"},
                                           {2, "Transfers"},
                                           {0, nullptr}};
const Text::Index windowFocusNames[] = {{1, "Storage"}, {2, "Headers"}, {3, "Message"}, {0, nullptr}};
const Text::Index progressTabNames[] = {{0, "Progress"}, {1, "Actions"}, {2, "Errors"}, {0, nullptr}};
const Text::Index serverSecurityNames[] = {
    {SECURITY_TLS, "TLS"}, {SECURITY_STARTTLS, "STARTTLS"}, {SECURITY_NONE, "None"}, {0, nullptr}};

// ---- sections -----------------------------------------------------------------

namespace {

IniFile::Item storageItems[] = {
    item("Path", "Directory for data", Field::typeString, storagePath, sizeof storagePath, nullptr, 4, 80, nullptr, 1),
    item("DaysToKeepMessages", "Days before a message is deleted", Field::typeUint16, &storageDaysToKeep, 2, nullptr, 0,
         10000),
    item("DownloadDefault", "Default for newly created newsgroups", Field::typeUint32, &storageDownloadDefault, 4,
         storageDownloadNames, 1, 3),
    item("DownloadLimit", "Limit download amounts?", Field::typeBool, &storageDownloadLimit, 1, Text::indexNoYes),
    item("DownloadArticles", "Maximum articles downloaded at once", Field::typeUint32, &storageDownloadArticles, 4,
         nullptr, 0, 50000),
    item("DownloadHeaders", "Maximum headers downloaded at once", Field::typeUint32, &storageDownloadHeaders, 4,
         nullptr, 0, 50000),
    item("CharsetDefault", "Character set default for newsgroups", Field::typeUint32, &storageCharsetDefault, 4,
         nullptr, 0, 201),
    item("SavePath", "Where binary attachments are saved", Field::typeString, storageSavePath, sizeof storageSavePath,
         nullptr, 4, 250),
    item("TransferLogging", "Save transfers to NNTP.log?", Field::typeUint32, &storageTransferLogging, 4,
         storageLoggingNames, 0, 2),
    item("FetchBodyOnOpen", "Fetch the body of a header-only message when it is opened?", Field::typeBool,
         &storageFetchOnOpen, 1, Text::indexNoYes),
    item("TransferLogMaxMB", "NNTP.log is started afresh past this size (MB)", Field::typeUint32, &storageLogMaxMB, 4,
         nullptr, 1, 4096),
    item("ArticleMaxMB", "Larger articles are not downloaded (MB)", Field::typeUint32, &storageArticleMaxMB, 4, nullptr,
         1, 4096),
    item("HeaderLineMaxKB", "An article with a longer header line is not downloaded (KB)", Field::typeUint32,
         &storageHeaderLineMaxKB, 4, nullptr, 1, 65536),
    item("GroupListMaxMB", "A server's newsgroup list or descriptions past this size are refused (MB)",
         Field::typeUint32, &storageGroupListMaxMB, 4, nullptr, 1, 4096),
    item("DeleteForGoodAskAbove", "Ask whether to delete for good when deleting more messages than", Field::typeUint32,
         &storageDeleteAskAbove, 4, nullptr, 0, 10000000),
    item("NewsDeleteForGood", "Delete newsgroup messages for good instead of moving them to the Trash?",
         Field::typeBool, &storageNewsDeleteForGood, 1, Text::indexNoYes),
    item("DecodeMaxFiles", "Most files the decoding of one article writes", Field::typeUint32, &storageDecodeMaxFiles,
         4, nullptr, 1, 1000000),
    end(),
};
constexpr unsigned storageCharsetItem = 6;

IniFile::Item signatureItems[] = {
    item("Filename", "Filename for signature file", Field::typeString, sigFilename, sizeof sigFilename, nullptr, 0,
         250),
    item("Enabled", "Add signature automatically?", Field::typeBool, &sigEnabled, 1, Text::indexNoYes),
    item("Reply", "Add to replies and forwards?", Field::typeBool, &sigReply, 1, Text::indexNoYes),
    end(),
};

IniFile::Item messageItems[] = {
    item("Charset", "Character set (default is ISO-8859-1)", Field::typeUint32, &messageCharset, 4, nullptr, 0, 201),
    item("LineLength", "Word-wrap line length", Field::typeUint16, &messageLineLength, 2, nullptr, 50, 80),
    item("ProgramURL", "Web address for the X-Program-URL header", Field::typeString, messageProgramURL,
         sizeof messageProgramURL, nullptr, 0, 200, plainCheck),
    item("ServerPassword", "Login password a new server account starts with", Field::typeString, messageServerPassword,
         sizeof messageServerPassword, nullptr, 0, 42),
    end(),
};
constexpr unsigned messageCharsetItem = 0;

IniFile::Item killfileItems[] = {
    item("ApplyToDownload", "Apply killfile during download?", Field::typeBool, &killfileApplyToDownload, 1,
         Text::indexNoYes),
    item("RemoveTime", "Time in the killfile before removal", Field::typeUsecs, &killfileRemoveTime, 8, nullptr, 0,
         3650 * DAY),
    end(),
};

IniFile::Item windowPosItems[] = {
    item("Left", "Window left side", Field::typeFloat, &windowFrame.left, 4),
    item("Top", "Window top side", Field::typeFloat, &windowFrame.top, 4),
    item("Right", "Window right side", Field::typeFloat, &windowFrame.right, 4),
    item("Bottom", "Window bottom side", Field::typeFloat, &windowFrame.bottom, 4),
    item("SplitterHorizontal", "Horizontal splitter location", Field::typeInt16, &windowSplitterH, 2),
    item("SplitterVertical", "Vertical splitter location", Field::typeInt16, &windowSplitterV, 2),
    item("InputFocus", "View that has input focus", Field::typeUint32, &windowInputFocus, 4, windowFocusNames, 1, 3),
    item("TextFontFamily", "Font name for message views", Field::typeString, textFontFamily, sizeof textFontFamily,
         nullptr, 0, 63),
    item("TextFontStyle", "Font style for message views", Field::typeString, textFontStyle, sizeof textFontStyle,
         nullptr, 0, 63),
    item("TextFontSize", "Font size for message views", Field::typeUint16, &textFontSize, 2, nullptr, 9, 20),
    item("Toolbar", "Show the toolbar?", Field::typeBool, &windowToolbar, 1, Text::indexNoYes),
    item("SelectedFolder", "Folder or newsgroup selected at shutdown", Field::typeString, windowSelectedPath,
         sizeof windowSelectedPath, nullptr, 0, sizeof windowSelectedPath - 1),
    item("SelectedMessage", "Message file selected at shutdown", Field::typeString, windowSelectedMessage,
         sizeof windowSelectedMessage, nullptr, 0, sizeof windowSelectedMessage - 1),
    end(),
};

IniFile::Item editPosItems[] = {
    item("Left", "Edit window left side", Field::typeFloat, &editFrame.left, 4),
    item("Top", "Edit window top side", Field::typeFloat, &editFrame.top, 4),
    item("Right", "Edit window right side", Field::typeFloat, &editFrame.right, 4),
    item("Bottom", "Edit window bottom side", Field::typeFloat, &editFrame.bottom, 4),
    end(),
};

IniFile::Item progressItems[] = {
    item("Left", "Window left side", Field::typeFloat, &progressLeft, 4),
    item("Top", "Window top side", Field::typeFloat, &progressTop, 4),
    item("Tab", "Window selected tab", Field::typeUint32, &progressTab, 4, progressTabNames, 0, 2),
    item("TransferStart", "Open window at transfer start or not", Field::typeBool, &transferWinStart, 1,
         Text::indexNoYes),
    item("Delay", "Time before window closes itself", Field::typeUsecs, &transferWinDelay, 8, nullptr, 0, 30 * SECOND),
    end(),
};

IniFile::Item viewItems[] = {
    item("AllowHTML", "Show message as HTML if available", Field::typeBool, &viewAllowHTML, 1, Text::indexNoYes),
    item("ShowMessageHeaders", "Show headers in message view or not", Field::typeBool, &viewMsgHeaders, 1,
         Text::indexNoYes),
    item("ShowReadMessages", "Show messages if already read", Field::typeBool, &viewRead, 1, Text::indexNoYes),
    item("Threaded", "Group messages according to thread", Field::typeBool, &viewThreaded, 1, Text::indexNoYes),
    item("ThreadExpanded", "Expand conversation threads by default", Field::typeBool, &viewExpanded, 1,
         Text::indexNoYes),
    column("ColumnLabel", "Header column label", Field::typeString, columnSettings[0].label,
           sizeof columnSettings[0].label, nullptr, 1, 40, 7),
    column("ColumnDisplay", "Display in header view", Field::typeBool, &columnSettings[0].display, 1, Text::indexNoYes,
           NOMIN, NOMAX),
    column("ColumnMessage", "Display in message view", Field::typeBool, &columnSettings[0].message, 1, Text::indexNoYes,
           NOMIN, NOMAX),
    column("ColumnPosition", "Header column position", Field::typeUint16, &columnSettings[0].position, 2, nullptr, 0,
           2000),
    column("ColumnWidth", "Header column width", Field::typeUint16, &columnSettings[0].width, 2, nullptr, 30, 600),
    column("ColumnSort", "Header column sort order", Field::typeUint16, &columnSettings[0].sort, 2, nullptr, 0, 510),
    column("ColumnSortForward", "Sort forward or reverse", Field::typeBool, &columnSettings[0].sortForward, 1,
           Text::indexNoYes, NOMIN, NOMAX),
    item("ThreadBySubject", "Join replies without known references by subject", Field::typeBool, &viewThreadSubject, 1,
         Text::indexNoYes),
    end(),
};

constexpr IniFile::Item color(const char *name, unsigned place, const char *help) {
    return item(name, help, Field::typeRGB, &colorSettings[place], sizeof(Field::Rgb));
}

// File order; the number is the colour's place in the bank.
IniFile::Item colorItems[] = {
    color("DialogBackground", 0, "Dialog box background color"),
    color("HeadersBackground", 1, "Headers background color"),
    color("HeadersHighlight", 2, "Headers highlight color"),
    color("MessageBackground", 3, "Message background color"),
    color("ProgressBar", 4, "News transfer progress bar"),
    color("StorageBackground", 6, "Storage (folder) background color"),
    color("StorageHighlight", 7, "Storage highlight color"),
    color("TransferBackground", 5, "Transfer window color"),
    color("ViewHighlight", 8, "Highlighted view color"),
    color("WindowBackground", 9, "Background view color"),
    color("UrlEmail", 10, "E-mail URL highlight"),
    color("UrlFile", 11, "File URL highlight"),
    color("UrlFTP", 12, "FTP URL highlight"),
    color("UrlHTTP", 13, "HTTP URL highlight"),
    color("UrlHTTPS", 14, "HTTPS URL highlight"),
    color("UrlNNTP", 15, "NNTP URL highlight"),
    color("UrlRTSP", 16, "RTSP URL highlight"),
    color("UrlTelnet", 17, "Telnet URL highlight"),
    item("DesktopColors", "Follow the desktop's colours (No: the colours above)?", Field::typeBool, &colorDesktop, 1,
         Text::indexNoYes),
    color("QuoteLevel1", 18, "Quoted text, first level"),
    color("QuoteLevel2", 19, "Quoted text, second level"),
    color("QuoteLevel3", 20, "Quoted text, third level and deeper"),
    end(),
};

// Variables are bound per operation (Settings::serverBind).
IniFile::Item serverItems[] = {
    item("Hostname", "Server DNS name or TCP/IP address", Field::typeString, nullptr, 71, nullptr, 1, 70, hostCheck, 1),
    item("Port", "Server port number (default is 119)", Field::typeUint16, nullptr, 2, nullptr, 1, 65535, nullptr, 1),
    item("Timeout", "Max time to wait for server reply", Field::typeUsecs, nullptr, 8, nullptr, 2 * SECOND, 30 * MINUTE,
         nullptr, 1),
    item("PostName", "Posting author's name", Field::typeString, nullptr, 61, nullptr, 1, 60, nullptr, 1),
    item("PostMail", "Posting author's e-mail address", Field::typeString, nullptr, 81, nullptr, 3, 80, nullptr, 1),
    item("PostOrg", "Posting author's organization", Field::typeString, nullptr, 61, nullptr, 0, 60, printableCheck),
    item("Login", "Server requires user login?", Field::typeBool, nullptr, 1, Text::indexNoYes, NOMIN, NOMAX, nullptr,
         1),
    item("Username", "Server login name", Field::typeString, nullptr, 61, nullptr, 0, 60),
    item("Password", "Server login password", Field::typeString, nullptr, 43, nullptr, 0, 42),
    item("Security", "Connection security: TLS, STARTTLS or None", Field::typeUint32, nullptr, 4, serverSecurityNames,
         0, 2),
    item("TrustedCertificate", "SHA-256 fingerprint of the server certificate the user trusts", Field::typeString,
         nullptr, 96, nullptr, 0, 95, fingerprintCheck),
    end(),
};
constexpr unsigned serverMailItem = 4;

const ColumnSettings columnDefaults[columnCount] = {
    {"Subject", true, true, 10, 126, 0, true},
    {"Author", true, true, 136, 86, 0, true},
    {"E-Mail Address", false, false, 0, 58, 0, true},
    {"Newsgroups", false, true, 0, 160, 0, true},
    {"To", false, false, 0, 58, 0, true},
    {"Date/Time", true, false, 222, 116, 1, true},
    {"Filename", false, false, 0, 100, 0, true},
    {"Size", false, false, 0, 66, 0, true},
    {"Lines", true, false, 338, 35, 0, true},
    {"Charset", false, false, 0, 66, 0, true},
};

const Field::Rgb colorDefaults[colorCount] = {
    {186, 201, 209, 255}, {254, 248, 224, 255}, {183, 200, 184, 255}, {254, 248, 224, 255}, {255, 201, 209, 255},
    {186, 201, 209, 255}, {254, 248, 224, 255}, {183, 200, 184, 255}, {0, 0, 229, 255},     {183, 200, 184, 255},
    {0, 203, 0, 255},     {72, 13, 107, 255},   {183, 0, 235, 255},   {0, 0, 203, 255},     {203, 0, 0, 255},
    {139, 122, 113, 255}, {255, 102, 20, 255},  {160, 80, 0, 255},    {30, 110, 40, 255},   {150, 60, 20, 255},
    {40, 80, 160, 255},
};

std::string homeFind() {
    const char *h = getenv("HOME");
    if (h && *h) return h;
    if (struct passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string homeJoin(const char *leaf) { return Text::pathJoin(homePath, leaf); }

// The variables hold their defaults before anything reads them.
const bool defaultsSet = (Settings::programDefaults(), true);

} // namespace

IniFile::Section storageSect = {"Storage", "News message settings", storageItems, true, false};
IniFile::Section signatureSect = {"Signature", "Signature file settings", signatureItems, true, false};
IniFile::Section messageSect = {"Message", "Message creation settings", messageItems, true, false};
IniFile::Section killfileSect = {"Killfile", "Killfile settings", killfileItems, true, false};
IniFile::Section windowPosSect = {"WindowPosition", "Main window location onscreen", windowPosItems, true, false};
IniFile::Section editPosSect = {"EditWindow", "Edit window location onscreen", editPosItems, true, false};
IniFile::Section progressWindowSect = {"ProgressWindow", "Progress window data", progressItems, true, false};
// Earlier versions wrote View keys this one no longer has: a user's file keeps them.
IniFile::Section viewSect = {"View", "Header and message view settings", viewItems, true, false, true};
IniFile::Section windowColorSect = {"Colors", "Main screen window colors", colorItems, true, false};
IniFile::Section serverSect = {"Server", "USENET server settings", serverItems, true, true};

IniFile::Section *programSections[] = {&storageSect,     &signatureSect, &messageSect,        &killfileSect,
                                       &windowPosSect,   &editPosSect,   &progressWindowSect, &viewSect,
                                       &windowColorSect, nullptr};
IniFile::Section *serverSections[] = {&serverSect, nullptr};

// ---- Settings -------------------------------------------------------------------

void Settings::programDefaults(const char *home) {
    (void)defaultsSet;
    homePath = home && *home ? std::string(home) : homeFind();
    Text::copy(storagePath, homeJoin("VellomarkData"), sizeof storagePath);
    storageDaysToKeep = 10;
    storageDownloadDefault = 2;
    storageDownloadLimit = true;
    storageDownloadArticles = 200;
    storageDownloadHeaders = 2000;
    storageFetchOnOpen = true;
    storageLogMaxMB = 16;
    storageArticleMaxMB = 64;
    storageHeaderLineMaxKB = 1024;
    storageGroupListMaxMB = 256;
    storageDeleteAskAbove = 1000;
    storageNewsDeleteForGood = false;
    storageDecodeMaxFiles = 1000;
    storageCharsetDefault = 0;
    Text::copy(storageSavePath, homePath, sizeof storageSavePath);
    storageTransferLogging = 0;

    Text::copy(sigFilename, homeJoin("sig.txt"), sizeof sigFilename);
    sigEnabled = false;
    sigReply = false;

    messageCharset = 0;
    messageLineLength = 72;
    messageProgramURL[0] = 0;
    Text::copy(messageServerPassword, "sesamoid", sizeof messageServerPassword);

    killfileApplyToDownload = false;
    killfileRemoveTime = 180 * DAY;

    windowFrame = {0, 0, -1, -1};
    windowSplitterH = 0;
    windowSplitterV = 0;
    windowInputFocus = 3;
    textFontFamily[0] = 0;
    textFontStyle[0] = 0;
    textFontSize = 10;
    windowToolbar = true;
    windowSelectedPath[0] = 0;
    windowSelectedMessage[0] = 0;
    colorDesktop = true;
    editFrame = {0, 0, -1, -1};
    progressLeft = -1;
    progressTop = -1;
    progressTab = 0;
    // The transfer window opens when asked for or when a transfer fails.
    transferWinStart = false;
    transferWinDelay = 2 * SECOND;

    viewAllowHTML = true;
    viewMsgHeaders = false;
    viewRead = false;
    viewThreaded = true;
    viewExpanded = true;
    viewThreadSubject = false;

    memcpy(columnSettings, columnDefaults, sizeof columnSettings);
    memcpy(colorSettings, colorDefaults, sizeof colorSettings);
}

const char *Settings::home() { return homePath.c_str(); }

void Settings::charsetBind(const Text::Index *names, Field::Check check) {
    storageItems[storageCharsetItem].index = names;
    storageItems[storageCharsetItem].check = check;
    messageItems[messageCharsetItem].index = names;
    messageItems[messageCharsetItem].check = check;
}

void Settings::emailCheckBind(Field::Check check) { serverItems[serverMailItem].check = check; }

void Settings::serverBind(ServerSettings *s) {
    void *vars[] = {
        s ? s->host : nullptr,     s ? &s->port : nullptr,     s ? &s->timeout : nullptr, s ? s->postName : nullptr,
        s ? s->postMail : nullptr, s ? s->postOrg : nullptr,   s ? &s->login : nullptr,   s ? s->username : nullptr,
        s ? s->password : nullptr, s ? &s->security : nullptr, s ? s->trusted : nullptr,
    };
    for (unsigned i = 0; i < sizeof vars / sizeof vars[0]; ++i) serverItems[i].variable = vars[i];
}

void Settings::serverDefault(ServerSettings *s) {
    if (!s) return;
    memset(s, 0, sizeof *s);
    Text::copy(s->host, serverPlaceholderHost, sizeof s->host);
    s->security = SECURITY_TLS;
    s->port = portTLS;
    s->timeout = 2 * MINUTE;
    Text::copy(s->postName, "Your Name Here", sizeof s->postName);
    Text::copy(s->postMail, serverPlaceholderMail, sizeof s->postMail);
    Text::copy(s->postOrg, "Your Organization Here", sizeof s->postOrg);
    s->login = false;
    Text::copy(s->username, "username", sizeof s->username);
    Text::copy(s->password, messageServerPassword, sizeof s->password);
}

DiskFile::Error Settings::serverRead(ServerSettings *s, const char *name) {
    // Without a name the engine would open the program's own file.
    if (!s || !name || !*name) return DiskFile::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    s->port = portPlain;
    s->timeout = 120 * SECOND;
    s->security = SECURITY_NONE;
    s->trusted[0] = 0;
    serverBind(s);
    IniFile ini;
    DiskFile::Error r = ini.read(serverSections, name);
    serverBind(nullptr);
    if (r == DiskFile::OK && s->login && (!s->username[0] || !s->password[0])) s->login = false;
    return r;
}

DiskFile::Error Settings::serverWrite(ServerSettings *s, const char *name) {
    if (!s || !name || !*name) return DiskFile::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    serverBind(s);
    IniFile ini;
    DiskFile::Error r = ini.write(serverSections, name);
    serverBind(nullptr);
    return r;
}

DiskFile::Error Settings::serverWriteDefault(ServerSettings *s, const char *name) {
    if (!s || !name || !*name) return DiskFile::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    serverBind(s);
    IniFile ini;
    DiskFile::Error r = ini.writeDefault(serverSections, name);
    serverBind(nullptr);
    return r;
}
