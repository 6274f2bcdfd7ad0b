#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "settings/field.h"
#include "settings/ini_file.h"
#include "settings/schema.h"

namespace cli {

namespace {

struct Setting {
    const IniFile::Section *section;
    const IniFile::Item *item;
    uint32_t instance;
    std::string key; // as the file writes it

    void *variable() const { return (char *)item->variable + size_t(instance) * item->stride; }
};

// Every key of the program file matching `wanted` ("Key" or "Section/Key"),
// compared without case as the engine compares them.
std::vector<Setting> settingsFind(const std::string &wanted) {
    std::string sectionName, keyName = wanted;
    if (size_t slash = wanted.find('/'); slash != std::string::npos) {
        sectionName = wanted.substr(0, slash);
        keyName = wanted.substr(slash + 1);
    }
    std::vector<Setting> found;
    for (IniFile::Section **sp = programSections; *sp; ++sp) {
        const IniFile::Section &s = **sp;
        if (!sectionName.empty() && Text::cmp(sectionName.c_str(), s.name, false) != 0) continue;
        for (const IniFile::Item *it = s.items; it && it->name && it->type != Field::typeUnknown; ++it) {
            if (!it->variable) continue; // an unbound item holds no setting
            for (uint32_t i = 0; i < it->count; ++i) {
                std::string k = IniFile::key(*it, i);
                if (Text::cmp(k.c_str(), keyName.c_str(), false) == 0) found.push_back({&s, it, i, k});
            }
        }
    }
    return found;
}

bool settingFind(const std::string &wanted, Setting *out) {
    std::vector<Setting> found = settingsFind(wanted);
    if (found.empty()) {
        problem("no setting named '" + wanted + "'");
        return false;
    }
    if (found.size() > 1) {
        std::string choices;
        for (const Setting &s : found)
            choices += (choices.empty() ? "" : ", ") + std::string(s.section->name) + "/" + s.key;
        problem("'" + wanted + "' is in several sections; choose one of " + choices);
        return false;
    }
    *out = found[0];
    return true;
}

// The value as an update of the file writes it.
std::string settingText(const Setting &s) {
    const IniFile::Item &it = *s.item;
    char text[IniFile::lineMax + 1];
    if (Field::convert(Field::typeString, text, it.type, s.variable(), sizeof text, it.size, it.index, it.minimum,
                       it.maximum, it.check) == Field::resultOK)
        return text;
    // Outside its limits (the file is then left alone on update): shown as held.
    if (Field::convert(Field::typeString, text, it.type, s.variable(), sizeof text, it.size, it.index, Field::noMinimum,
                       Field::noMaximum, nullptr) == Field::resultOK)
        return text;
    return "";
}

int configGet(Session &session, const std::string &key) {
    if (!session.startSettings()) return exitFailed;
    Setting s;
    if (!settingFind(key, &s)) return exitFailed;
    std::printf("%s\n", settingText(s).c_str());
    return exitOk;
}

int configSet(Session &session, const std::string &key, const std::string &given) {
    if (!session.startSettings()) return exitFailed;
    // The program writes its settings back when it quits.
    if (!session.lockStore("config")) return exitFailed;
    Setting s;
    if (!settingFind(key, &s)) return exitFailed;
    const IniFile::Item &it = *s.item;
    // A line of the settings file holds no line break.
    std::string value(Text::trim(given));
    if (value.find_first_of("\r\n") != std::string::npos) {
        problem(s.key + " cannot hold a line break in the settings file");
        return exitFailed;
    }
    std::vector<char> old((const char *)s.variable(), (const char *)s.variable() + it.size);
    int r = Field::convert(it.type, s.variable(), Field::typeString, value.c_str(), it.size, value.size() + 1, it.index,
                           it.minimum, it.maximum, it.check);
    if (r != Field::resultOK) {
        // An empty value is refused too: the file reads it as "keep the default".
        memcpy(s.variable(), old.data(), old.size());
        problem(Field::refusal(s.key, it.type, r, it.minimum, it.maximum, it.index));
        return exitFailed;
    }
    IniFile ini;
    if (ini.write(programSections, nullptr) != DiskFile::OK) return exitFailed; // the engine has said why
    return exitOk;
}

} // namespace

int configCommand(Session &session, const std::vector<std::string> &args) {
    // Not cli::argsParse: a value such as "-5" is an operand, not an option.
    std::vector<std::string> operands;
    bool options = true;
    for (const std::string &a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            return usagePrint("config");
        } else if (options && a.rfind("--", 0) == 0) {
            return usageError("config", "unknown option " + a);
        } else {
            operands.push_back(a);
        }
    }
    if (operands.empty()) return usageError("config", "get or set is missing");
    if (operands[0] == "get") {
        if (operands.size() != 2) return usageError("config", "config get takes one KEY");
        return configGet(session, operands[1]);
    }
    if (operands[0] == "set") {
        if (operands.size() != 3) return usageError("config", "config set takes a KEY and a VALUE");
        return configSet(session, operands[1], operands[2]);
    }
    return usageError("config", "unknown action '" + operands[0] + "'");
}

} // namespace cli
