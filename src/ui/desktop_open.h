// Opening files and links with the desktop's programs. xdg-open reports success
// even when no program is set for a type (and Qt's openUrl with it), so the
// default handler is looked up first and a missing one is said, not guessed.
#pragma once
#include <string>

namespace DesktopOpen {

// The desktop file set to open a MIME type or "x-scheme-handler/SCHEME", as
// xdg-mime names it; empty when none is set. Without xdg-mime nothing can be
// told, and "?" stands for "maybe".
std::string defaultHandler(const std::string &type);
// The MIME type xdg-mime gives a file; empty when it cannot tell.
std::string fileType(const std::string &path);

// Hands the link or file to xdg-open when a program is set for it; false when
// none is (nothing is started then).
bool openLink(const std::string &address);
bool openFile(const std::string &path);

// What a link of this address needs: "x-scheme-handler/SCHEME".
std::string linkHandlerType(const std::string &address);

} // namespace DesktopOpen
