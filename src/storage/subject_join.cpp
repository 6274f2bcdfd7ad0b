// Joining replies to threads by subject, for replies whose References are
// missing or name only articles that are not here (some clients and gateways
// drop References; expired parents leave gaps).
#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "storage/threader.h"

std::string Threader::subjectBase(std::string_view s, bool *reply) {
    bool re = false;
    for (;;) {
        while (!s.empty() && Text::isSpace(s.front())) s.remove_prefix(1);
        // "Re:", "RE :", "Re[2]:", "Re^2:".
        if (s.size() < 3 || Text::lower(s[0]) != 'r' || Text::lower(s[1]) != 'e') break;
        size_t i = 2;
        if (i < s.size() && (s[i] == '[' || s[i] == '^')) {
            bool bracket = s[i] == '[';
            ++i;
            while (i < s.size() && Text::isDigit(s[i])) ++i;
            if (bracket) {
                if (i >= s.size() || s[i] != ']') break;
                ++i;
            }
        }
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size() || s[i] != ':') break;
        s.remove_prefix(i + 1);
        re = true;
    }
    std::string out;
    bool space = false;
    for (char c : s) {
        if (Text::isSpace(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(Text::lower(c));
    }
    if (reply) *reply = re;
    return out;
}

void Threader::subjectJoin(bool join, const std::function<bool()> &cont) {
    // Undo the joins made before: they are made afresh from the rows as they are.
    for (auto &[row, id] : subjectParents_)
        if (row->parent && row->parent == msgIDfind(std::string_view(id))) row->parent = nullptr;
    subjectParents_.clear();
    if (!join) return;

    struct Top {
        HeaderRow *row;
        std::string base;
        bool reply;
    };
    std::vector<Top> tops;
    for (HeaderRow *r : rows()) {
        if (r->parent || !msgIDusable(r->data.msgid ? r->data.msgid : "")) continue;
        bool reply = false;
        std::string base = subjectBase(r->data.subject ? r->data.subject : "", &reply);
        if (!base.empty()) tops.push_back({r, std::move(base), reply});
    }
    if (cont && !cont()) return;
    std::sort(tops.begin(), tops.end(), [](const Top &a, const Top &b) {
        if (a.row->data.dateTime != b.row->data.dateTime) return a.row->data.dateTime < b.row->data.dateTime;
        return strcmp(a.row->data.msgid, b.row->data.msgid) < 0;
    });
    // The newest thread so far of each subject: the rows are taken by date.
    std::unordered_map<std::string, HeaderRow *> newest;
    for (Top &t : tops) {
        auto it = newest.find(t.base);
        if (t.reply && it != newest.end()) {
            t.row->parent = it->second;
            subjectParents_[t.row] = it->second->data.msgid;
            continue;
        }
        newest[t.base] = t.row;
    }
}
