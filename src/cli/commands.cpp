/*
 * Holds the table that ties each command name to its help text and handler, and the helpers that
 * turn a bad or help-seeking command line into output and an exit code. A handler such as
 * showCommand calls commandArgs first; that parses the arguments and, when the command should not
 * go on, calls usageError or usagePrint and hands back their exit code. Help goes to standard
 * output and complaints go to standard error. The table is constant and is the one source of the
 * help texts, which usagePrint finds by name.
 */
#include "cli/commands.h"

#include <cstdio>

#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "net/nntp_session.h"

namespace cli {

namespace {
// Every command that connects names the way out of an untrusted certificate.
const bool adviceSet = (NntpSession::untrustedAdviceSet("To trust it: vellomark-cli server trust %s"), true);
} // namespace

// Each row holds the name, a one-line summary, the full help text and the handler, in that order.
// The row of null pointers at the end stops the loop in usagePrint, so a new command must go above
// it. Adjacent string literals join into one text without any separator, so every help line
// carries its own "\n", the last one too, because fputs adds none. The texts only describe
// options: a flag named here is accepted only if the handler also passes it to commandArgs, as
// showCommand does with "--json" and "--fetch".
const Command commands[] = {
    {"show", "show article files: header, decoded body, attachments",
     "Usage: vellomark-cli show [--json] [--fetch] FILE|GROUP:NUMBER|<MESSAGE-ID>...\n"
     "Shows article files as the message view does: the header, the body decoded\n"
     "to UTF-8, and the attachments with name, type and size.\n"
     "  --fetch  downloads the body of a header-only message first (without it such\n"
     "           a message is an error)\n"
     "  --json   one JSON object per file (subject, author, email, newsgroups, date,\n"
     "           msgid, body, attachments), one per line\n",
     &showCommand},
    {"attrs", "list or change the attributes of message files",
     "Usage: vellomark-cli attrs [--json] MESSAGE...\n"
     "       vellomark-cli attrs --set NAME=VALUE... MESSAGE...\n"
     "A MESSAGE is a file, GROUP:NUMBER (the article number in a newsgroup) or a\n"
     "<Message-ID>; a header-only message kept compactly has no file of its own.\n"
     "Lists the attributes of message files, one \"name: value\" line each (times in\n"
     "ISO 8601), or one JSON object per file. --set changes what a user may change:\n"
     "  read=yes|no\n"
     "  type=marked|header   a header-only message marked for its body's download, or not\n",
     &attrsCommand},
    {"list", "list the messages of a newsgroup or folder",
     "Usage: vellomark-cli list GROUP|FOLDER [--server NAME] [--unread] [--json]\n"
     "One line per message, header-only ones kept compactly and files alike: the\n"
     "article number (compact) or file name, Message-ID, date, from, subject,\n"
     "read or unread, body or header (only the header is here), tab-separated.\n"
     "  --unread  only the messages not read\n"
     "  --json    one JSON array of objects (number or file, msgid, date, from,\n"
     "            subject, read, body)\n",
     &listCommand},
    {"server", "add, change, list, remove or trust news servers",
     "Usage: vellomark-cli server add NAME --host HOST [--port N] [--security tls|starttls|none]\n"
     "                                [--user U] [--password-stdin]\n"
     "                                [--name N] [--email A] [--organization O]\n"
     "                                [--connections N] [--priority N]\n"
     "                                [--extra-headers LINES]\n"
     "       vellomark-cli server set NAME [any option of add]\n"
     "       vellomark-cli server set NAME --group G --extra-headers LINES\n"
     "       vellomark-cli server list\n"
     "       vellomark-cli server remove NAME\n"
     "       vellomark-cli server trust NAME [--yes]\n"
     "Adds, changes, lists and removes news servers. With --password-stdin the\n"
     "password is the first line of standard input; it is never shown.\n"
     "  --name, --email, --organization  who posts: the From line and Organization\n"
     "              (posting is refused while they are the shipped examples)\n"
     "  --extra-headers  header lines (\"Name: value\", one to a line or joined by\n"
     "              \\n, 240 characters at most) put into every article posted\n"
     "              through the server; with --group, into every article to that\n"
     "              newsgroup; \"\" removes them. The article's own lines, then the\n"
     "              newsgroup's, then the server's: the first of a name counts\n"
     "  --security  tls (the default; port 563): encrypted from the start;\n"
     "              starttls (port 119): encrypted after the greeting, refused when\n"
     "              the server does not offer it; none: plain text, password included\n"
     "  --connections  sessions at once (1 to 50, 4): bodies and Message-IDs spread over them\n"
     "  --priority  0 (the main server) or higher for a backup: a Message-ID the main\n"
     "              server lacks is asked of the backups in this order\n"
     "  HOST may carry the port: news.example.net:8563, [2001:db8::1]:563\n"
     "server trust connects, shows the certificate's problems, subject, issuer and\n"
     "SHA-256 fingerprint, and keeps the fingerprint once you confirm (--yes: without\n"
     "asking). A certificate that changes later must be trusted again.\n",
     &serverCommand},
    {"decode", "save the attachments of articles, joining multi-part postings",
     "Usage: vellomark-cli decode FILE... --to DIR\n"
     "Saves the attachments of the files into DIR under safe names: uuencoded, base64,\n"
     "plain and yEnc. A posting spread over several files is joined by its part\n"
     "markers (yEnc by its own part numbers), in any order given; missing parts are\n"
     "named and nothing is written for them. yEnc data that fails its CRC or size\n"
     "check is saved as \"NAME (failed check).EXT\" and the command exits 1.\n"
     "At most DecodeMaxFiles files (a setting, 1000) are written from one article;\n"
     "the rest are named by count and the command exits 1. Interrupted (SIGINT or\n"
     "SIGTERM), it removes the file it was writing and exits 130 or 143.\n",
     &decodeCommand},
    {"groups", "list a server's newsgroups, downloading the list with --refresh",
     "Usage: vellomark-cli groups [--server NAME] [--refresh] [PATTERN]\n"
     "Lists the server's newsgroups, filtered as the newsgroup selection filters:\n"
     "PATTERN starts a name, \"*PATTERN\" stands anywhere in it, and a PATTERN of\n"
     "two or more characters without \"*\" is a whole name. --refresh downloads the\n"
     "list first. --server may be left out when there is one server.\n",
     &groupsCommand},
    {"subscribe", "subscribe to newsgroups and download what the subscription says",
     "Usage: vellomark-cli subscribe GROUP... [--server NAME] [--headers|--articles|--none] [--later]\n"
     "Subscribes to newsgroups and downloads their headers, whole articles or nothing\n"
     "at once (without a choice, the selection window's last one); with --later the\n"
     "download waits for the next 'vellomark-cli fetch'. A newsgroup the server does\n"
     "not carry is named and not subscribed. --server may be left out when there is\n"
     "one server.\n",
     &subscribeCommand},
    {"unsubscribe", "unsubscribe from newsgroups",
     "Usage: vellomark-cli unsubscribe GROUP... [--server NAME]\n"
     "Unsubscribes from newsgroups; their stored messages go to the Trash. --server\n"
     "may be left out when there is one server.\n",
     &unsubscribeCommand},
    {"config", "show or change a program setting",
     "Usage: vellomark-cli config get KEY\n"
     "       vellomark-cli config set KEY VALUE\n"
     "Shows or changes one program setting, KEY as it stands in vellomark.ini\n"
     "(\"Section/Key\" where the key stands in several sections; a numbered column\n"
     "key with its number, such as ColumnWidth0003). A value is checked against the\n"
     "setting's limits as when the file is read; a refused one changes nothing.\n",
     &configCommand},
    {"fetch", "download new headers, articles and marked bodies",
     "Usage: vellomark-cli fetch [--server NAME [--group NAME]]\n"
     "Downloads what \"download all\" would: the bodies of marked messages, then the\n"
     "headers or articles of each subscribed newsgroup by its setting, with the\n"
     "download limits and the killfile. Progress and a summary go to stderr; Ctrl+C\n"
     "cancels and keeps what has arrived.\n",
     &fetchCommand},
    {"post", "send the messages waiting in the Outbox",
     "Usage: vellomark-cli post [--server NAME]\n"
     "Sends the messages waiting in the Outbox; each one sent moves to Sent Messages.\n",
     &postCommand},
    {"compose", "place a new article or a follow-up in the Outbox",
     "Usage: vellomark-cli compose --newsgroups G --subject S [--references ID...] [OPTIONS] < BODY\n"
     "       vellomark-cli compose --reply-to FILE [OPTIONS] < BODY\n"
     "Places an article in the Outbox, as \"Send later\" in the compose window does:\n"
     "the body (UTF-8) from standard input, wrapped, with the signature and the\n"
     "account's From line. Send it with 'vellomark-cli post'.\n"
     "  --references ID      makes it a follow-up (the article answered last)\n"
     "  --reply-to FILE      a follow-up to the article in FILE: its Followup-To (else\n"
     "                       its Newsgroups), its References and Message-ID, \"Re:\",\n"
     "                       the attribution line and quoted text before the body;\n"
     "                       \"Followup-To: poster\" hands an e-mail reply to xdg-email\n"
     "  --followup-to G      where follow-ups to this article go (\"poster\": by e-mail)\n"
     "  --mail-reply-to A    a Reply-To address\n"
     "  --no-archive         X-No-Archive: yes\n"
     "  --attach FILE        FILE (again for more): a text file (UTF-8, no control\n"
     "                       characters, at most BinaryPartKB) as a MIME part of the\n"
     "                       article; any other as yEnc articles of BinaryPartKB each,\n"
     "                       subjects \"SUBJECT - \\\"NAME\\\" yEnc (i/N)\", with an NZB file\n"
     "                       of them in Sent Messages, after the article; without a\n"
     "                       text on standard input only the files go\n"
     "  --header \"N: V\"     one more header line (again for more); no line breaks, and\n"
     "                       not Message-ID, Path, Date, Injection-*, Xref, Control,\n"
     "                       Supersedes, Lines or the lines the program writes itself\n"
     "  --server NAME        the posting server (may be left out with one server)\n",
     &composeCommand},
    {"cancel", "place the cancel of one's own article in the Outbox",
     "Usage: vellomark-cli cancel FILE|MSGID [--server NAME]\n"
     "Places a cancel control article (Control: cancel MSGID) for one's own article\n"
     "in the Outbox: a file in Sent Messages or from the account's address, or a\n"
     "Message-ID found in Sent Messages. Posting adds the Cancel-Key that matches the\n"
     "article's Cancel-Lock. Send it with 'vellomark-cli post'.\n",
     &cancelCommand},
    {"supersede", "place the replacement of one's own article in the Outbox",
     "Usage: vellomark-cli supersede FILE [--subject S] [--server NAME] < BODY\n"
     "Places a new version of one's own article in the Outbox: the same newsgroups,\n"
     "subject and References, the body from standard input, \"Supersedes:\" naming\n"
     "the old article. Posting adds the Cancel-Key that matches its Cancel-Lock.\n"
     "Send it with 'vellomark-cli post'.\n",
     &supersedeCommand},
    {"newsrc", "move subscriptions and read ranges to or from a .newsrc file",
     "Usage: vellomark-cli newsrc import FILE [--server NAME] [--headers|--articles|--none]\n"
     "       vellomark-cli newsrc export FILE [--server NAME]\n"
     "Reads or writes a .newsrc, the file of subscriptions and read article ranges\n"
     "the terminal newsreaders keep (\"comp.lang.c: 1-500,503\"); FILE may be - for\n"
     "standard input or output. Import subscribes to the groups marked ':' (new ones\n"
     "download as chosen; without a choice, the selection window's last one), starts\n"
     "their next download after the first read range and marks stored messages read\n"
     "by their Xref numbers. Export writes every subscribed group as read up to the\n"
     "last article fetched, less the stored unread messages. --server may be left\n"
     "out when there is one server.\n",
     &newsrcCommand},
    {"nzb", "download the files NZB files list, or write an NZB of stored parts",
     "Usage: vellomark-cli nzb NZB... [--to DIR] [--server NAME]\n"
     "       vellomark-cli nzb --from FILE... [--output NZB]\n"
     "Downloads each file an NZB lists into DIR (default: the current folder): its\n"
     "segments by Message-ID, the yEnc data written at each part's place in the file\n"
     "and checked by CRC-32, part by part and whole. The NZB is checked first\n"
     "(segment numbers, sizes, Message-IDs listed twice). Until a file is complete it\n"
     "is NAME.vmpart with a journal beside it: the same command again, after a\n"
     "failure, Ctrl+C or a crash, fetches only the segments not yet there. Missing and\n"
     "failed segments are named by number and the command exits 1. A finished file\n"
     "already in DIR is left alone. --server may be left out when there is one server.\n"
     "--from writes an NZB of stored message files (the parts of binary postings,\n"
     "grouped by file and numbered by their yEnc parts) to standard output or NZB.\n",
     &nzbCommand},
    {"rules", "list, add, remove or try the scoring rules",
     "Usage: vellomark-cli rules list\n"
     "       vellomark-cli rules add --header NAME (--contains|--is|--wildcard|--regex) TEXT\n"
     "                               (--score N | --action kill|hide|read|watch|download|ignore)\n"
     "                               [--groups PATTERN] [--days N] [--not] [--case]\n"
     "       vellomark-cli rules remove N\n"
     "       vellomark-cli rules test GROUP [--server NAME]\n"
     "The rules of Rules.txt, numbered from the top. A rule matches a header (any\n"
     "name; Poster is \"Name <address>\", Thread the Message-ID and References,\n"
     "Lines, Bytes and Age in days compare with --less, --more or --equal), case\n"
     "folded unless --case, in every newsgroup or those --groups names (wildcards,\n"
     "commas, ! to leave out). It adds points (--score) or acts: kill is never\n"
     "stored, hide, read, watch is highlighted and kept, download fetches the body,\n"
     "ignore is hidden and read. --days N: the rule lapses N days after its last\n"
     "match. test shows what each rule matches among the group's stored messages.\n",
     &rulesCommand},
    {nullptr, nullptr, nullptr, nullptr},
};

// Reports a wrong command line in two lines, the reason and a pointer to the help, and returns the
// exit code so that a handler can end with "return usageError(...)". showCommand without operands
// prints "vellomark-cli show: no file given" and then "Try 'vellomark-cli show --help'." It does
// not end the process itself; a caller that ignores the result carries on.
int usageError(const char *command, const std::string &reason) {
    // The command name is passed twice because the format uses it in both lines. The reason is an
    // argument and never the format, so a percent sign in what the user typed is printed as it
    // stands. Writing to stderr keeps the message out of output that is piped on, such as the JSON
    // of show. The command must be a valid C string, since %s reads it up to its terminating zero.
    std::fprintf(stderr, "vellomark-cli %s: %s\nTry 'vellomark-cli %s --help'.\n", command, reason.c_str(), command);
    // A constant of its own keeps a mistyped command line apart from a command that ran and
    // failed, for which showCommand uses exitFailed.
    return exitUsage;
}

} // namespace cli

namespace cli {

// Prints the full help text of one command from the table. The name must match a row exactly, case
// included, and must not be null, since it is compared as a C string. A name without a row prints
// nothing and still gives exitOk, so the name a handler passes to commandArgs has to be spelled as
// in its table row; otherwise its help would silently come out empty.
int usagePrint(const char *command) {
    // The walk ends at the row whose name is null, which is tested before the name is made into a
    // string. Wrapping the name in std::string makes == compare characters; two plain pointers
    // would compare addresses. The loop does not stop at a match, so for "post" it prints the
    // eleventh row and still looks at the rest, and two rows of the same name would both be
    // printed. fputs takes the text literally, so help texts need no doubled percent signs.
    for (const Command *c = commands; c->name; ++c)
        if (std::string(c->name) == command) std::fputs(c->usage, stdout);
    // Asking for help is a success, so a script that runs a command with --help sees no error.
    return exitOk;
}

// Parses a command's arguments and decides whether the command should run. True means that args is
// filled and the handler goes on; exitCode is then left untouched, which is why showCommand may
// declare it without a value and read it only after false. False means that the answer has already
// been printed and the handler should return *exitCode at once. Checks on the operands stay with
// the handler, since the number it needs differs: showCommand tests for an empty list itself after
// this call. Both pointers must be valid, as they are used without a test.
bool commandArgs(const char *command, const std::vector<std::string> &in, const std::vector<std::string> &flags,
                 const std::vector<std::string> &valued, Args *args, int *exitCode) {
    // Receives the parser's reason and is read only when parsing fails; usageError prints it
    // behind the command's name.
    std::string error;
    // A parse failure is decided first, and args->help is looked at only after a successful parse,
    // so args need not be complete when argsParse returns false. Help comes before the handler's
    // own checks: "show --help" without a file prints the usage text and gives exitOk instead of
    // complaining that no file was given. It also comes before showCommand starts the settings, so
    // help works even where those could not be loaded.
    if (!argsParse(in, flags, valued, args, &error)) *exitCode = usageError(command, error);
    else if (args->help) *exitCode = usagePrint(command);
    else return true;
    // Reached only from the two branches that have set *exitCode, so false always comes with a
    // valid code, and that code may well be exitOk. A handler must therefore test the returned
    // bool, not the code, to learn whether to stop.
    return false;
}

} // namespace cli
