// Every setting of the program: the process-wide variables with their compiled-in
// defaults, and the section tables that bind them to the keys of the program
// settings file and of the per-server settings files. May use base/ and files/.
//
// Layers above read and change the variables directly. Values whose tables or
// checks belong to higher layers are attached at start-up: the character-set
// names and check (Settings::charsetBind) and the e-mail address check of the
// server section (Settings::emailCheckBind).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/disk_file.h"
#include "settings/field.h"
#include "settings/ini_file.h"

// ---- One row per setting ----------------------------------------------------
// Each setting is one row of the lists below: its variable (or server record
// member), key, type, default, limits, value names, check, file comment and where
// the Preferences window or the account dialog shows it. The variables, the
// section tables of the settings engine, the defaults, the server record with its
// comparison and copy, both dialogs and `vellomark-cli config` are all made from
// these rows: adding a setting is adding its row.
//
// The lists are macros because a row also declares its variable (a program
// setting) or its member of ServerSettings (a server setting). A row's place
// in its list is its key's place in a fresh file; `shown` places it in a dialog.
// A key an older file lacks keeps the default (program settings) or takes
// `older` (server settings). For example, a server's connection limit:
//   X(connections, uint32_t, .key = "Connections", .type = Field::typeUint32, .fresh = "4", .minimum = 1,
//     .maximum = 50, .help = "Connections to the server at most",
//     .shown = {SettingPlace::accountLogin, 4, "Connections:"}, .older = "4")

// A text setting's variable: N bytes with the terminator.
template <size_t N>
using SettingText = char[N];

// Where a dialog offers a setting. The Preferences window has four tabs, the
// account dialog three boxes; within one, rows go by `order`.
enum class SettingPlace : uint8_t {
    none,
    downloading,
    reading,
    composing,
    display,
    accountServer,
    accountUser,
    accountLogin
};

// What the main window redoes at once when Preferences changed the value.
enum class SettingFollow : uint8_t {
    none,
    headersReread,
    headersResort,
    threadsExpand,
    messageRedisplay,
    font,
    toolbar
};

struct SettingShown {
    SettingPlace place = SettingPlace::none;
    uint8_t order = 0;
    const char *label = nullptr;
    // A pop-up's own names for the values (null: the file's names);
    // settingCharsetMenu stands for the menu of character sets.
    const Text::Index *choices = nullptr;
    SettingFollow follow = SettingFollow::none;
    Field::Check check = nullptr; // the dialog's own check, where it takes more than the file
    bool masked = false;          // typed text is not shown
};

// A key written once per instance ("Key0001" ...): the header columns.
struct SettingInstances {
    uint32_t count = 1;
    uint32_t stride = 0;   // bytes from one instance's variable to the next
    uint32_t required = 0; // instances that must be in the file
    uint32_t group = 0;    // on the first key of a group of such keys: its key count
};

struct SettingRow {
    const char *key;
    Field::Type type;
    // The default as the file writes it ("~" starts the home directory); null:
    // zero or empty. Program settings take it at start-up, servers when created.
    const char *fresh = nullptr;
    long long minimum = Field::noMinimum; // texts: shortest length
    long long maximum = Field::noMaximum; // texts: longest length
    const Text::Index *names = nullptr;   // the first name of a value is the one written
    Field::Check check = nullptr;
    bool required = false;
    const char *help = nullptr; // the comment after the key in a fresh file
    SettingShown shown = {};
    // Servers: what a file without this key means (set before each read); null: the record's value stays.
    const char *older = nullptr;
    SettingInstances instances = {};
};

extern const Text::Index storageDownloadNames[];
extern const Text::Index storageLoggingNames[];
extern const Text::Index windowFocusNames[];
extern const Text::Index windowLanguageNames[];
extern const Text::Index progressTabNames[];
extern const Text::Index serverSecurityNames[];
// The dialogs' pop-up names where they say more than the file's.
extern const Text::Index downloadChoices[];
extern const Text::Index loggingChoices[];
extern const Text::Index securityChoices[];
extern const Text::Index languageChoices[];
extern const Text::Index settingCharsetMenu[];

// A frame whose right is not beyond its left (or bottom beyond top) is empty:
// the window then opens at its default place.
struct SettingsFrame {
    float left, top, right, bottom;
};
extern SettingsFrame windowFrame; // WindowPosition Left/Top/Right/Bottom
extern SettingsFrame editFrame;   // EditWindow

// The settings part of one header column, in column order (Subject, Author,
// E-Mail Address, Newsgroups, To, Date/Time, Filename, Size, Lines, Charset, Score).
struct ColumnSettings {
    char label[41];    // 1 to 40
    bool display;      // shown in the header list
    bool message;      // shown in the message view's header panel
    uint16_t position; // 0 to 2000 pixels
    uint16_t width;    // 30 to 600 pixels
    uint16_t sort;     // 0 to 510; 0 is not a sort key, 1 the primary
    bool sortForward;
};
constexpr unsigned columnCount = 11;
extern ColumnSettings columnSettings[columnCount];

// ---- Colors: the colour bank by place ---------------------------------------
// 0 dialog background, 1 headers background, 2 headers highlight, 3 message
// background, 4 progress bar, 5 transfer background, 6 storage background,
// 7 storage highlight, 8 view highlight, 9 window background, 10-17 the link
// colours e-mail, file, FTP, HTTP, HTTPS, NNTP, RTSP, Telnet, 18-20 quote levels.
constexpr unsigned colorCount = 21;
extern Field::Rgb colorSettings[colorCount];

// The program settings file, a list per section in file order. X rows declare
// their variable (name, C type); B rows bind a part of a variable declared above.
#define VM_STORAGE_SETTINGS(X, B)                                                                                      \
    X(storagePath, SettingText<81>, .key = "Path", .type = Field::typeString, .fresh = "~/VellomarkData",              \
      .minimum = 4, .maximum = 80, .required = true, .help = "Directory for data")                                     \
    X(storageDaysToKeep, uint16_t, .key = "DaysToKeepMessages", .type = Field::typeUint16, .fresh = "10",              \
      .minimum = 0, .maximum = 10000, .help = "Days before a message is deleted",                                      \
      .shown = {SettingPlace::downloading, 6, "Days to keep messages:"})                                               \
    X(storageDownloadDefault, uint32_t, .key = "DownloadDefault", .type = Field::typeUint32, .fresh = "HeadersOnly",   \
      .minimum = 1, .maximum = 3, .names = storageDownloadNames, .help = "Default for newly created newsgroups",       \
      .shown = {SettingPlace::downloading, 4, "New newsgroups download:", downloadChoices})                            \
    X(storageDownloadLimit, bool, .key = "DownloadLimit", .type = Field::typeBool, .fresh = "Yes",                     \
      .names = Text::indexNoYes, .help = "Limit download amounts?",                                                    \
      .shown = {SettingPlace::downloading, 1, "Limit how much is downloaded at once"})                                 \
    X(storageDownloadArticles, uint32_t, .key = "DownloadArticles", .type = Field::typeUint32, .fresh = "200",         \
      .minimum = 0, .maximum = 50000, .help = "Maximum articles downloaded at once",                                   \
      .shown = {SettingPlace::downloading, 3, "Articles at most:"})                                                    \
    X(storageDownloadHeaders, uint32_t, .key = "DownloadHeaders", .type = Field::typeUint32, .fresh = "2000",          \
      .minimum = 0, .maximum = 50000, .help = "Maximum headers downloaded at once",                                    \
      .shown = {SettingPlace::downloading, 2, "Headers at most:"})                                                     \
    /* Its names and check come with Settings::charsetBind. */                                                         \
    X(storageCharsetDefault, uint32_t, .key = "CharsetDefault", .type = Field::typeUint32, .fresh = "0", .minimum = 0, \
      .maximum = 201, .help = "Character set default for newsgroups",                                                  \
      .shown = {SettingPlace::reading, 6, "Character set of new newsgroups:", settingCharsetMenu})                     \
    X(storageSavePath, SettingText<251>, .key = "SavePath", .type = Field::typeString, .fresh = "~", .minimum = 4,     \
      .maximum = 250, .help = "Where binary attachments are saved",                                                    \
      .shown = {SettingPlace::reading, 7, "Save attachments in:"})                                                     \
    X(storageTransferLogging, uint32_t, .key = "TransferLogging", .type = Field::typeUint32, .fresh = "Off",           \
      .minimum = 0, .maximum = 2, .names = storageLoggingNames, .help = "Save transfers to NNTP.log?",                 \
      .shown = {SettingPlace::downloading, 9, "Transfer log (NNTP.log):", loggingChoices})                             \
    X(storageFetchOnOpen, bool, .key = "FetchBodyOnOpen", .type = Field::typeBool, .fresh = "Yes",                     \
      .names = Text::indexNoYes, .help = "Fetch the body of a header-only message when it is opened?",                 \
      .shown = {SettingPlace::downloading, 5, "Fetch a message's body when it is opened"})                             \
    X(storageLogMaxMB, uint32_t, .key = "TransferLogMaxMB", .type = Field::typeUint32, .fresh = "16", .minimum = 1,    \
      .maximum = 4096, .help = "NNTP.log is started afresh past this size (MB)",                                       \
      .shown = {SettingPlace::downloading, 10, "Start NNTP.log afresh past (MB):"})                                    \
    X(storageArticleMaxMB, uint32_t, .key = "ArticleMaxMB", .type = Field::typeUint32, .fresh = "64", .minimum = 1,    \
      .maximum = 4096, .help = "Larger articles are not downloaded (MB)",                                              \
      .shown = {SettingPlace::downloading, 11, "Skip articles larger than (MB):"})                                     \
    X(storageHeaderLineMaxKB, uint32_t, .key = "HeaderLineMaxKB", .type = Field::typeUint32, .fresh = "1024",          \
      .minimum = 1, .maximum = 65536, .help = "An article with a longer header line is not downloaded (KB)",           \
      .shown = {SettingPlace::downloading, 12, "Skip articles with a header line over (KB):"})                         \
    X(storageGroupListMaxMB, uint32_t, .key = "GroupListMaxMB", .type = Field::typeUint32, .fresh = "256",             \
      .minimum = 1, .maximum = 4096,                                                                                   \
      .help = "A server's newsgroup list or descriptions past this size are refused (MB)")                             \
    /* 0 never asks. */                                                                                                \
    X(storageDeleteAskAbove, uint32_t, .key = "DeleteForGoodAskAbove", .type = Field::typeUint32, .fresh = "1000",     \
      .minimum = 0, .maximum = 10000000, .help = "Ask whether to delete for good when deleting more messages than",    \
      .shown = {SettingPlace::reading, 10, "Ask before deleting more messages than:"})                                 \
    X(storageNewsDeleteForGood, bool, .key = "NewsDeleteForGood", .type = Field::typeBool, .fresh = "No",              \
      .names = Text::indexNoYes, .help = "Delete newsgroup messages for good instead of moving them to the Trash?",    \
      .shown = {SettingPlace::reading, 9, "Delete newsgroup messages for good, not to the Trash"})                     \
    X(storageCompactHeaders, bool, .key = "CompactHeaders", .type = Field::typeBool, .fresh = "No",                    \
      .names = Text::indexNoYes, .help = "Keep header-only messages as rows of the newsgroup's store, not files?",     \
      .shown = {SettingPlace::downloading, 13, "Keep header-only messages compactly"})                                 \
    X(storageDecodeMaxFiles, uint32_t, .key = "DecodeMaxFiles", .type = Field::typeUint32, .fresh = "1000",            \
      .minimum = 1, .maximum = 1000000, .help = "Most files the decoding of one article writes")

#define VM_SIGNATURE_SETTINGS(X, B)                                                                                    \
    X(sigFilename, SettingText<251>, .key = "Filename", .type = Field::typeString, .fresh = "~/sig.txt", .minimum = 0, \
      .maximum = 250, .help = "Filename for signature file", .shown = {SettingPlace::composing, 5, "Signature file:"}) \
    X(sigEnabled, bool, .key = "Enabled", .type = Field::typeBool, .fresh = "No", .names = Text::indexNoYes,           \
      .help = "Add signature automatically?",                                                                          \
      .shown = {SettingPlace::composing, 3, "Add the signature to new messages"})                                      \
    X(sigReply, bool, .key = "Reply", .type = Field::typeBool, .fresh = "No", .names = Text::indexNoYes,               \
      .help = "Add to replies and forwards?", .shown = {SettingPlace::composing, 4, "Add it to replies too"})

#define VM_MESSAGE_SETTINGS(X, B)                                                                                      \
    /* Its names and check come with Settings::charsetBind. */                                                         \
    X(messageCharset, uint32_t, .key = "Charset", .type = Field::typeUint32, .fresh = "0", .minimum = 0,               \
      .maximum = 201, .help = "Character set (default is ISO-8859-1)",                                                 \
      .shown = {SettingPlace::composing, 1, "Character set of new messages:", settingCharsetMenu})                     \
    X(messageLineLength, uint16_t, .key = "LineLength", .type = Field::typeUint16, .fresh = "72", .minimum = 50,       \
      .maximum = 80, .help = "Word-wrap line length",                                                                  \
      .shown = {SettingPlace::composing, 2, "Wrap lines at (characters):"})                                            \
    /* Empty: no X-Program-URL header. */                                                                              \
    X(messageProgramURL, SettingText<201>, .key = "ProgramURL", .type = Field::typeString, .minimum = 0,               \
      .maximum = 200, .check = Settings::plainCheck, .help = "Web address for the X-Program-URL header",               \
      .shown = {SettingPlace::composing, 6, "X-Program-URL (empty: none):"})                                           \
    /* What a new server's login password starts as. */                                                                \
    X(messageServerPassword, SettingText<43>, .key = "ServerPassword", .type = Field::typeString, .fresh = "sesamoid", \
      .minimum = 0, .maximum = 42, .help = "Login password a new server account starts with")                          \
    /* More newsgroups than this without a Followup-To ask before posting. */                                          \
    X(messageCrosspostAskAbove, uint16_t, .key = "CrosspostAskAbove", .type = Field::typeUint16, .fresh = "4",         \
      .minimum = 1, .maximum = 100, .help = "Ask before posting to more newsgroups than this without Followup-To")     \
    X(messageBinaryPartKB, uint16_t, .key = "BinaryPartKB", .type = Field::typeUint16, .fresh = "700", .minimum = 50,  \
      .maximum = 10000, .help = "Size of one part of a posted binary file, in KB")                                     \
    X(messageReplyBelowQuote, bool, .key = "ReplyCursorBelowQuote", .type = Field::typeBool, .fresh = "Yes",           \
      .names = Text::indexNoYes, .help = "Start writing a reply below the quoted text?",                               \
      .shown = {SettingPlace::composing, 7, "Start replies below the quoted text"})

#define VM_KILLFILE_SETTINGS(X, B)                                                                                     \
    X(killfileApplyToDownload, bool, .key = "ApplyToDownload", .type = Field::typeBool, .fresh = "No",                 \
      .names = Text::indexNoYes, .help = "Apply killfile during download?",                                            \
      .shown = {SettingPlace::downloading, 7, "Apply the killfile while downloading"})                                 \
    X(killfileRemoveTime, int64_t, .key = "RemoveTime", .type = Field::typeUsecs, .fresh = "180 days", .minimum = 0,   \
      .maximum = 3650 * Settings::day, .help = "Time in the killfile before removal")                                  \
    X(rulesHideBelow, int32_t, .key = "HideBelow", .type = Field::typeInt32, .fresh = "-100", .minimum = -100000000,   \
      .maximum = 100000000, .help = "Rules: hide messages scored below this",                                          \
      .shown = {SettingPlace::reading, 20, "Hide messages scored below:", nullptr, SettingFollow::headersReread})      \
    X(rulesMarkReadBelow, int32_t, .key = "MarkReadBelow", .type = Field::typeInt32, .fresh = "-50",                   \
      .minimum = -100000000, .maximum = 100000000, .help = "Rules: mark messages scored below this read",              \
      .shown = {SettingPlace::reading, 21, "Mark messages scored below this read:"})                                   \
    X(rulesHighlightAbove, int32_t, .key = "HighlightAbove", .type = Field::typeInt32, .fresh = "100",                 \
      .minimum = -100000000, .maximum = 100000000, .help = "Rules: highlight messages scored above this",              \
      .shown = {SettingPlace::reading, 22, "Highlight messages scored above:", nullptr, SettingFollow::headersReread})

#define VM_WINDOW_SETTINGS(X, B)                                                                                       \
    B(windowFrame.left, .key = "Left", .type = Field::typeFloat, .fresh = "0", .help = "Window left side")             \
    B(windowFrame.top, .key = "Top", .type = Field::typeFloat, .fresh = "0", .help = "Window top side")                \
    B(windowFrame.right, .key = "Right", .type = Field::typeFloat, .fresh = "-1", .help = "Window right side")         \
    B(windowFrame.bottom, .key = "Bottom", .type = Field::typeFloat, .fresh = "-1", .help = "Window bottom side")      \
    X(windowSplitterH, int16_t, .key = "SplitterHorizontal", .type = Field::typeInt16, .fresh = "0",                   \
      .help = "Horizontal splitter location")                                                                          \
    X(windowSplitterV, int16_t, .key = "SplitterVertical", .type = Field::typeInt16, .fresh = "0",                     \
      .help = "Vertical splitter location")                                                                            \
    X(windowInputFocus, uint32_t, .key = "InputFocus", .type = Field::typeUint32, .fresh = "Message", .minimum = 1,    \
      .maximum = 3, .names = windowFocusNames, .help = "View that has input focus")                                    \
    /* Empty: the default font. */                                                                                     \
    X(textFontFamily, SettingText<64>, .key = "TextFontFamily", .type = Field::typeString, .minimum = 0,               \
      .maximum = 63, .help = "Font name for message views",                                                            \
      .shown = {SettingPlace::display, 3, "Message font (empty: fixed width):", nullptr, SettingFollow::font})         \
    X(textFontStyle, SettingText<64>, .key = "TextFontStyle", .type = Field::typeString, .minimum = 0, .maximum = 63,  \
      .help = "Font style for message views",                                                                          \
      .shown = {SettingPlace::display, 4, "Font style:", nullptr, SettingFollow::font})                                \
    X(textFontSize, uint16_t, .key = "TextFontSize", .type = Field::typeUint16, .fresh = "10", .minimum = 9,           \
      .maximum = 20, .help = "Font size for message views",                                                            \
      .shown = {SettingPlace::display, 5, "Font size:", nullptr, SettingFollow::font})                                 \
    X(windowToolbar, bool, .key = "Toolbar", .type = Field::typeBool, .fresh = "Yes", .names = Text::indexNoYes,       \
      .help = "Show the toolbar?",                                                                                     \
      .shown = {SettingPlace::display, 2, "Show the toolbar", nullptr, SettingFollow::toolbar})                        \
    /* Desktop: the language of LANG (or LC_ALL, LC_MESSAGES), when there is a catalogue for it. */                    \
    X(windowLanguage, uint32_t, .key = "Language", .type = Field::typeUint32, .fresh = "Desktop", .minimum = 0,        \
      .maximum = 2, .names = windowLanguageNames, .help = "Language of the program's texts",                           \
      .shown = {SettingPlace::display, 6, "Language (next start):", languageChoices})                                  \
    /* The folder or newsgroup (its directory) and the message file (its name) */                                      \
    /* selected when the program closed; empty when none. */                                                           \
    X(windowSelectedPath, SettingText<301>, .key = "SelectedFolder", .type = Field::typeString, .minimum = 0,          \
      .maximum = 300, .help = "Folder or newsgroup selected at shutdown")                                              \
    X(windowSelectedMessage, SettingText<101>, .key = "SelectedMessage", .type = Field::typeString, .minimum = 0,      \
      .maximum = 100, .help = "Message file selected at shutdown")

#define VM_EDIT_WINDOW_SETTINGS(X, B)                                                                                  \
    B(editFrame.left, .key = "Left", .type = Field::typeFloat, .fresh = "0", .help = "Edit window left side")          \
    B(editFrame.top, .key = "Top", .type = Field::typeFloat, .fresh = "0", .help = "Edit window top side")             \
    B(editFrame.right, .key = "Right", .type = Field::typeFloat, .fresh = "-1", .help = "Edit window right side")      \
    B(editFrame.bottom, .key = "Bottom", .type = Field::typeFloat, .fresh = "-1", .help = "Edit window bottom side")

#define VM_PROGRESS_WINDOW_SETTINGS(X, B)                                                                              \
    X(progressLeft, float, .key = "Left", .type = Field::typeFloat, .fresh = "-1", .help = "Window left side")         \
    X(progressTop, float, .key = "Top", .type = Field::typeFloat, .fresh = "-1", .help = "Window top side")            \
    X(progressTab, uint32_t, .key = "Tab", .type = Field::typeUint32, .fresh = "Progress", .minimum = 0, .maximum = 2, \
      .names = progressTabNames, .help = "Window selected tab")                                                        \
    /* The transfer window opens when asked for or when a transfer fails. */                                           \
    X(transferWinStart, bool, .key = "TransferStart", .type = Field::typeBool, .fresh = "No",                          \
      .names = Text::indexNoYes, .help = "Open window at transfer start or not",                                       \
      .shown = {SettingPlace::downloading, 8, "Open the transfer window when a transfer starts"})                      \
    X(transferWinDelay, int64_t, .key = "Delay", .type = Field::typeUsecs, .fresh = "2 seconds", .minimum = 0,         \
      .maximum = 30 * Settings::second, .help = "Time before window closes itself")

// The column keys take their defaults from the column table in schema.cpp.
#define VM_COLUMN_KEY(B, member, ...)                                                                                  \
    B(columnSettings[0].member, __VA_ARGS__, .instances = {columnCount, sizeof(ColumnSettings), 8})
#define VM_VIEW_SETTINGS(X, B)                                                                                         \
    X(viewAllowHTML, bool, .key = "AllowHTML", .type = Field::typeBool, .fresh = "Yes", .names = Text::indexNoYes,     \
      .help = "Show message as HTML if available",                                                                     \
      .shown = {SettingPlace::reading, 4, "Show HTML messages as HTML", nullptr, SettingFollow::messageRedisplay})     \
    X(viewMsgHeaders, bool, .key = "ShowMessageHeaders", .type = Field::typeBool, .fresh = "No",                       \
      .names = Text::indexNoYes, .help = "Show headers in message view or not",                                        \
      .shown = {SettingPlace::reading, 5, "Show all header lines", nullptr, SettingFollow::messageRedisplay})          \
    X(viewRead, bool, .key = "ShowReadMessages", .type = Field::typeBool, .fresh = "No", .names = Text::indexNoYes,    \
      .help = "Show messages if already read",                                                                         \
      .shown = {SettingPlace::reading, 1, "Show messages already read", nullptr, SettingFollow::headersReread})        \
    X(viewThreaded, bool, .key = "Threaded", .type = Field::typeBool, .fresh = "Yes", .names = Text::indexNoYes,       \
      .help = "Group messages according to thread",                                                                    \
      .shown = {SettingPlace::reading, 2, "Group messages by thread", nullptr, SettingFollow::headersResort})          \
    X(viewExpanded, bool, .key = "ThreadExpanded", .type = Field::typeBool, .fresh = "Yes", .names = Text::indexNoYes, \
      .help = "Expand conversation threads by default",                                                                \
      .shown = {SettingPlace::reading, 3, "Expand threads", nullptr, SettingFollow::threadsExpand})                    \
    B(columnSettings[0].label, .key = "ColumnLabel", .type = Field::typeString, .minimum = 1, .maximum = 40,           \
      .help = "Header column label", .instances = {columnCount, sizeof(ColumnSettings), 8, 7})                         \
    VM_COLUMN_KEY(B, display, .key = "ColumnDisplay", .type = Field::typeBool, .names = Text::indexNoYes,              \
                  .help = "Display in header view")                                                                    \
    VM_COLUMN_KEY(B, message, .key = "ColumnMessage", .type = Field::typeBool, .names = Text::indexNoYes,              \
                  .help = "Display in message view")                                                                   \
    VM_COLUMN_KEY(B, position, .key = "ColumnPosition", .type = Field::typeUint16, .minimum = 0, .maximum = 2000,      \
                  .help = "Header column position")                                                                    \
    VM_COLUMN_KEY(B, width, .key = "ColumnWidth", .type = Field::typeUint16, .minimum = 30, .maximum = 600,            \
                  .help = "Header column width")                                                                       \
    VM_COLUMN_KEY(B, sort, .key = "ColumnSort", .type = Field::typeUint16, .minimum = 0, .maximum = 510,               \
                  .help = "Header column sort order")                                                                  \
    VM_COLUMN_KEY(B, sortForward, .key = "ColumnSortForward", .type = Field::typeBool, .names = Text::indexNoYes,      \
                  .help = "Sort forward or reverse")                                                                   \
    /* Replies whose references are missing or unknown join the newest earlier */                                      \
    /* thread of the same subject. */                                                                                  \
    X(viewThreadSubject, bool, .key = "ThreadBySubject", .type = Field::typeBool, .fresh = "No",                       \
      .names = Text::indexNoYes, .help = "Join replies without known references by subject",                           \
      .shown = {SettingPlace::reading, 8, "Join replies without references to threads by subject", nullptr,            \
                SettingFollow::headersReread})                                                                         \
    X(viewFoldPostings, bool, .key = "FoldPostings", .type = Field::typeBool, .fresh = "Yes",                          \
      .names = Text::indexNoYes, .help = "Show a posting of several articles as one row",                              \
      .shown = {SettingPlace::reading, 11, "Show a posting of several articles as one row", nullptr,                   \
                SettingFollow::headersReread})

#define VM_COLOR_KEY(B, place, key_, fresh_, help_)                                                                    \
    B(colorSettings[place], .key = key_, .type = Field::typeRGB, .fresh = fresh_, .help = help_)
#define VM_COLOR_SETTINGS(X, B)                                                                                        \
    VM_COLOR_KEY(B, 0, "DialogBackground", "186 201 209", "Dialog box background color")                               \
    VM_COLOR_KEY(B, 1, "HeadersBackground", "254 248 224", "Headers background color")                                 \
    VM_COLOR_KEY(B, 2, "HeadersHighlight", "183 200 184", "Headers highlight color")                                   \
    VM_COLOR_KEY(B, 3, "MessageBackground", "254 248 224", "Message background color")                                 \
    VM_COLOR_KEY(B, 4, "ProgressBar", "255 201 209", "News transfer progress bar")                                     \
    VM_COLOR_KEY(B, 6, "StorageBackground", "254 248 224", "Storage (folder) background color")                        \
    VM_COLOR_KEY(B, 7, "StorageHighlight", "183 200 184", "Storage highlight color")                                   \
    VM_COLOR_KEY(B, 5, "TransferBackground", "186 201 209", "Transfer window color")                                   \
    VM_COLOR_KEY(B, 8, "ViewHighlight", "0 0 229", "Highlighted view color")                                           \
    VM_COLOR_KEY(B, 9, "WindowBackground", "183 200 184", "Background view color")                                     \
    VM_COLOR_KEY(B, 10, "UrlEmail", "0 203 0", "E-mail URL highlight")                                                 \
    VM_COLOR_KEY(B, 11, "UrlFile", "72 13 107", "File URL highlight")                                                  \
    VM_COLOR_KEY(B, 12, "UrlFTP", "183 0 235", "FTP URL highlight")                                                    \
    VM_COLOR_KEY(B, 13, "UrlHTTP", "0 0 203", "HTTP URL highlight")                                                    \
    VM_COLOR_KEY(B, 14, "UrlHTTPS", "203 0 0", "HTTPS URL highlight")                                                  \
    VM_COLOR_KEY(B, 15, "UrlNNTP", "139 122 113", "NNTP URL highlight")                                                \
    VM_COLOR_KEY(B, 16, "UrlRTSP", "255 102 20", "RTSP URL highlight")                                                 \
    VM_COLOR_KEY(B, 17, "UrlTelnet", "160 80 0", "Telnet URL highlight")                                               \
    /* Yes: the panes take the desktop palette's colours; No: the bank's. */                                           \
    X(colorDesktop, bool, .key = "DesktopColors", .type = Field::typeBool, .fresh = "Yes", .names = Text::indexNoYes,  \
      .help = "Follow the desktop's colours (No: the colours above)?",                                                 \
      .shown = {SettingPlace::display, 1, "Use the desktop's colours (off: the program's own; next start)"})           \
    VM_COLOR_KEY(B, 18, "QuoteLevel1", "30 110 40", "Quoted text, first level")                                        \
    VM_COLOR_KEY(B, 19, "QuoteLevel2", "150 60 20", "Quoted text, second level")                                       \
    VM_COLOR_KEY(B, 20, "QuoteLevel3", "40 80 160", "Quoted text, third level and deeper")

// The sections of the program file in file order: (list, table name, file
// name, comment, whether an update keeps keys this version does not know).
// Earlier versions wrote View keys this one no longer has: a user's file keeps them.
#define VM_PROGRAM_SECTIONS(S)                                                                                         \
    S(VM_STORAGE_SETTINGS, storageSect, "Storage", "News message settings", false)                                     \
    S(VM_SIGNATURE_SETTINGS, signatureSect, "Signature", "Signature file settings", false)                             \
    S(VM_MESSAGE_SETTINGS, messageSect, "Message", "Message creation settings", false)                                 \
    S(VM_KILLFILE_SETTINGS, killfileSect, "Killfile", "Killfile settings", false)                                      \
    S(VM_WINDOW_SETTINGS, windowPosSect, "WindowPosition", "Main window location onscreen", false)                     \
    S(VM_EDIT_WINDOW_SETTINGS, editPosSect, "EditWindow", "Edit window location onscreen", false)                      \
    S(VM_PROGRESS_WINDOW_SETTINGS, progressWindowSect, "ProgressWindow", "Progress window data", false)                \
    S(VM_VIEW_SETTINGS, viewSect, "View", "Header and message view settings", true)                                    \
    S(VM_COLOR_SETTINGS, windowColorSect, "Colors", "Main screen window colors", false)

// One server's settings file, one section. Each row is a member of ServerSettings.
#define VM_SERVER_SETTINGS(X)                                                                                          \
    X(host, SettingText<71>, .key = "Hostname", .type = Field::typeString, .fresh = Settings::serverPlaceholderHost,   \
      .minimum = 1, .maximum = 70, .check = Settings::hostCheck, .required = true,                                     \
      .help = "Server DNS name or TCP/IP address",                                                                     \
      .shown = {SettingPlace::accountServer, 1, "DNS name:", nullptr, SettingFollow::none, Settings::hostPortCheck})   \
    X(port, uint16_t, .key = "Port", .type = Field::typeUint16, .fresh = "563", .minimum = 1, .maximum = 65535,        \
      .required = true, .help = "Server port number (default is 119)",                                                 \
      .shown = {SettingPlace::accountServer, 2, "Port:"}, .older = "119")                                              \
    X(timeout, int64_t, .key = "Timeout", .type = Field::typeUsecs, .fresh = "2 minutes",                              \
      .minimum = 2 * Settings::second, .maximum = 30 * Settings::minute, .required = true,                             \
      .help = "Max time to wait for server reply", .shown = {SettingPlace::accountServer, 4, "Timeout:"},              \
      .older = "2 minutes")                                                                                            \
    X(connections, uint32_t, .key = "Connections", .type = Field::typeUint32, .fresh = "4", .minimum = 1,              \
      .maximum = 50, .help = "Connections to the server at once",                                                      \
      .shown = {SettingPlace::accountServer, 5, "Connections:"}, .older = "4")                                         \
    /* Message-IDs are asked of the servers in this order; a server lacking one sends to the next. */                  \
    X(priority, uint32_t, .key = "Priority", .type = Field::typeUint32, .fresh = "0", .minimum = 0, .maximum = 99,     \
      .help = "Server priority: 0 main, higher numbers backups",                                                       \
      .shown = {SettingPlace::accountServer, 6, "Priority:"}, .older = "0")                                            \
    X(postName, SettingText<61>, .key = "PostName", .type = Field::typeString, .fresh = "Your Name Here",              \
      .minimum = 1, .maximum = 60, .required = true, .help = "Posting author's name",                                  \
      .shown = {SettingPlace::accountUser, 1, "Posting Name:"})                                                        \
    /* Its check comes with Settings::emailCheckBind. */                                                               \
    X(postMail, SettingText<81>, .key = "PostMail", .type = Field::typeString,                                         \
      .fresh = Settings::serverPlaceholderMail, .minimum = 3, .maximum = 80, .required = true,                         \
      .help = "Posting author's e-mail address", .shown = {SettingPlace::accountUser, 2, "Posting E-Mail:"})           \
    X(postOrg, SettingText<61>, .key = "PostOrg", .type = Field::typeString, .fresh = "Your Organization Here",        \
      .minimum = 0, .maximum = 60, .check = Settings::printableCheck, .help = "Posting author's organization",         \
      .shown = {SettingPlace::accountUser, 3, "Organization:"})                                                        \
    X(login, bool, .key = "Login", .type = Field::typeBool, .fresh = "No", .names = Text::indexNoYes,                  \
      .required = true, .help = "Server requires user login?",                                                         \
      .shown = {SettingPlace::accountLogin, 1, "Server Requires Login"})                                               \
    X(username, SettingText<61>, .key = "Username", .type = Field::typeString, .fresh = "username", .minimum = 0,      \
      .maximum = 60, .help = "Server login name", .shown = {SettingPlace::accountLogin, 2, "Username:"})               \
    /* Never logged or shown. */                                                                                       \
    X(password, SettingText<43>, .key = "Password", .type = Field::typeString, .fresh = messageServerPassword,         \
      .minimum = 0, .maximum = 42, .help = "Server login password",                                                    \
      .shown = {.place = SettingPlace::accountLogin, .order = 3, .label = "Password:", .masked = true})                \
    X(security, uint32_t, .key = "Security", .type = Field::typeUint32, .fresh = "TLS", .minimum = 0, .maximum = 2,    \
      .names = serverSecurityNames, .help = "Connection security: TLS, STARTTLS or None",                              \
      .shown = {SettingPlace::accountServer, 3, "Security:", securityChoices}, .older = "None")                        \
    /* The SHA-256 fingerprint the user accepted; empty when none. */                                                  \
    X(trusted, SettingText<96>, .key = "TrustedCertificate", .type = Field::typeString, .minimum = 0, .maximum = 95,   \
      .check = Settings::fingerprintCheck, .help = "SHA-256 fingerprint of the server certificate the user trusts",    \
      .older = "")                                                                                                     \
    /* 64 hex digits behind the Cancel-Lock of posted articles; made at the first post, never logged. */               \
    X(cancelSecret, SettingText<65>, .key = "CancelSecret", .type = Field::typeString, .minimum = 0, .maximum = 64,    \
      .help = "Secret behind the Cancel-Lock of posted articles", .older = "")                                         \
    /* Header lines put into every post, separated by the two characters \n. */                                        \
    X(extraHeaders, SettingText<241>, .key = "ExtraHeaders", .type = Field::typeString, .minimum = 0, .maximum = 240,  \
      .help = "Header lines added to every post, separated by \\n",                                                    \
      .shown = {.place = SettingPlace::accountUser,                                                                    \
                .order = 4,                                                                                            \
                .label = "Extra Headers:",                                                                             \
                .check = Settings::headerLinesCheck},                                                                  \
      .older = "")

#define VM_SETTING_DECLARE(variable, type, ...) extern type variable;
#define VM_SETTING_BOUND(...)
#define VM_SETTING_SECTION(list, section, ...) list(VM_SETTING_DECLARE, VM_SETTING_BOUND)
VM_PROGRAM_SECTIONS(VM_SETTING_SECTION)
#undef VM_SETTING_SECTION

// ---- Server: the values of one server's settings file ---------------------
#define VM_SERVER_MEMBER(member, type, ...) type member;
struct ServerSettings {
    VM_SERVER_SETTINGS(VM_SERVER_MEMBER)
};
#undef VM_SERVER_MEMBER

// How a server's connection is secured.
enum ServerSecurity : uint32_t { SECURITY_NONE = 0, SECURITY_TLS = 1, SECURITY_STARTTLS = 2 };
// Port of NNTP over implicit TLS (RFC 4642) and of plain NNTP.
constexpr uint16_t portTLS = 563;
constexpr uint16_t portPlain = 119;

// ---- Section tables --------------------------------------------------------
#define VM_SETTING_SECTION(list, section, ...) extern IniFile::Section section;
VM_PROGRAM_SECTIONS(VM_SETTING_SECTION)
#undef VM_SETTING_SECTION
extern IniFile::Section serverSect;
// The nine program sections in file order, then null.
extern IniFile::Section *programSections[];
// The server section, then null.
extern IniFile::Section *serverSections[];

// One setting as the program holds it: its row, and its item in the engine's
// section table (which carries the names and checks bound at start-up).
struct SettingEntry {
    const SettingRow *row;
    IniFile::Section *section;
    IniFile::Item *item;
    // Server settings: the member's place and size in ServerSettings.
    size_t offset;
    size_t size;
};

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
    // The account dialog's check of ExtraHeaders: every line of the value
    // (separated by the two characters \n) passes the bound line check; until
    // one is bound, each line is "Name: value".
    static bool headerLinesCheck(const void *value);
    static void headerLineCheckBind(bool (*check)(std::string_view line, std::string *error));

    // Points the server section at one record (null: unbinds). Callers hold the
    // record's lock while bound, and use the section only from one thread at a
    // time; the three server operations below do both themselves.
    static void serverBind(ServerSettings *server);
    // The values of a new server, the rows' `fresh` ones: placeholder host and
    // address in a reserved domain, TLS on port 563, timeout 2 minutes, no login.
    static void serverDefault(ServerSettings *server);
    static constexpr const char *serverDefaultName = "ISP News";
    static constexpr const char *serverPlaceholderHost = "news.example.invalid";
    static constexpr const char *serverPlaceholderMail = "user@example.invalid";

    // Reads, updates or freshly writes the server file `name` + ".ini" into or
    // from the record, binding and unbinding the section around the operation. A read
    // first sets the rows' `older` values (port 119, timeout 120 s, no security, no
    // trusted certificate: what a file of an older version means); after a successful read a login
    // without user name or password is turned off. A new file is mode 0600; an
    // existing one and its backup lose any group and other permissions. An
    // empty name is refused (PATH_INVALID).
    static DiskFile::Error serverRead(ServerSettings *server, const char *name);
    static DiskFile::Error serverWrite(ServerSettings *server, const char *name);
    static DiskFile::Error serverWriteDefault(ServerSettings *server, const char *name);

    // Whether two records hold the same settings (texts up to their terminator),
    // and a copy whose texts are cut to their sizes and terminated, so that a
    // record without terminators cannot overrun the copy.
    static bool serverSame(const ServerSettings &a, const ServerSettings &b);
    static void serverCopy(ServerSettings *to, const ServerSettings &from);

    // Every program setting in file order, and the server settings in file
    // order (their items unbound but while a record is bound).
    static const std::vector<SettingEntry> &programSettings();
    static const std::vector<SettingEntry> &serverSettings();
    // Of `entries`, those a dialog shows in the places `first` to `last`, by place
    // and then by their order there.
    static std::vector<const SettingEntry *> shownIn(const std::vector<SettingEntry> &entries, SettingPlace first,
                                                     SettingPlace last);

    // The home directory the defaults were built from.
    static const char *home();

    // The checks the rows name.
    static bool hostCheck(const void *text);
    // A host, or a host with its port ("host:port", "[v6addr]:port"): what the account dialog takes.
    static bool hostPortCheck(const void *text);
    static bool plainCheck(const void *text);
    static bool printableCheck(const void *text);
    // Empty, or 32 bytes as upper-case hex pairs joined by colons.
    static bool fingerprintCheck(const void *text);

    // Durations in microseconds, for the limits of the rows.
    static constexpr long long second = 1000000LL, minute = 60 * second, day = 86400 * second;
};
