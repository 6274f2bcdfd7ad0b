// The program's file types in the shared-mime-info database of the user
// ($XDG_DATA_HOME/mime), and look-ups of types by file-name extension.
// Plain C++; uses base/ only.
#pragma once
#include <cstdint>
#include <string>

class FileTypes {
public:
    // One typed attribute of a file type, as a file browser would show it.
    struct AttrDesc {
        const char *name;
        const char *publicName;
        uint32_t type;
        bool viewable;
        bool editable;
        int32_t width;
        int32_t alignment; // 0 left, 1 right
        bool indexed;
    };

    struct FileType {
        const char *icon; // SVG document of the type's icon, or null
        const char *mimeType;
        const char *shortDesc;
        const char *longDesc;
        const char *const *extensions; // ends with null
        const AttrDesc *attributes;    // ends with a row whose name is null
    };

    // Enters the type unless the database already has our entry for it (an
    // existing entry is never changed). False when nothing could be written.
    static bool install(const FileType *type);
    // Removes our entry for the type and its icon; true when nothing of ours is left.
    static bool uninstall(const FileType *type);
    // Attribute indexes live with each storage tree (files/attrindex.h), which
    // creates them when it opens; these only report whether the type has any.
    static bool indexInstall(const FileType *type);
    static bool indexUninstall(const FileType *type);

    // The text after the last '.', when that dot is neither first nor last and
    // something other than white space stands before it; trimmed, cut to capacity.
    static bool extGet(const char *filename, char *out, unsigned long capacity);
    // Whether the database lists `extension` for `type` (ASCII case ignored).
    static bool checkExtensions(const char *type, const char *extension);
    // Whether the file name's extension belongs to the type: the database's
    // list or the type's own table.
    static bool extension(const FileType *type, const char *filename);
    // The first type of the database whose extensions include the file name's.
    static bool typeString(const char *filename, std::string *type);
    // Path of an icon file for the type (own icon, then its generic icon, then
    // the generic text or binary icon); empty when the theme has none.
    static std::string iconPath(const char *type);

    // Where our entries go: $XDG_DATA_HOME (default ~/.local/share).
    static std::string dataHome();
    // Forget what was read of the database (after install/uninstall, or in tests).
    static void reload();
    static std::string packagePath(const char *mimeType);
    static std::string iconFileName(const char *mimeType); // "text-x-vellomark.svg"
};
