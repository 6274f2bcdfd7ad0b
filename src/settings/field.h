// Typed conversions between setting texts and program variables. Used by the
// settings engine and by dialogs that validate typed input. May use base/ only.
#pragma once
#include <cstdint>
#include <string>

#include "base/text.h"

class Field {
public:
    enum Type : uint32_t {
        typeUnknown = 0,
        typeBool = 1,     // 1 byte, 0 or 1
        typeDateTime = 2, // int64_t time value
        typeDouble = 3,
        typeFloat = 4,
        typeInt16 = 5,
        typeInt32 = 6,
        typeInt64 = 7,
        typePhnum = 8, // text of 101 bytes, digits only
        typeRGB = 9,   // Field::RGB
        typeString = 10,
        typeUint8 = 11,
        typeUint16 = 12,
        typeUint32 = 13,
        typeUint64 = 14,
        typeUsecs = 15, // int64_t duration in microseconds
        typeCount
    };

    // Conversion results.
    enum Result : int {
        resultOK = 0,
        resultEmpty = 1,     // the text was empty
        resultBelow = 2,     // below the minimum
        resultAbove = 3,     // above the maximum
        resultRefused = 4,   // the check function refused it
        resultMalformed = 5, // malformed text, a value without a name, a wrong type pair
    };

    struct Rgb {
        uint8_t red, green, blue, alpha;
    };

    // Extra validation: true accepts. Called with a pointer to the candidate
    // value in the variable's own type (for texts: the text itself).
    typedef bool (*Check)(const void *value);
    // (destination, source, destination size, source size, index, minimum,
    // maximum, check). Loads take a text source; saves write a text destination.
    using Converter = int(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                          const Text::Index *index, long long minimum, long long maximum, Check check);
    using Convert = Converter *;

    // Limits meaning "none".
    static constexpr long long noMinimum = INT64_MIN;
    static constexpr long long noMaximum = INT64_MAX;

    static constexpr unsigned long phnumSize = 101;

    struct Info {
        const char *name;
        Type type;
        unsigned long size; // storage size of a variable; 0 for texts
        bool indexed;       // an index table may name the values
        long long lowest;   // the type's own range
        long long highest;
        Convert load; // text to variable
        Convert save; // variable to text
    };
    // One record per type, in type order; out-of-range types map to record 0.
    static const Info info[typeCount];
    static const Info &infoGet(Type type);

    // Why a value of `type` named `name` was refused, by conversion result
    // ("Port must be at most 65535."); the dialogs and the companion show it.
    // A number whose values have `names` lists the names written for the values
    // within the limits ("TransferLogging must be one of Off, ActionsOnly or ...").
    static std::string refusal(const std::string &name, Type type, int result, long long minimum, long long maximum,
                               const Text::Index *names = nullptr);

    // One side must be typeString: to String saves, from String loads, String to
    // String copies within the length limits. Any other pair clears the first
    // byte of the destination and gives resultMalformed.
    [[nodiscard]] static int convert(Type toType, void *to, Type fromType, const void *from, unsigned long toSize,
                                     unsigned long fromSize, const Text::Index *index, long long minimum,
                                     long long maximum, Check check);

    // Text to variable. Each first clears its destination and stores only a
    // value that passes every rule. `from` is a NUL-terminated text; fromSize
    // is not looked at beyond it.
    struct Load {
        static Converter convertBool, dateTime, convertDouble, convertFloat, convertInt16, convertInt32, convertInt64,
            phnum, rgb, string, convertUint8, convertUint16, convertUint32, convertUint64, usecs;
    };
    // Variable to text. Each checks the value against the limits and the check
    // function first; a value outside them gives an empty text and 2, 3 or 4.
    // `fromSize` is the variable's size (a text's capacity).
    struct Save {
        static Converter convertBool, dateTime, convertDouble, convertFloat, convertInt16, convertInt32, convertInt64,
            phnum, rgb, convertUint8, convertUint16, convertUint32, convertUint64, usecs;
    };
};
