// Writes the texts the program's tables hold (the menu paths and toolbar of
// the command table, the labels and choices the settings schema shows, the
// header columns' default labels) as QT_TRANSLATE_NOOP lines, for the
// catalogue's update (lupdate) to find beside the texts marked in the code.
// Usage: table_texts OUTPUT.cpp
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "settings/schema.h"
#include "storage/header_sort.h"
#include "ui/commands.h"

namespace {

// Turns a text into a C string literal: a quote or backslash gets a backslash before it, and a
// line break becomes \n, so each entry stays on one output line. Other bytes are copied as they
// are.
std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    // The set drops repeats, such as a menu name shared by many commands, and sorts the output, so
    // reordering a table does not change the file.
    std::set<std::pair<std::string, std::string>> texts;
    for (uint32_t c = 1; c < uint32_t(Command::Count); ++c) {
        CommandInfo info = commandInfo(Command(c));
        std::string path = info.path;
        // "File/Folder/Create" yields three texts. After a trailing slash `from` equals the size,
        // the part is empty and skipped, and the missing next slash ends the loop.
        for (size_t from = 0; !path.empty() && from <= path.size();) {
            size_t slash = path.find('/', from);
            std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            if (!part.empty()) texts.insert({"Menu", part});
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
        if (info.toolbarLabel) texts.insert({"Toolbar", info.toolbarLabel});
        if (info.toolbarTip) texts.insert({"Toolbar", info.toolbarTip});
    }
    for (const auto *entries : {&Settings::programSettings(), &Settings::serverSettings()})
        for (const SettingEntry &e : *entries) {
            const SettingShown &shown = e.row->shown;
            if (shown.place == SettingPlace::none || !shown.label) continue;
            texts.insert({"Dialog", shown.label});
            const Text::Index *names = shown.choices == settingCharsetMenu ? nullptr : shown.choices;
            // The row's own choices come first; otherwise the item's index supplies the names,
            // except for yes/no items.
            if (!names && e.item && e.item->type != Field::typeBool && e.item->index != Text::indexNoYes)
                names = e.item->index;
            for (const Text::Index *n = names; n && n->name; ++n) texts.insert({"Dialog", n->name});
        }
    // Must precede the loop, which reads the labels from columnInfo and stops at the first entry
    // without a columnId.
    HeaderColumns::colDefaults();
    for (int i = 0; i < HeaderColumns::columnMax && HeaderColumns::columnInfo[i].columnId; ++i)
        texts.insert({"Column", HeaderColumns::columnInfo[i].label});

    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "// Written by table_texts for the catalogue's update; never compiled.\n");
    for (const auto &[context, text] : texts)
        fprintf(out, "QT_TRANSLATE_NOOP(%s, %s);\n", quoted(context).c_str(), quoted(text).c_str());
    // Buffered output may fail only when flushed, so the result of fclose decides the exit code.
    return fclose(out) == 0 ? 0 : 1;
}
