// Free-form parser for the dates of article headers: RFC 5322 and RFC 1036 forms
// and the obsolete forms that real servers and clients still write (two- and
// three-digit years, zone names, missing seconds or weekday, comments, ISO 8601).
#pragma once
#include <cstdint>
#include <string_view>

class DateParser {
public:
    // Seconds since 1970-01-01 00:00:00 GMT; 0 when the text is no date this parser
    // can read or lies before 1970. A date without a zone is read as GMT.
    [[nodiscard]] static int64_t parse(std::string_view text);
};
