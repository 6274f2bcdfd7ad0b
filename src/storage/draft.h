// Composing articles without the window: a new message, a reply, or a saved
// message edited again. Fills a compose record, checks it, and writes it as a
// message file into the Outbox or Drafts; makes the User-Agent text and the
// program's own header lines that posting puts into every article.
//
// Storage layer: uses message/, files/, settings/ and base/; never the interface
// and never the network. The compose window (above) keeps its views and copies
// their texts into the record before a check or a save; the application hands
// in its version string and where the posting header lines go.
//
// No header line can be smuggled in: every value that goes into a header has
// each run of CR, LF and other control characters turned into one space.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/translate.h"
#include "message/header_block.h"
#include "message/message_format.h"
#include "settings/schema.h"

class Draft {
public:
    // How the window was left.
    enum ExitType : int32_t {
        EXIT_CLOSED = 0, // the window's close control: saved as a draft when it passes the checks
        EXIT_CANCEL = 1,
        EXIT_DRAFT = 2,
        EXIT_OUTBOX = 3,
    };
    // What the checks found: the field the window puts the focus on.
    enum Check : int32_t { CHECK_OK = 0, CHECK_BODY = 1, CHECK_SUBJECT = 2, CHECK_NEWSGROUPS = 3 };

    // One body line without its newline; false stops the filling.
    using LINEFUNC = std::function<bool(const char *line)>;

    // What one compose window holds besides its views, and the views' texts.
    struct Compose {
        std::string sourcePath; // the saved message edited or the article answered; empty: new
        bool reply = false;
        int64_t server = -1;      // posting server; -1 none
        int64_t newsgroup = -1;   // fills Newsgroups of a new message; -1 none
        std::string refMessageID; // the article answered
        std::string refList;      // its References
        ExitType exit = EXIT_CLOSED;
        uint32_t quotedLines = 0;
        std::atomic<bool> quitting{false}; // the window is closing: filling stops
        bool filled = false;               // the source was read to its end (a saved message is
                                           // rewritten only then)

        std::string newsgroups, subject, body;
        std::string followupTo, replyTo;
        bool noArchive = false;           // X-No-Archive: yes
        std::vector<std::string> headers; // further "Name: value" lines, checked by headerCheck
        bool toPoster = false;            // the article answered says Followup-To: poster
        std::vector<std::string> control; // lines only the program sets: Control, Supersedes
        bool rawBody = false;             // the body is yEnc data: written as it is
        bool supersede = false;           // sourcePath is one's own article, replaced by this one
        // Files attached: text ones go as MIME parts of the article, the others
        // as yEnc articles after it. A draft keeps their paths.
        std::vector<std::string> attachments;
        std::string writeError; // why the last write failed, when it says
    };

    // The header line a draft keeps an attached file's path in (%XX escaped),
    // and an article in the Outbox each of its text files'; never posted.
    static constexpr const char *draftAttachHeader = "X-Draft-Attachment";

    // Called by fill once the Subject and Newsgroups texts are known, before the
    // first body line (the window copies them into its fields).
    using FIELDSFUNC = std::function<void(const Compose &compose)>;

    static constexpr uint32_t quoteMax = 2000;
    static constexpr size_t agentPartMax = 75;
    static constexpr size_t agentMax = 84;
    static constexpr size_t titleMax = 200;

    // Window frame limits and the default size.
    static constexpr float widthMin = 310, widthMax = 1000, heightMin = 220, heightMax = 800;
    static constexpr float widthDefault = 531, heightDefault = 350;

    static constexpr const char *titleNew = VM_TR_NOOP("ComposeWindow", "New message");
    static constexpr const char *noSubject = "(No Subject)";
    static constexpr const char *noNewsgroups = "(No Newsgroups)";
    static constexpr const char *alertNoServer =
        VM_TR_NOOP("Alert", "Message does not have posting server node attribute.");
    static constexpr const char *alertNoSignature = VM_TR_NOOP("Alert", "No signature file specified.");
    static constexpr const char *alertSignatureRead =
        VM_TR_NOOP("Alert", "Couldn't read signature file.\n\nFilename: %s\nProblem: %s");
    static constexpr const char *alertNoText = VM_TR_NOOP("Alert", "The message doesn't contain any text.");
    static constexpr const char *alertNoSubject = VM_TR_NOOP("Alert", "The message does not have a subject line.");
    static constexpr const char *alertNoNewsgroups =
        VM_TR_NOOP("Alert", "The message does not have a newsgroups line.");
    static constexpr const char *alertExampleIdentity = VM_TR_NOOP(
        "Alert", "The server '%s' still posts as the example identity (%s <%s>).\n\nSet your own name and e-mail "
                 "address in its account settings (Edit Server...), or with: vellomark-cli server set '%s' --name NAME "
                 "--email ADDRESS");
    static constexpr const char *alertToPoster = VM_TR_NOOP(
        "Alert", "The author asks for replies by e-mail (Followup-To: poster): the reply goes to the mail program.");

    // ---- Opening and filling.

    // The record of a new window: a new message (no path; Newsgroups gets the
    // newsgroup node's name), a saved message (path, reply false) or a reply.
    static void setup(Compose *c, long long server, long long newsgroup, const char *path, bool reply);
    // The worker's filling: reads the reply or saved message (fields first, then
    // body lines), then adds the signature where it belongs. Body lines go to
    // `line`, or are appended to c->body with a newline when it is empty. False
    // when the source could not be read; the window then closes.
    static bool fill(Compose *c, const FIELDSFUNC &fields = nullptr, const LINEFUNC &line = nullptr);

    // The subject of a reply: "Re: " in front unless it starts with "re:" in any case.
    static std::string hdrSubject(std::string_view subject);
    // One line of quoted text: ">" before a line that starts with ">", "> " before any other.
    static std::string quote(std::string_view line);
    // The signature block ("", "-- ", up to four lines of the file) through `line`.
    // False with nothing added when no file is set or signatures are off, or the
    // file cannot be read; the alerts only when asked for.
    static bool signature(const LINEFUNC &line, bool alerts);

    // ---- Checking and leaving.

    // Trims the body (at its end), the subject and the newsgroups in place, in
    // that order; the first failing field is returned. Without alerts an empty
    // subject becomes "(No Subject)".
    static Check postCheck(Compose *c, bool alerts);
    // What closing the window keeps: the checks of a post, but a subject typed
    // for a new article will do without a body.
    static Check closeCheck(Compose *c);
    // A menu exit: Cancel leaves at once; Save as Draft and Save to Outbox only
    // when the checks (with alerts) pass. True when the window is to close.
    static bool userExit(Compose *c, ExitType exit);
    // What happens as the window goes: saves or discards by c->exit (the
    // edited message replaced under its own name, or deleted on Cancel), then
    // refreshes the Outbox and Drafts. True when an article was written.
    static bool fileUpdate(Compose *c);
    // Writes the record as a message file into the Outbox (exit 3) or Drafts,
    // under `name` when it is free there, else under a new local number. Its
    // path goes to *path. Leaves no file behind when it fails.
    static bool fileWrite(Compose *c, const char *name, std::string *path);

    // The example identity a new server starts with: refused for posting.
    static bool identityIsExample(const char *name, const char *mail);
    // A header line a user adds ("Name: value"). False with a reason for a bad
    // name, a value with CR or LF, and the lines the program or the server
    // writes (Message-ID, Path, Date, Injection-*, Xref, Control, Supersedes,
    // Lines and the program's own).
    static bool headerCheck(std::string_view line, std::string *error);
    // ExtraHeaders, of a server (its settings file) and of a newsgroup (an
    // attribute of its folder): header lines joined by the two characters \n,
    // at most extraMax characters. Each goes into every article posted there,
    // after the article's own lines and the first of a name only.
    static constexpr size_t extraMax = 240;
    static constexpr const char *groupHeadersAttr = "VELLOMARK:extraheaders";
    static std::vector<std::string> extraLines(std::string_view joined);
    // Lines typed one to a line, or joined already, in the joined form.
    static std::string extraJoin(std::string_view typed);
    // Every line through headerCheck, and the length; the first failure's reason.
    static bool extraCheck(std::string_view joined, std::string *error);
    // The newsgroup's own lines; empty when none. Set: checked first; empty removes them.
    static std::string groupHeaders(long long group);
    static bool groupHeadersSet(long long group, std::string_view joined, std::string *error);

    // The value of one header line of a message file (unfolded); empty when absent.
    static std::string headerOf(const char *path, std::string_view name);
    // Whether posting these groups without a Followup-To asks first (more than
    // CrosspostAskAbove).
    static bool crosspostAsk(const Compose &c);
    // The mailto: address of an e-mail reply to the message file: Reply-To,
    // else From; "Re:" subject; attribution and quoted body. Empty when the
    // file cannot be read or names no address.
    static std::string mailtoReply(const char *path);
    // The same reply as text to paste into a mail program: To, Subject, a blank line, the body.
    static std::string mailReplyText(const char *path);
    // The record of the cancel of an article (Control: cancel, its groups);
    // the Cancel-Key comes with posting. False when the file has no Message-ID.
    static bool cancelFill(Compose *c, const char *path, long long server);
    // The record of the replacement of one's own article: its newsgroups,
    // subject, References, header fields and text to edit, and Supersedes
    // naming it. Filled as a saved message is; the article itself stays.
    static void supersedeSetup(Compose *c, long long server, const char *path);
    // One's own article: in Sent Messages, or From the server's address.
    static bool ownArticle(const char *path, long long server);
    // Whether the server posts as someone real; the alert names where to set it.
    static bool identityCheck(long long server, bool alerts);

    // A binary file as yEnc articles of BinaryPartKB each, "NAME (i/N)" subjects
    // in the ""name" yEnc (i/N)" form, written to the Outbox in order with
    // an NZB 1.1 file of them in Sent Messages. The record gives the server,
    // the newsgroups and the header fields; `subject` goes before the name
    // (empty: the name alone). False with a reason; parts written before a
    // failure are removed.
    static bool binaryWrite(const Compose &base, const std::string &file, const std::string &subject,
                            std::string *error, std::vector<std::string> *paths = nullptr);

    // ---- Attachments.

    // How a file goes with an article: as a MIME part of it (text: valid UTF-8
    // without NUL, CR or other control characters than tab and form feed, at
    // most BinaryPartKB), or as yEnc articles of its own (anything else).
    enum Attach : int32_t { ATTACH_BAD = 0, ATTACH_TEXT = 1, ATTACH_BINARY = 2 };
    // ATTACH_BAD with a reason for a file that cannot be read or is no regular file.
    static Attach attachKind(const std::string &file, std::string *error = nullptr);
    // The checks of attaching: each file readable; the first failure's reason.
    static bool attachCheck(const std::vector<std::string> &files, std::string *error);
    // The body of an article with text files: multipart/mixed, the text first
    // (when there is any) wrapped and in `charset`, then each file as a text
    // part with its character set, 7bit or 8bit (base64 for lines past 998
    // octets or no line break at the end, so every byte comes back), and
    // Content-Disposition: attachment with its name (RFC 2231 where the name is
    // not short ASCII). Its Content-Type line's value and the encoding of the
    // whole go to *contentType and *encoding.
    static bool mimeBody(std::string_view text, Charset::Id charset, const std::vector<std::string> &files,
                         std::string *body, std::string *contentType, HeaderBlock::Encoding *encoding,
                         std::string *error);
    // The Content-Disposition value of an attachment named `name` (UTF-8),
    // folded onto continuation lines where it is long.
    static std::string dispositionValue(std::string_view name);
    // "name (size)" for the attachment list.
    static std::string attachLabel(const std::string &file);

    // ---- The Newsgroups field.

    // The names of a Newsgroups text, each once in its first place: commas and
    // white space separate them; empty parts and "(No Newsgroups)" are dropped.
    static std::vector<std::string> newsgroupsSplit(std::string_view text);
    // The names of `text`, then those of `names` it does not hold yet, as the
    // header writes them: separated by commas without spaces.
    static std::string newsgroupsAdd(std::string_view text, const std::vector<std::string> &names);

    // ---- Window helpers.

    // The Subject text when not empty and shorter than 200 characters, else "New message".
    static std::string title(std::string_view subject);
    // The saved frame (EditWindow settings) when valid, within the size limits;
    // else the default size centred on the parent. Then moved onto the screen.
    static SettingsFrame frameGet(const SettingsFrame &parent, const SettingsFrame &screen);
    static void frameSave(const SettingsFrame &frame);

    // ---- Headers.

    // Every run of CR, LF and other control characters (tab included) becomes one
    // space: a header value can never start a line of its own.
    static std::string headerClean(std::string_view value);
    // The character set an article is written in: the Message Charset setting,
    // unless one of the texts has a character that set cannot hold (then UTF-8,
    // so nothing the user wrote turns into substitute characters).
    static Charset::Id charsetFor(std::initializer_list<std::string_view> texts);

    // The operating system's part of User-Agent: "Linux", nothing more.
    static void osVersionStr(char *out, unsigned long size);
    // The application's version string used for User-Agent (headers() sets it).
    static void versionSet(const char *appVersion);
    // "%s (%s)" of the two version strings, each cut to 75 characters, cut to size.
    static void agentStr(char *out, unsigned long size);

    using VERSIONFUNC = void (*)(char *text, unsigned long size);
    using HDRCLEARFUNC = void (*)();
    using HDRADDFUNC = bool (*)(const char *line);
    // Rebuilds the posting header lines: clear, then User-Agent and, when the
    // ProgramURL setting is not empty, X-Program-URL. Run once at start-up.
    static void headers(VERSIONFUNC appVersion, HDRCLEARFUNC clear, HDRADDFUNC add);
    // The lines headers() adds, in that order.
    static void headerLines(std::string *userAgent, std::string *programURL);
};
