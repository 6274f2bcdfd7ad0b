#include "settings/schema.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/hostname.h"
#include "base/str.h"

namespace {

constexpr long long NOMIN = FIELD::noMinimum, NOMAX = FIELD::noMaximum;
constexpr long long SECOND = 1000000LL, MINUTE = 60 * SECOND, DAY = 86400 * SECOND;

constexpr INITFILE::ITEM item(const char *name, const char *help, FIELD::TYPE type, void *variable, uint32_t size,
                              const STR::INDEX *index = nullptr, long long minimum = NOMIN,
                              long long maximum = NOMAX, FIELD::CHECK check = nullptr, uint32_t required = 0) {
    return {name, nullptr, help, type, variable, size, index, minimum, maximum, check, 1, 0, required, 1, 1, false,
            0};
}

// One of the seven column keys: ten instances, the first eight required.
constexpr INITFILE::ITEM column(const char *name, const char *help, FIELD::TYPE type, void *variable,
                                uint32_t size, const STR::INDEX *index, long long minimum, long long maximum,
                                uint32_t group = 0) {
    return {name,   nullptr, help, type, variable, size, index, minimum, maximum, nullptr, columnCount,
            sizeof(COLUMNSETTINGS), 8, columnCount, columnCount, false, group};
}

constexpr INITFILE::ITEM end() { return item(nullptr, nullptr, FIELD::typeUnknown, nullptr, 0); }

bool hostCheck(const void *v) { return HOSTNAME::check((const char *)v); }
bool plainCheck(const void *v) { return STR::plain((const char *)v); }

std::string homePath;
// The server section is one table bound to one record at a time.
std::mutex serverLock;

} // namespace

// ---- variables ---------------------------------------------------------------

char storagePath[81];
uint16_t storageDaysToKeep;
uint32_t storageDownloadDefault;
bool storageDownloadLimit;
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

bool killfileApplyToDownload;
int64_t killfileRemoveTime;

SETTINGSFRAME windowFrame;
int16_t windowSplitterH;
int16_t windowSplitterV;
uint32_t windowInputFocus;
char textFontFamily[64];
char textFontStyle[64];
uint16_t textFontSize;
SETTINGSFRAME editFrame;
float progressLeft;
float progressTop;
uint32_t progressTab;
bool transferWinStart;
int64_t transferWinDelay;

bool viewAllowHTML;
bool viewLoadNetPositive;
bool viewMsgHeaders;
bool viewRead;
bool viewThreaded;
bool viewExpanded;

COLUMNSETTINGS columnSettings[columnCount];
FIELD::RGB colorSettings[colorCount];

// ---- name tables ------------------------------------------------------------

// The first name of a value is the one written.
const STR::INDEX storageDownloadNames[] = {
    {0, "[Unknown]"}, {1, "NoDownload"}, {2, "HeadersOnly"}, {3, "HeadersAndBodies"}, {0, nullptr}};
const STR::INDEX storageLoggingNames[] = {
    {0, "Off"},     {0, "No"},  {0, "None"}, {1, "ActionsOnly"}, {1, "Actions"}, {2, "ActionsAndTransfers"},
    {2, "ActionsTransfers"}, {2, "Transfers"}, {0, nullptr}};
const STR::INDEX windowFocusNames[] = {{1, "Storage"}, {2, "Headers"}, {3, "Message"}, {0, nullptr}};
const STR::INDEX progressTabNames[] = {{0, "Progress"}, {1, "Actions"}, {2, "Errors"}, {0, nullptr}};

// ---- sections -----------------------------------------------------------------

namespace {

INITFILE::ITEM storageItems[] = {
    item("Path", "Directory for data", FIELD::typeString, storagePath, sizeof storagePath, nullptr, 4, 80,
         nullptr, 1),
    item("DaysToKeepMessages", "Days before a message is deleted", FIELD::typeUint16, &storageDaysToKeep, 2,
         nullptr, 0, 10000),
    item("DownloadDefault", "Default for newly created newsgroups", FIELD::typeUint32, &storageDownloadDefault, 4,
         storageDownloadNames, 1, 3),
    item("DownloadLimit", "Limit download amounts?", FIELD::typeBool, &storageDownloadLimit, 1, STR::indexNoYes),
    item("DownloadArticles", "Maximum articles downloaded at once", FIELD::typeUint32, &storageDownloadArticles,
         4, nullptr, 0, 50000),
    item("DownloadHeaders", "Maximum headers downloaded at once", FIELD::typeUint32, &storageDownloadHeaders, 4,
         nullptr, 0, 50000),
    item("CharsetDefault", "Character set default for newsgroups", FIELD::typeUint32, &storageCharsetDefault, 4,
         nullptr, 0, 201),
    item("SavePath", "Where binary attachments are saved", FIELD::typeString, storageSavePath,
         sizeof storageSavePath, nullptr, 4, 250),
    item("TransferLogging", "Save transfers to NNTP.log?", FIELD::typeUint32, &storageTransferLogging, 4,
         storageLoggingNames, 0, 2),
    end(),
};
constexpr unsigned storageCharsetItem = 6;

INITFILE::ITEM signatureItems[] = {
    item("Filename", "Filename for signature file", FIELD::typeString, sigFilename, sizeof sigFilename, nullptr,
         0, 250),
    item("Enabled", "Add signature automatically?", FIELD::typeBool, &sigEnabled, 1, STR::indexNoYes),
    item("Reply", "Add to replies and forwards?", FIELD::typeBool, &sigReply, 1, STR::indexNoYes),
    end(),
};

INITFILE::ITEM messageItems[] = {
    item("Charset", "Character set (default is ISO-8859-1)", FIELD::typeUint32, &messageCharset, 4, nullptr, 0,
         201),
    item("LineLength", "Word-wrap line length", FIELD::typeUint16, &messageLineLength, 2, nullptr, 50, 80),
    item("ProgramURL", "Web address for the X-Program-URL header", FIELD::typeString, messageProgramURL,
         sizeof messageProgramURL, nullptr, 0, 200, plainCheck),
    end(),
};
constexpr unsigned messageCharsetItem = 0;

INITFILE::ITEM killfileItems[] = {
    item("ApplyToDownload", "Apply killfile during download?", FIELD::typeBool, &killfileApplyToDownload, 1,
         STR::indexNoYes),
    item("RemoveTime", "Time in the killfile before removal", FIELD::typeUsecs, &killfileRemoveTime, 8, nullptr,
         0, 3650 * DAY),
    end(),
};

INITFILE::ITEM windowPosItems[] = {
    item("Left", "Window left side", FIELD::typeFloat, &windowFrame.left, 4),
    item("Top", "Window top side", FIELD::typeFloat, &windowFrame.top, 4),
    item("Right", "Window right side", FIELD::typeFloat, &windowFrame.right, 4),
    item("Bottom", "Window bottom side", FIELD::typeFloat, &windowFrame.bottom, 4),
    item("SplitterHorizontal", "Horizontal splitter location", FIELD::typeInt16, &windowSplitterH, 2),
    item("SplitterVertical", "Vertical splitter location", FIELD::typeInt16, &windowSplitterV, 2),
    item("InputFocus", "View that has input focus", FIELD::typeUint32, &windowInputFocus, 4, windowFocusNames, 1,
         3),
    item("TextFontFamily", "Font name for message views", FIELD::typeString, textFontFamily,
         sizeof textFontFamily, nullptr, 0, 63),
    item("TextFontStyle", "Font style for message views", FIELD::typeString, textFontStyle, sizeof textFontStyle,
         nullptr, 0, 63),
    item("TextFontSize", "Font size for message views", FIELD::typeUint16, &textFontSize, 2, nullptr, 9, 20),
    end(),
};

INITFILE::ITEM editPosItems[] = {
    item("Left", "Edit window left side", FIELD::typeFloat, &editFrame.left, 4),
    item("Top", "Edit window top side", FIELD::typeFloat, &editFrame.top, 4),
    item("Right", "Edit window right side", FIELD::typeFloat, &editFrame.right, 4),
    item("Bottom", "Edit window bottom side", FIELD::typeFloat, &editFrame.bottom, 4),
    end(),
};

INITFILE::ITEM progressItems[] = {
    item("Left", "Window left side", FIELD::typeFloat, &progressLeft, 4),
    item("Top", "Window top side", FIELD::typeFloat, &progressTop, 4),
    item("Tab", "Window selected tab", FIELD::typeUint32, &progressTab, 4, progressTabNames, 0, 2),
    item("TransferStart", "Open window at transfer start or not", FIELD::typeBool, &transferWinStart, 1,
         STR::indexNoYes),
    item("Delay", "Time before window closes itself", FIELD::typeUsecs, &transferWinDelay, 8, nullptr, 0,
         30 * SECOND),
    end(),
};

INITFILE::ITEM viewItems[] = {
    item("AllowHTML", "Show message as HTML if available", FIELD::typeBool, &viewAllowHTML, 1, STR::indexNoYes),
    item("LoadNetPositive", "Load NetPositive replicant or not", FIELD::typeBool, &viewLoadNetPositive, 1,
         STR::indexNoYes),
    item("ShowMessageHeaders", "Show headers in message view or not", FIELD::typeBool, &viewMsgHeaders, 1,
         STR::indexNoYes),
    item("ShowReadMessages", "Show messages if already read", FIELD::typeBool, &viewRead, 1, STR::indexNoYes),
    item("Threaded", "Group messages according to thread", FIELD::typeBool, &viewThreaded, 1, STR::indexNoYes),
    item("ThreadExpanded", "Expand conversation threads by default", FIELD::typeBool, &viewExpanded, 1,
         STR::indexNoYes),
    column("ColumnLabel", "Header column label", FIELD::typeString, columnSettings[0].label,
           sizeof columnSettings[0].label, nullptr, 1, 40, 7),
    column("ColumnDisplay", "Display in header view", FIELD::typeBool, &columnSettings[0].display, 1,
           STR::indexNoYes, NOMIN, NOMAX),
    column("ColumnMessage", "Display in message view", FIELD::typeBool, &columnSettings[0].message, 1,
           STR::indexNoYes, NOMIN, NOMAX),
    column("ColumnPosition", "Header column position", FIELD::typeUint16, &columnSettings[0].position, 2, nullptr,
           0, 2000),
    column("ColumnWidth", "Header column width", FIELD::typeUint16, &columnSettings[0].width, 2, nullptr, 30, 600),
    column("ColumnSort", "Header column sort order", FIELD::typeUint16, &columnSettings[0].sort, 2, nullptr, 0,
           510),
    column("ColumnSortForward", "Sort forward or reverse", FIELD::typeBool, &columnSettings[0].sortForward, 1,
           STR::indexNoYes, NOMIN, NOMAX),
    end(),
};

constexpr INITFILE::ITEM color(const char *name, unsigned place, const char *help) {
    return item(name, help, FIELD::typeRGB, &colorSettings[place], sizeof(FIELD::RGB));
}

// File order; the number is the colour's place in the bank.
INITFILE::ITEM colorItems[] = {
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
    end(),
};

// Variables are bound per operation (SETTINGS::serverBind).
INITFILE::ITEM serverItems[] = {
    item("Hostname", "Server DNS name or TCP/IP address", FIELD::typeString, nullptr, 71, nullptr, 1, 70, hostCheck,
         1),
    item("Port", "Server port number (default is 119)", FIELD::typeUint16, nullptr, 2, nullptr, 1, 65535, nullptr,
         1),
    item("Timeout", "Max time to wait for server reply", FIELD::typeUsecs, nullptr, 8, nullptr, 2 * SECOND,
         30 * MINUTE, nullptr, 1),
    item("PostName", "Posting author's name", FIELD::typeString, nullptr, 61, nullptr, 1, 60, nullptr, 1),
    item("PostMail", "Posting author's e-mail address", FIELD::typeString, nullptr, 81, nullptr, 3, 80, nullptr,
         1),
    item("PostOrg", "Posting author's organization", FIELD::typeString, nullptr, 61, nullptr, 0, 60, plainCheck),
    item("Login", "Server requires user login?", FIELD::typeBool, nullptr, 1, STR::indexNoYes, NOMIN, NOMAX,
         nullptr, 1),
    item("Username", "Server login name", FIELD::typeString, nullptr, 61, nullptr, 0, 60),
    item("Password", "Server login password", FIELD::typeString, nullptr, 43, nullptr, 0, 42),
    end(),
};
constexpr unsigned serverMailItem = 4;

const COLUMNSETTINGS columnDefaults[columnCount] = {
    {"Subject", true, true, 10, 126, 0, true},      {"Author", true, true, 136, 86, 0, true},
    {"E-Mail Address", false, false, 0, 58, 0, true}, {"Newsgroups", false, true, 0, 160, 0, true},
    {"To", false, false, 0, 58, 0, true},          {"Date/Time", true, false, 222, 116, 1, true},
    {"Filename", false, false, 0, 100, 0, true},   {"Size", false, false, 0, 66, 0, true},
    {"Lines", true, false, 338, 35, 0, true},      {"Charset", false, false, 0, 66, 0, true},
};

const FIELD::RGB colorDefaults[colorCount] = {
    {186, 201, 209, 255}, {254, 248, 224, 255}, {183, 200, 184, 255}, {254, 248, 224, 255}, {255, 201, 209, 255},
    {186, 201, 209, 255}, {254, 248, 224, 255}, {183, 200, 184, 255}, {0, 0, 229, 255},     {183, 200, 184, 255},
    {0, 203, 0, 255},     {72, 13, 107, 255},   {183, 0, 235, 255},   {0, 0, 203, 255},     {203, 0, 0, 255},
    {139, 122, 113, 255}, {255, 102, 20, 255},  {160, 80, 0, 255},
};

std::string homeFind() {
    const char *h = getenv("HOME");
    if (h && *h) return h;
    if (struct passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string homeJoin(const char *leaf) { return STR::pathJoin(homePath, leaf); }

// The variables hold their defaults before anything reads them.
const bool defaultsSet = (SETTINGS::programDefaults(), true);

} // namespace

INITFILE::SECT storageSect = {"Storage", "News message settings", storageItems, true, false};
INITFILE::SECT signatureSect = {"Signature", "Signature file settings", signatureItems, true, false};
INITFILE::SECT messageSect = {"Message", "Message creation settings", messageItems, true, false};
INITFILE::SECT killfileSect = {"Killfile", "Killfile settings", killfileItems, true, false};
INITFILE::SECT windowPosSect = {"WindowPosition", "Main window location onscreen", windowPosItems, true, false};
INITFILE::SECT editPosSect = {"EditWindow", "Edit window location onscreen", editPosItems, true, false};
INITFILE::SECT progressWindowSect = {"ProgressWindow", "Progress window data", progressItems, true, false};
INITFILE::SECT viewSect = {"View", "Header and message view settings", viewItems, true, false};
INITFILE::SECT windowColorSect = {"Colors", "Main screen window colors", colorItems, true, false};
INITFILE::SECT serverSect = {"Server", "USENET server settings", serverItems, true, true};

INITFILE::SECT *programSections[] = {&storageSect,   &signatureSect,      &messageSect, &killfileSect,
                                     &windowPosSect, &editPosSect,        &progressWindowSect,
                                     &viewSect,      &windowColorSect,    nullptr};
INITFILE::SECT *serverSections[] = {&serverSect, nullptr};

// ---- SETTINGS -------------------------------------------------------------------

void SETTINGS::programDefaults(const char *home) {
    (void)defaultsSet;
    homePath = home && *home ? std::string(home) : homeFind();
    STR::copy(storagePath, homeJoin("VellomarkData"), sizeof storagePath);
    storageDaysToKeep = 10;
    storageDownloadDefault = 2;
    storageDownloadLimit = true;
    storageDownloadArticles = 200;
    storageDownloadHeaders = 200;
    storageCharsetDefault = 0;
    STR::copy(storageSavePath, homePath, sizeof storageSavePath);
    storageTransferLogging = 0;

    STR::copy(sigFilename, homeJoin("sig.txt"), sizeof sigFilename);
    sigEnabled = false;
    sigReply = false;

    messageCharset = 0;
    messageLineLength = 72;
    messageProgramURL[0] = 0;

    killfileApplyToDownload = false;
    killfileRemoveTime = 180 * DAY;

    windowFrame = {0, 0, -1, -1};
    windowSplitterH = 0;
    windowSplitterV = 0;
    windowInputFocus = 3;
    textFontFamily[0] = 0;
    textFontStyle[0] = 0;
    textFontSize = 10;
    editFrame = {0, 0, -1, -1};
    progressLeft = -1;
    progressTop = -1;
    progressTab = 0;
    transferWinStart = true;
    transferWinDelay = 2 * SECOND;

    viewAllowHTML = true;
    viewLoadNetPositive = true;
    viewMsgHeaders = false;
    viewRead = false;
    viewThreaded = true;
    viewExpanded = true;

    memcpy(columnSettings, columnDefaults, sizeof columnSettings);
    memcpy(colorSettings, colorDefaults, sizeof colorSettings);
}

const char *SETTINGS::home() { return homePath.c_str(); }

void SETTINGS::charsetBind(const STR::INDEX *names, FIELD::CHECK check) {
    storageItems[storageCharsetItem].index = names;
    storageItems[storageCharsetItem].check = check;
    messageItems[messageCharsetItem].index = names;
    messageItems[messageCharsetItem].check = check;
}

void SETTINGS::emailCheckBind(FIELD::CHECK check) { serverItems[serverMailItem].check = check; }

void SETTINGS::serverBind(SERVERSETTINGS *s) {
    void *vars[] = {
        s ? s->host : nullptr,     s ? &s->port : nullptr,    s ? &s->timeout : nullptr,
        s ? s->postName : nullptr, s ? s->postMail : nullptr, s ? s->postOrg : nullptr,
        s ? &s->login : nullptr,   s ? s->username : nullptr, s ? s->password : nullptr,
    };
    for (unsigned i = 0; i < sizeof vars / sizeof vars[0]; ++i) serverItems[i].variable = vars[i];
}

void SETTINGS::serverDefault(SERVERSETTINGS *s) {
    if (!s) return;
    memset(s, 0, sizeof *s);
    STR::copy(s->host, serverPlaceholderHost, sizeof s->host);
    s->port = 119;
    s->timeout = 2 * MINUTE;
    STR::copy(s->postName, "Your Name Here", sizeof s->postName);
    STR::copy(s->postMail, serverPlaceholderMail, sizeof s->postMail);
    STR::copy(s->postOrg, "Your Organization Here", sizeof s->postOrg);
    s->login = false;
    STR::copy(s->username, "username", sizeof s->username);
    STR::copy(s->password, "sesamoid", sizeof s->password);
}

DISKFILE::ERROR SETTINGS::serverRead(SERVERSETTINGS *s, const char *name) {
    // Without a name the engine would open the program's own file.
    if (!s || !name || !*name) return DISKFILE::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    s->port = 119;
    s->timeout = 120 * SECOND;
    serverBind(s);
    INITFILE ini;
    DISKFILE::ERROR r = ini.read(serverSections, name);
    serverBind(nullptr);
    if (r == DISKFILE::OK && s->login && (!s->username[0] || !s->password[0])) s->login = false;
    return r;
}

DISKFILE::ERROR SETTINGS::serverWrite(SERVERSETTINGS *s, const char *name) {
    if (!s || !name || !*name) return DISKFILE::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    serverBind(s);
    INITFILE ini;
    DISKFILE::ERROR r = ini.write(serverSections, name);
    serverBind(nullptr);
    return r;
}

DISKFILE::ERROR SETTINGS::serverWriteDefault(SERVERSETTINGS *s, const char *name) {
    if (!s || !name || !*name) return DISKFILE::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    serverBind(s);
    INITFILE ini;
    DISKFILE::ERROR r = ini.writeDefault(serverSections, name);
    serverBind(nullptr);
    return r;
}
