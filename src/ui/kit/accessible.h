// The toolkit's drawn views as assistive technology sees them: a factory of
// QAccessibleInterface objects for plain views (their parts as children) and
// for the lists (a list, a tree or a table of their rows), and the events
// that tell a screen reader the selection moved.
#pragma once

class GroupList;
class QAccessibleInterface;
class QObject;
class QString;

namespace kit {

// Installs the factory (once; GUI thread, with the application made).
void accessibilityInstall();
// Any thread, list locked: the selection changed, or rows came or went. The
// events are sent on the GUI thread, coalesced.
void accessibleSelectionChanged(GroupList *list);
void accessibleRowsChanged(GroupList *list);

} // namespace kit
