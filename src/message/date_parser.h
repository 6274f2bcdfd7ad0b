// Free-form parser for the dates of article headers: RFC 5322 and RFC 1036 forms
// and the obsolete forms that real servers and clients still write (two- and
// three-digit years, zone names, missing seconds or weekday, comments, ISO 8601,
// numeric and dotted forms).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

class DateParser {
public:
    // Seconds since 1970-01-01 00:00:00 GMT (negative before it); nothing when the
    // text is no date this parser can read or lies before 1900. A date without a
    // zone is read as GMT. Numeric dates are read day first ("17-6-2008"), unless
    // only the month-first reading makes sense ("6/17/2008").
    [[nodiscard]] static std::optional<int64_t> parse(std::string_view text);

    static constexpr int64_t firstYear = 1900;
};
