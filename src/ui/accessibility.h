// The interface's own accessibility: the message text's interface (its text
// and links), installed beside the toolkit's factory for the drawn views.
#pragma once

class MessageTextView;

// Installs the factory (once; GUI thread, with the application made).
void accessibilityUiInstall();
// The message text was replaced: its links and text are new (GUI thread).
void accessibleLinksChanged(MessageTextView *view);
