// Typed conversions between setting texts and program variables. Used by the
// settings engine and by dialogs that validate typed input. May use base/ only.
#pragma once
#include <cstdint>

#include "base/str.h"

class FIELD {
public:
    enum TYPE : uint32_t {
        typeUnknown = 0,
        typeBool = 1,      // 1 byte, 0 or 1
        typeDateTime = 2,  // int64_t time value
        typeDouble = 3,
        typeFloat = 4,
        typeInt16 = 5,
        typeInt32 = 6,
        typeInt64 = 7,
        typePhnum = 8,     // text of 101 bytes, digits only
        typeRGB = 9,       // FIELD::RGB
        typeString = 10,
        typeUint8 = 11,
        typeUint16 = 12,
        typeUint32 = 13,
        typeUint64 = 14,
        typeUsecs = 15,    // int64_t duration in microseconds
        typeCount
    };

    // Conversion results.
    enum RESULT : int {
        resultOK = 0,
        resultEmpty = 1,      // the text was empty
        resultBelow = 2,      // below the minimum
        resultAbove = 3,      // above the maximum
        resultRefused = 4,    // the check function refused it
        resultMalformed = 5,  // malformed text, a value without a name, a wrong type pair
    };

    struct RGB {
        uint8_t red, green, blue, alpha;
    };

    // Extra validation: true accepts. Called with a pointer to the candidate
    // value in the variable's own type (for texts: the text itself).
    typedef bool (*CHECK)(const void *value);
    // (destination, source, destination size, source size, index, minimum,
    // maximum, check). Loads take a text source; saves write a text destination.
    typedef int (*CONVERT)(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                           const STR::INDEX *index, long long minimum, long long maximum, CHECK check);

    // Limits meaning "none".
    static constexpr long long noMinimum = INT64_MIN;
    static constexpr long long noMaximum = INT64_MAX;

    static constexpr unsigned long phnumSize = 101;

    struct INFO {
        const char *name;
        TYPE type;
        unsigned long size;  // storage size of a variable; 0 for texts
        bool indexed;        // an index table may name the values
        long long lowest;    // the type's own range
        long long highest;
        CONVERT load;        // text to variable
        CONVERT save;        // variable to text
    };
    // One record per type, in type order; out-of-range types map to record 0.
    static const INFO info[typeCount];
    static const INFO &infoGet(TYPE type);

    // One side must be typeString: to String saves, from String loads, String to
    // String copies within the length limits. Any other pair clears the first
    // byte of the destination and gives resultMalformed.
    [[nodiscard]] static int convert(TYPE toType, void *to, TYPE fromType, const void *from,
                                     unsigned long toSize, unsigned long fromSize, const STR::INDEX *index,
                                     long long minimum, long long maximum, CHECK check);

    // Text to variable. Each first clears its destination and stores only a
    // value that passes every rule. `from` is a NUL-terminated text; fromSize
    // is not looked at beyond it.
    struct LOAD {
        static int Bool(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int dateTime(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Double(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Float(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Int16(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Int32(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Int64(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int phnum(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int rgb(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int string(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint8(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint16(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint32(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint64(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int usecs(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
    };
    // Variable to text. Each checks the value against the limits and the check
    // function first; a value outside them gives an empty text and 2, 3 or 4.
    // `fromSize` is the variable's size (a text's capacity).
    struct SAVE {
        static int Bool(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int dateTime(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Double(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Float(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Int16(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Int32(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Int64(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int phnum(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int rgb(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint8(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint16(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint32(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int Uint64(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
        static int usecs(void *, const void *, unsigned long, unsigned long, const STR::INDEX *, long long, long long, CHECK);
    };
};
