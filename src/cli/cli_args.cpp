/*
 * Sorts the words of a subcommand into flags, options with values and operands, using the two
 * lists of names the caller passes. argsParse() goes from left to right and stops at the first
 * error, leaving in *out what it had sorted by then; the Args methods then search that result.
 */
#include "cli/cli_args.h"

#include <algorithm>

namespace cli {

bool Args::has(const std::string &flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }

// The loop runs on after a match so that the last one wins: "--host a --host=b" gives "b". An
// empty result can also be an empty value, which given() tells apart.
std::string Args::value(const std::string &option) const {
    std::string v;
    for (const auto &[k, x] : values)
        if (k == option) v = x;
    return v;
}

bool Args::given(const std::string &option) const {
    return std::any_of(values.begin(), values.end(), [&](const auto &p) { return p.first == option; });
}

std::vector<std::string> Args::all(const std::string &option) const {
    std::vector<std::string> v;
    for (const auto &[k, x] : values)
        if (k == option) v.push_back(x);
    return v;
}

bool argsParse(const std::vector<std::string> &in, const std::vector<std::string> &flags,
               const std::vector<std::string> &valued, Args *out, std::string *error) {
    *out = Args{};
    auto known = [](const std::vector<std::string> &list, const std::string &s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    bool options = true;
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string &a = in[i];
        // A lone "-" is an operand, as is each word after "--".
        if (!options || a.size() < 2 || a[0] != '-') {
            out->operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        if (a == "--help" || a == "-h") {
            out->help = true;
            continue;
        }
        std::string name = a, value;
        bool inline_ = false;
        // Only the first "=" of a long option splits it: "--host=a=b" gives "--host" and "a=b".
        if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_ = true;
        }
        // A flag written with "=" is not accepted here and ends as unknown unless it is also a
        // valued option.
        if (known(flags, name) && !inline_) {
            out->flags.push_back(name);
        } else if (known(valued, name)) {
            if (!inline_) {
                if (i + 1 >= in.size()) {
                    *error = "option " + name + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, so "--host --help" stores
                // "--help" as the value.
                value = in[++i];
            }
            out->values.emplace_back(name, value);
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

} // namespace cli
