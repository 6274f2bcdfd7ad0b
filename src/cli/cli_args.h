// The options of one subcommand: flags, options with a value ("--host H" or
// "--host=H", repeatable), and the operands; "--" ends the options.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct Args {
    bool help = false;
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> operands;

    bool has(const std::string &flag) const;
    // The last value given for the option; empty when none.
    std::string value(const std::string &option) const;
    bool given(const std::string &option) const;
    std::vector<std::string> all(const std::string &option) const;
};

// False with the reason in *error when an option is unknown or lacks its value.
bool argsParse(const std::vector<std::string> &in, const std::vector<std::string> &flags,
               const std::vector<std::string> &valued, Args *out, std::string *error);

} // namespace cli
