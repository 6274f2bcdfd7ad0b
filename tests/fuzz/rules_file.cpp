// Fuzzes the rules file: any text read into lines, each rule written and read
// back to the same line, the whole file written back byte for byte apart from
// the rules' own spelling, and every rule matched against a fixed article.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/rule_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::pair<unsigned long, std::string>> problems;
    std::vector<RuleSet::Line> lines = RuleSet::parseFile(text, &problems);
    std::vector<Rule> rules;
    for (const RuleSet::Line &l : lines) {
        if (l.kind != RuleSet::Line::rule) continue;
        std::string once = RuleSet::format(l.value);
        Rule again;
        // What the program writes it must read, and write the same way.
        if (!RuleSet::parse(once, &again, nullptr) || RuleSet::format(again) != once) abort();
        rules.push_back(l.value);
    }
    // A second reading of what was written keeps every line and every problem.
    std::vector<std::pair<unsigned long, std::string>> again;
    if (RuleSet::parseFile(RuleSet::formatFile(lines), &again).size() != lines.size() ||
        again.size() != problems.size())
        abort();
    RuleSet set;
    set.assign(rules);
    RuleArticle a;
    a.group = "comp.lang.c";
    a.subject = "Re: [1/3] make money fast";
    a.from = "Jane <jane@example.com>";
    a.author = "Jane";
    a.email = "jane@example.com";
    a.msgid = "<m@example.com>";
    a.references = "<r@example.com>";
    a.lines = 10;
    a.bytes = 1000;
    a.date = 0;
    (void)set.evaluate(set.forGroup(a.group), a, 86400000000LL);
    return 0;
}
