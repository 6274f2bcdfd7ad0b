/*
 * Takes the attachments out of article files and saves them in the folder given with --to. The
 * operands are loaded into one list, and every later step refers to an article by its index there,
 * with `used` marking those already dealt with. A first pass begins at each article where an
 * attachment starts, gathers the other parts, by name for yEnc and by subject for the rest, and
 * saves the file. A second pass tells, for the articles still unmarked, why they gave nothing. A
 * failure turns the exit status to exitFailed but lets the remaining articles go on, while a
 * signal ends the work.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "cli/article.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "message/attachment_decoder.h"
#include "settings/storage_settings.h"

namespace cli {

namespace {
// The name comes from the article and is appended to the target folder, so it must be one plain
// path component. "a/b" or ".." would lead elsewhere, and a null character would cut the path
// short at c_str().
bool nameSafe(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A part of the yEnc posting of `name` in the article.
bool yencPartOf(const Article &a, const std::string &name) {
    for (const ArticleAttachment &x : a.attachments)
        if (x.kind == attachYEnc && x.name == name) return true;
    return false;
}

std::string numbers(const std::vector<uint32_t> &list) {
    std::string s;
    for (uint32_t n : list) s += (s.empty() ? "" : ", ") + std::to_string(n);
    return s;
}

// A path as the shell takes it back.
std::string shellWord(const std::string &p) {
    // A word made only of these characters is returned bare; anything else, the empty word
    // included, is put in single quotes.
    if (!p.empty() && p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-=,:@") ==
                          std::string::npos)
        return p;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
    // it again: it's becomes 'it'\''s'.
    for (char c : p) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What fetches the bodies of header-only messages.
std::string fetchHint(const std::vector<std::string> &paths) {
    std::string files;
    for (const std::string &p : paths) files += " " + shellWord(p);
    return "download the bod" + std::string(paths.size() > 1 ? "ies" : "y") +
           " with 'vellomark-cli attrs --set type=marked" + files + "' and then 'vellomark-cli fetch'";
}
} // namespace

int decodeCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("decode", in, {}, {"--to"}, &args, &exitCode)) return exitCode;
    if (args.operands.empty()) return usageError("decode", "no file given");
    // An empty DIR is refused too: the output path is built as dir + "/" + name, which would then
    // lie in the root folder.
    if (!args.given("--to") || args.value("--to").empty()) return usageError("decode", "decode needs --to DIR");
    std::string dir = args.value("--to");
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        problem(dir + ": not a folder");
        return exitFailed;
    }
    if (!session.startSettings()) return exitFailed;
    cancelOnSignals();
    const uint32_t most = StorageSettings::decodeMaxFiles();

    int status = exitOk;
    std::vector<Article> articles;
    for (const std::string &path : args.operands) {
        Article a;
        // An operand that fails to load makes the exit status a failure, but the others are still
        // decoded.
        if (articleOperand(path, &a)) articles.push_back(std::move(a));
        else status = exitFailed;
    }
    // The rows the part markers are matched on, as the header list offers them.
    std::vector<AttachmentDecoder::JoinRow> rows;
    // rows[k] describes articles[k]. The indices that join returns are used on both, so articles
    // must not be removed or reordered from here on. A missing date counts as 0.
    for (const Article &a : articles) rows.push_back({a.subject, a.dateTime.value_or(0), typeHasBody(a.type)});
    std::vector<bool> used(articles.size(), false);
    // Every article of the posting article i belongs to.
    auto markPosting = [&](size_t i) {
        std::string base, b;
        unsigned long total = 0, t = 0;
        // Article i is marked even when its subject has no part marker. Others belong to the same
        // posting when both the base subject and the total number of parts are equal.
        used[i] = true;
        if (!AttachmentDecoder::subjectPart(articles[i].subject, &base, nullptr, &total)) return;
        for (size_t k = 0; k < articles.size(); ++k)
            if (AttachmentDecoder::subjectPart(articles[k].subject, &b, nullptr, &t) && t == total && b == base)
                used[k] = true;
    };

    // The parts of article i's posting given here as headers only, with their files.
    auto headerOnlyParts = [&](size_t i, std::vector<uint32_t> *parts, std::vector<std::string> *paths) {
        std::string base, b;
        unsigned long total = 0, t = 0, part = 0;
        if (!AttachmentDecoder::subjectPart(articles[i].subject, &base, nullptr, &total)) return;
        for (size_t k = 0; k < articles.size(); ++k)
            if (!typeHasBody(articles[k].type) && AttachmentDecoder::subjectPart(articles[k].subject, &b, &part, &t) &&
                t == total && b == base) {
                // The two lists grow together, so parts[n] belongs to paths[n]. Article i itself
                // is among them when it is header-only; without a part marker in its subject both
                // stay empty.
                parts->push_back(uint32_t(part));
                paths->push_back(articles[k].path);
            }
    };
    // "NAME: parts 2, 3 missing", naming those that are here as headers only
    // and how to get their bodies.
    auto partsMissing = [&](size_t i, const std::string &name, const std::vector<uint32_t> &missing) {
        std::vector<uint32_t> parts;
        std::vector<std::string> paths;
        headerOnlyParts(i, &parts, &paths);
        std::vector<uint32_t> absent;
        // Splits the missing parts into those not given at all and those here as headers. With
        // parts 2 and 3 missing and 3 present as a header, the text reads "NAME: part 2 missing;
        // part 3 is only a header here: ", followed by the hint.
        for (uint32_t m : missing)
            if (std::find(parts.begin(), parts.end(), m) == parts.end()) absent.push_back(m);
        std::string text = name + ": ";
        if (!absent.empty())
            text += "part" + std::string(absent.size() > 1 ? "s " : " ") + numbers(absent) + " missing";
        if (!parts.empty()) {
            if (!absent.empty()) text += "; ";
            text += "part" + std::string(parts.size() > 1 ? "s " : " ") + numbers(parts) +
                    (parts.size() > 1 ? " are" : " is") + " only a header here: " + fetchHint(paths);
        }
        problem(text);
    };

    auto save = [&](const std::vector<std::string> &files, const ArticleAttachment &x) {
        if (cancelSignal()) return;
        if (!nameSafe(x.name)) {
            problem(files[0] + ": an attachment without a usable name");
            status = exitFailed;
            return;
        }
        std::string out = dir + "/" + x.name;
        // lstat does not follow links, so even a symbolic link that leads nowhere counts as
        // existing. A second attachment of the same name in one run is refused here as well.
        if (::lstat(out.c_str(), &st) == 0) {
            problem(out + ": exists already; not replaced");
            status = exitFailed;
            return;
        }
        std::string saved, error;
        if (!attachmentSave(files, x, out, &error, &saved)) {
            if (cancelSignal()) return; // the unfinished file is gone
            problem(x.name + ": " + error);
            status = exitFailed;
            return;
        }
        // A changed name is only reported; the status stays as it is, because the file was
        // written. Standard output then gets the path really used, not the one asked for.
        if (saved != out)
            problem(x.name + ": saved as " + Text::controlsReplaced(saved) +
                    ": the file system does not allow some characters of the name");
        std::printf("%s\n", Text::controlsReplaced(saved).c_str());
    };

    for (size_t i = 0; i < articles.size() && !cancelSignal(); ++i) {
        if (used[i]) continue;
        // One article with thousands of attachments would fill the folder.
        size_t starts = 0, tried = 0;
        // Adds 1 for each attachment that begins in this article, so the message below can tell
        // how many are left: with 12 starts and a limit of 10 it says 2 more.
        for (const ArticleAttachment &x : articles[i].attachments) starts += x.start;
        for (const ArticleAttachment &x : articles[i].attachments) {
            if (!x.start) continue; // data of a posting whose first part is elsewhere
            if (cancelSignal()) break;
            if (tried == most) {
                problem(articles[i].path + ": " + std::to_string(starts - tried) +
                        " more attachments not written: at most " + std::to_string(most) +
                        " files are written from one article (DecodeMaxFiles)");
                status = exitFailed;
                used[i] = true;
                break;
            }
            // Counted before the outcome is known, so attachments that fail to save use up the
            // limit too.
            ++tried;
            std::vector<std::string> files{articles[i].path};
            // No end in this article means the data goes on in others, which have to be found
            // first.
            if (!x.end && x.kind == attachYEnc) {
                // yEnc parts carry their own numbers: every given part of the file goes to
                // the decoder, which puts them in order and names any that are missing.
                for (size_t k = 0; k < articles.size(); ++k)
                    if (k != i && yencPartOf(articles[k], x.name)) {
                        files.push_back(articles[k].path);
                        // Marked so that neither pass takes up these later parts on their own.
                        used[k] = true;
                    }
            } else if (!x.end) {
                std::vector<size_t> order;
                std::vector<uint32_t> missing;
                AttachmentDecoder::Join j = AttachmentDecoder::join(rows, i, &order, &missing);
                if (j == AttachmentDecoder::JOIN_MISSING) {
                    partsMissing(i, x.name, missing);
                    status = exitFailed;
                    // Without this the second pass would report the same posting again for each of
                    // its other parts.
                    markPosting(i);
                    continue;
                }
                // The joined list is used only when this article is the first of it; otherwise
                // `files` keeps just this article, and what it holds is saved alone.
                if (j == AttachmentDecoder::JOIN_OK && !order.empty() && order[0] == i) {
                    files.clear();
                    for (size_t k : order) {
                        files.push_back(articles[k].path);
                        used[k] = true;
                    }
                }
            }
            save(files, x);
            // Marked even if save failed, as save has then already given the reason.
            used[i] = true;
        }
    }
    if (cancelSignal()) {
        problem("cancelled; the file being written was removed");
        // The shell convention for a program ended by a signal: SIGINT, number 2, gives 130.
        return 128 + cancelSignal();
    }
    // Articles that gave nothing: a posting whose first part was not given
    // (its missing parts by number), or no attachment at all.
    for (size_t i = 0; i < articles.size(); ++i) {
        if (used[i]) continue;
        // yEnc parts without their first: the decoder names what is missing.
        const ArticleAttachment *y = nullptr;
        // In an article still unmarked no attachment starts, or the first pass would have marked
        // it, so a yEnc one here is a later part. With several, the last is kept.
        for (const ArticleAttachment &x : articles[i].attachments)
            if (x.kind == attachYEnc) y = &x;
        if (y) {
            std::vector<std::string> files;
            // Begins at i, so the article itself is in the list. The others are marked as they are
            // added, and the posting is reported once.
            for (size_t k = i; k < articles.size(); ++k)
                if (!used[k] && yencPartOf(articles[k], y->name)) {
                    files.push_back(articles[k].path);
                    used[k] = true;
                }
            AttachmentDecoder::Result check;
            if (AttachmentDecoder::yencCheck(files, 0, &check) == AttachmentDecoder::PARTS_MISSING)
                problem(y->name + ": part" + (check.missing.size() > 1 ? "s " : " ") + numbers(check.missing) +
                        " missing");
            else problem(y->name + ": " + AttachmentDecoder::errorStr(check.error));
            status = exitFailed;
            continue;
        }
        std::vector<size_t> order;
        std::vector<uint32_t> missing;
        std::vector<uint32_t> parts;
        std::vector<std::string> paths;
        headerOnlyParts(i, &parts, &paths);
        if (AttachmentDecoder::join(rows, i, &order, &missing) == AttachmentDecoder::JOIN_MISSING) {
            markPosting(i);
            std::string base;
            (void)AttachmentDecoder::subjectPart(articles[i].subject, &base, nullptr, nullptr);
            // No attachment name is known without the first part, so the base of the subject takes
            // its place in the message.
            partsMissing(i, base, missing);
        } else if (!paths.empty()) {
            // Every part of the posting: all given with bodies but these.
            markPosting(i);
            std::string base;
            (void)AttachmentDecoder::subjectPart(articles[i].subject, &base, nullptr, nullptr);
            // The header-only parts are passed as the missing ones. partsMissing finds each of
            // them among the headers, so its "missing" half stays empty and only the hint on
            // fetching the bodies is printed.
            partsMissing(i, base, parts);
        } else if (!typeHasBody(articles[i].type)) {
            problem(articles[i].path +
                    ": only its header is here, no body to decode: " + fetchHint({articles[i].path}));
        } else {
            problem(articles[i].path + ": no attachment");
        }
        // An article that gave nothing makes the command fail, even when files were saved from
        // others.
        status = exitFailed;
    }
    return status;
}

} // namespace cli
