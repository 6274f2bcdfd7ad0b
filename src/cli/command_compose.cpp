// compose: an article from standard input, placed in the Outbox as the compose
// window's "Send later" places it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "message/message_format.h"
#include "storage/draft.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {

// Well-formed UTF-8 without overlong forms or surrogates.
bool utf8Valid(const std::string &s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

} // namespace

int composeCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("compose", in, {}, {"--newsgroups", "--subject", "--references", "--server"}, &args, &exitCode))
        return exitCode;
    if (!args.operands.empty()) return usageError("compose", "unexpected '" + args.operands[0] + "'");
    if (!args.given("--newsgroups")) return usageError("compose", "compose needs --newsgroups G");
    if (!args.given("--subject")) return usageError("compose", "compose needs --subject S");
    // Several IDs in one --references, or --references given again.
    std::vector<std::string> refs;
    for (const std::string &value : args.all("--references")) {
        size_t at = 0;
        while (at < value.size()) {
            size_t start = value.find_first_not_of(" \t,", at);
            if (start == std::string::npos) break;
            size_t end = value.find_first_of(" \t,", start);
            if (end == std::string::npos) end = value.size();
            refs.push_back(value.substr(start, end - start));
            at = end;
        }
    }
    for (const std::string &id : refs)
        if (!MessageIds::isValid(id))
            return usageError("compose", "'" + id + "' is not a Message-ID such as <id@host>");
    for (const std::string &g : Draft::newsgroupsSplit(args.value("--newsgroups")))
        if (!StorageTree::groupNameCheck(g.c_str()))
            return usageError("compose", "'" + g + "' is not a newsgroup name");

    std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!utf8Valid(body)) {
        problem("the text on standard input is not valid UTF-8");
        return exitFailed;
    }
    if (!session.startSettings() || !session.lockStore("compose") || !session.startStorage()) return exitFailed;

    // The posting server: the one named, or the only one.
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;

    Draft::Compose c;
    Draft::setup(&c, server.inode, -1, nullptr, false);
    // A new message gets the signature after its text, as in the window.
    std::string text;
    text.reserve(body.size());
    for (char ch : body)
        if (ch != '\r') text += ch;
    c.body = text;
    if (!c.body.empty() && c.body.back() != '\n') c.body += '\n';
    if (!Draft::fill(&c)) return exitFailed;
    c.newsgroups = args.value("--newsgroups");
    c.subject = args.value("--subject");
    if (!refs.empty()) {
        c.refMessageID = refs.back();
        for (size_t i = 0; i + 1 < refs.size(); ++i) c.refList += (i ? " " : "") + refs[i];
    }
    if (!Draft::userExit(&c, Draft::EXIT_OUTBOX)) return exitFailed; // the check has said why
    if (!Draft::fileUpdate(&c)) {
        problem("the article could not be written to the Outbox");
        return exitFailed;
    }
    return exitOk;
}

} // namespace cli
