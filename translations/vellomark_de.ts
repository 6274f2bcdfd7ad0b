<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>About</name>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Accessibility</name>
    <message>
        <source>%1 of %2 parts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sorted ascending</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sorted descending</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n unread</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Unread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attachments</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n articles</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Alert</name>
    <message>
        <source>The news storage is in use by %s.

Start %s again when it has finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The news storage could not be locked: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a server...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome to %s!

It appears that this is the first time the program is being run.  To read news, add the account of your news server: its host name, port and security, and your name and e-mail address for posting.  The program then offers to download the server&apos;s list of newsgroups, so that you can choose the ones to read.

You can do this later from the Account menu; Getting Started in the Help menu explains each step.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The certificate of server &apos;%s&apos; (%s) could not be verified:

%s
Trust this certificate for this server?  Compare the fingerprint with the one your news provider publishes.  If the certificate changes later, you will be asked again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Errors occurred during the transfer.  Check the news transfer window for details.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message does not have posting server node attribute.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No signature file specified.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t read signature file.

Filename: %s
Problem: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The message doesn&apos;t contain any text.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The message does not have a subject line.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The message does not have a newsgroups line.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server &apos;%s&apos; still posts as the example identity (%s &lt;%s&gt;).

Set your own name and e-mail address in its account settings (Edit Server...), or with: vellomark-cli server set &apos;%s&apos; --name NAME --email ADDRESS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The author asks for replies by e-mail (Followup-To: poster): the reply goes to the mail program.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t read the killfile.  It is left as it is, and posters added to it now will not be saved.

Path: %s
Problem: %s
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t read %lu line%s of the killfile.  %s kept in the file as %s, and can be corrected with a text editor.

Path: %s
First such line: %lu
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your storage path is on a file system that cannot be written to (%s, mounted read-only).  Choose a storage path on a writable file system.

Path: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your storage path is on a %s file system, which does not keep extended attributes (user.*).  Message files keep their header values in them, so the storage path must be on a file system that does, such as ext4, XFS or Btrfs.

Path: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%s.

Path: %s
Problem: %s
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid storage path: %s

Path: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t create storage directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t access storage directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t send storage directory to the trash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t rename storage directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t read newsgroups file.
Filename: %s
Problem: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t write newsgroups file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No free message file name is left in %s.

Path: %s
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not move message file to &apos;Sent Messages&apos; because it contains too many files!  Clean out the folder before sending any more messages.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected action can only be performed on messages in newsgroups.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The article answered names no address to reply to.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set Followup-To</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Post</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This message has no server to post to, so there is no list of newsgroups to choose from.  Type the newsgroups into the field, separated by commas without spaces.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The list of newsgroups of server &apos;%s&apos; has not been downloaded yet.  Choose &quot;Download newsgroup list ...&quot; in the Account menu of the main window, then press &quot;Newsgroups:&quot; again.  Until then, type the newsgroups into the field, separated by commas without spaces.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t save the attachment as &apos;%s&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark for Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The attachment &apos;%s&apos; is a program or a script: opening it may run it on this computer.

Open it anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save As...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t launch attachment &apos;%s&apos;.  No program is set to open files of its MIME type (for example with &quot;xdg-mime default &lt;program&gt;.desktop %s&quot;, or in your desktop&apos;s default applications).

MIME type: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attachment &apos;%s&apos; was saved as &apos;%s&apos;: the folder&apos;s file system does not allow some characters of its name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attachment &apos;%s&apos; was decoded, but %s failed the CRC or size check, so the file is damaged.  It was saved as &apos;%s&apos; and not opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There was a problem decoding attachment &apos;%s&apos;.  The original message%s may be corrupt or you might not have enough free disk space.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No storage location is currently selected.  To select one, click on one of the folder, server, or newsgroup icons.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The currently selected storage location cannot contain messages.  Click on a folder or newsgroup.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No messages are currently selected.  To select a message, click on its icon.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected message has already been downloaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All of the selected messages have already been downloaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete for Good</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete these %lu messages for good?

Moved to the Trash they still take their space on the disk until the Trash is emptied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide Them</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The killfile now hides the %zu message%s of %s in this newsgroup, and their articles from now on.%s

Removing the poster from the killfile (Edit &gt; Killfile) brings them back as they were.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The message is no part of a posting of several articles: its attachments are saved from the message view.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Part%s %s of this posting %s not here: the whole file cannot be saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not every part of the posting arrived: it was not saved. The transfer window says why.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The posting&apos;s first part holds no attachment that can be decoded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file cannot be saved as &quot;%s&quot; in %s.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t open the link: no program is set to open &quot;%s&quot; links.

Link: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t open help file.  %s has not been installed properly, cannot continue.

Filename: %s

Problem: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t open help file.

Filename: %s

Problem: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This link is not a web, news or mail link, and opening it may open a file or start a program on this computer.

Link: %s

Open it with the program set for &quot;%s&quot; links?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t open the link: no program is set to open &quot;%s&quot; links.

Links are opened with xdg-open, which needs a program registered for %s (for example with &quot;xdg-mime default &lt;program&gt;.desktop %s&quot;, or in your desktop&apos;s default applications).

Link: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attachments cannot be processed while displaying message headers.  Turn off headers display and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The current message doesn&apos;t contain any attachments.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The attachment&apos;s file name &quot;%s&quot; cannot be used.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The attachment cannot be saved as &quot;%s&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No %s is currently selected.  To select a %s, click on its icon.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait until the program has finished reading storage information before performing this operation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are no server accounts.  Select the Account menu, then Create.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to remove %s &apos;%s&apos;?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is already a %s underneath &apos;%s&apos; named &apos;%s&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is already a %s named &apos;%s&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroup &apos;%s&apos; is not configured for downloading.  Right-click on it and select &apos;Download Headers&apos; or &apos;Download Headers and Bodies&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download a list of all newsgroups from server &apos;%s&apos;?

It is recommended that you do this.  It takes a while but it only needs to be done once.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That action is already in the request queue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are no messages in the Outbox for the current server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload actions for all Outbox messages are already in the request queue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Outbox messages are ready to be sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder &apos;%s&apos; is required for proper operation of the program and cannot be removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroups cannot be renamed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder &apos;%s&apos; is required for proper operation of the program and cannot be renamed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t read &apos;%s&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%s%zu newsgroups subscribed on %s, %zu subscribed already; %zu stored messages marked read.%s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t write &apos;%s&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the Outbox or Drafts folder, click on the message you want to edit, then try this operation again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a newsgroup, click on the message you want to reply to, then try this operation again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click on the message you want to %s, then try this operation again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This message names no address to reply to.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only your own articles can be cancelled: one in Sent Messages, or one from your account&apos;s address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This message has no Message-ID or newsgroups, so it cannot be cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t %s %lu message%s to the folder.

First of them: %s
Problem: %s</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Column</name>
    <message>
        <source>Author</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Charset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E-Mail Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ComposeWindow</name>
    <message>
        <source>Subject:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroups:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not archive</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DecodeWindow</name>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <source>Actions and transfers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actions only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add it to replies too</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add the signature to new messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply the killfile while downloading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Articles at most:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask before deleting more messages than:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Character set of new messages:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Character set of new newsgroups:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Days to keep messages:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete newsgroup messages for good, not to the Trash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deutsch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expand threads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetch a message&apos;s body when it is opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Font size:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Font style:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group messages by thread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers and bodies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers at most:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Join replies without references to threads by subject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language (next start):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limit how much is downloaded at once</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message font (empty: fixed width):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New newsgroups download:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the transfer window when a transfer starts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Organization:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Posting E-Mail:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Posting Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>STARTTLS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save attachments in:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Security:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server Requires Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show HTML messages as HTML</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show a posting of several articles as one row</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show all header lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show messages already read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the toolbar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signature file:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip articles larger than (MB):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip articles with a header line over (KB):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start NNTP.log afresh past (MB):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start replies below the quoted text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TLS (port 563)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktop&apos;s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer log (NNTP.log):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the desktop&apos;s colours (off: the program&apos;s own; next start)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wrap lines at (characters):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>X-Program-URL (empty: none):</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FindWindow</name>
    <message>
        <source>Words in subject, author or text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Author</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type words and press Enter.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type one or more words.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a folder or newsgroup in the storage tree first, or search everything.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GroupSelectWindow</name>
    <message>
        <source>Filter:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>part of a name or description, such as  binaries  or  linux;  alt.*  for a hierarchy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroups of the server:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subscribe &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt; Unsubscribe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download for new subscriptions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers and bodies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Double-click a newsgroup to add it, or select several and press &apos;Add &gt;&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HeaderList</name>
    <message>
        <source>Filter by subject or author</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply to newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unmark for download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark for download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add to killfile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get older headers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark as unread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark as read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark thread read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark thread unread</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <source>&lt; Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contents</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KillfileWindow</name>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E-mail address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Added</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expires</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set expiry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selected:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That poster cannot be added: listed already, or no name and no address.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Menu</name>
    <message>
        <source>About ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actions ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow HTML</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attachment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto display</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Message ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Catch-up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Character set ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear clipboard text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Marked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download newsgroup list ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit killfile ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expand threads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Subscriptions ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find messages ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Getting Started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group according to thread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help Index</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import Subscriptions ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Introduction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Killfile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Folder or Newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Thread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Unread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Older Headers of Newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferences ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous Folder or Newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous Pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous Thread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ROT13</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply to Author ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Whole Posting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select newsgroups ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show all Headers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show read messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Un-mark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MessagePane</name>
    <message>
        <source>This message has not been downloaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fetching the message from the server ...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StoragePane</name>
    <message>
        <source>Copy here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Toolbar</name>
    <message>
        <source>A new message to the selected newsgroup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compose</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download new messages of all servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go to the next unread message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark the selected messages read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Unread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply to the selected message</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
