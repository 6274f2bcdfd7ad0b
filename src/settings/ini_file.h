// The settings-file engine: reads, updates and freshly writes initialisation
// files described by section and item tables. It knows no setting itself (the
// tables are in settings/schema.h). May use base/ and files/ only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "files/disk_file.h"
#include "settings/field.h"

class IniFile {
public:
    // One key; for an item with several instances the stem of the numbered keys
    // ("%s%04lu", counted from 1).
    struct Item {
        const char *name;        // null ends an item array (with type typeUnknown)
        const char *defaultText; // a fresh file's value instead of the variable's
        const char *help;        // comment after the key's line in a fresh file
        Field::Type type;
        void *variable;           // instance 0; may be bound at run time
        uint32_t size;            // bytes of one instance (a text's capacity)
        const Text::Index *index; // value names for booleans and unsigned numbers
        long long minimum;        // Field::noMinimum: none (texts: shortest length)
        long long maximum;        // Field::noMaximum: none (texts: longest length)
        Field::Check check;
        uint32_t count;        // instances (1 for a plain key)
        uint32_t stride;       // bytes from one instance's variable to the next
        uint32_t required;     // instances 0 .. required-1 must be in the file
        uint32_t defaultCount; // instances a fresh file gets
        uint32_t saveCount;    // instances an update writes back
        bool clearMissing;     // count >= 2: a missing instance is zeroed, and
                               // instances >= saveCount are dropped on update
        uint32_t group;        // on the first item of a group: its item count
    };

    struct Section {
        const char *name;
        const char *help;
        Item *items;
        bool write;  // written into a fresh file
        bool secret; // the file holds a password: created and kept mode 0600
        // An update keeps lines of keys this version does not know (written by an
        // earlier version); they are never read. Otherwise such lines are dropped.
        bool keepUnknown = false;
    };

    enum LineType : char {
        lineBlank = 'B',
        lineComment = 'C',
        lineGarbage = 'G', // unrecognised
        lineItem = 'I',
        lineSection = 'S',
    };

    enum Error : int32_t {
        errNone = 0,
        errRead = 1, // reading the lines failed
        errRename = 2,
        errErase = 3,
        errOpen = 4,
        errWrite = 5,     // writing a line or the type attributes failed
        errMissing = 100, // a required instance has no line
        errInvalid = 101, // the value failed conversion or validation
        errNoValue = 102, // a required instance has a line without a value
        errEmpty = 103,   // the file holds no key at all (a write that never finished)
    };

    // One line of the file. Empty texts stand for none.
    struct List {
        uint32_t line = 0;
        LineType type = lineGarbage;
        std::string raw;
        std::string name;
        std::string value;
        std::string comment; // from its ';' to the end of the line
                             // (the first ';' after a quoted value)
        bool used = false;
        bool changed = false;
    };

    struct ErrorList {
        Error code = errNone;
        DiskFile::Error fileError = DiskFile::OK;
        const char *ext = ".ini";
        uint32_t line = 0;
        std::string section;
        std::string key; // the instance's key
        uint32_t instance = 0;
    };

    static constexpr unsigned maxErrors = 4;
    static constexpr size_t lineMax = 300;   // lines the engine formats
    static constexpr size_t valueMax = 1000; // longest value read
    static constexpr size_t commentColumn = 39;
    static constexpr size_t alertMax = 2999;
    static constexpr size_t pathMax = 300;

    IniFile();
    ~IniFile();
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    // `name` given and not empty: the file is name + ".ini" (backup ".bak");
    // otherwise the program's name + ".ini" in the user's settings directory.
    // Each returns 0 or the file error of the first problem (15 for values);
    // 23 when the file does not exist (read and write report nothing then).
    // Writes replace the file whole (files/file_replace.h) and keep the file
    // they replace as the backup when it read without a problem. A file that
    // cannot be read, is empty or holds a bad value is read from its backup
    // instead when that reads cleanly, with one notice line naming both.
    [[nodiscard]] DiskFile::Error read(Section **sections, const char *name);
    DiskFile::Error write(Section **sections, const char *name);
    DiskFile::Error writeDefault(Section **sections, const char *name);

    // Registers and removes the settings-file type with the file-type database.
    static bool mimeInstall();
    static bool mimeUninstall();

    // The settings-file type as the file-type database receives it.
    static constexpr const char *mimeType = "text/x-initialization";
    static constexpr const char *mimeShort = "Initialization file";
    static constexpr const char *mimeLong = "Saved state data text file";
    static constexpr const char *mimeExtension = "ini";

    // Parses one line into a record (exposed for tests).
    static List parse(const std::string &text, uint32_t line);
    // A value as a line holds it: as it is, or in double quotes (a quote inside
    // doubled) when it holds a ';', starts or ends with a blank, or starts with
    // a quote. Such a quoted value reads back as the text between the quotes.
    static std::string valueText(std::string_view value);
    // Whether a value can be written at all (it holds no line break).
    static bool writable(const char *value);
    // Key of an instance: the name below 2 instances, else name + "%04lu" of i+1.
    static std::string key(const Item &item, uint32_t instance);
    // The alert text for a list of problems (exposed for tests).
    static std::string alertText(const ErrorList *errors, unsigned count, const char *progName,
                                 const std::string &iniPath, const std::string &bakPath);
    // One problem in words ("Line 3: [Server] item 'Port' is set to an invalid value").
    static std::string errorText(const ErrorList &error);

private:
    void reset();
    void record(Error code, DiskFile::Error fileError, const char *ext, uint32_t line = 0,
                const Section *section = nullptr, const Item *item = nullptr, uint32_t instance = 0);
    void alert();
    DiskFile::Error finish();
    DiskFile::Error pathRefused();
    bool pathsSet(const char *name);
    DiskFile::Error load(const std::string &path, const char *ext, bool *missing);
    bool hasItems() const;
    // Converts every bound instance from the lines: into its variable with
    // `bind`, else only checked. Problems are recorded when `report` is set.
    bool verify(Section **sections, bool bind, bool report, const char *ext);
    // Loads the file and says whether it reads without a problem (nothing recorded).
    bool loadGood(Section **sections, const std::string &path, const char *ext, bool *missing, DiskFile::Error *loaded);
    DiskFile::Error store(bool secret, bool backup);
    DiskFile::Error storeLines(const std::vector<std::string> &text, bool secret, bool backup);
    static void quoted(List *l);
    long find(const Section &section, const std::string &key, bool mark);
    static bool secretList(Section **sections);
    static std::string formatLine(const std::string &body, const char *help, bool numbered, uint32_t instance);

    Lock lock_;
    ErrorList errors_[maxErrors];
    unsigned errorCount_ = 0;
    DiskFile::Error first_ = DiskFile::OK;
    std::string iniPath_, bakPath_;
    std::vector<List> lines_;
};
