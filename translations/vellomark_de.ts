<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>About</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>Über %1</translation>
    </message>
</context>
<context>
    <name>Accessibility</name>
    <message>
        <source>%1 of %2 parts</source>
        <translation>%1 von %2 Teilen</translation>
    </message>
    <message>
        <source>Message text</source>
        <translation>Nachrichtentext</translation>
    </message>
    <message>
        <source>Sorted ascending</source>
        <translation>Aufsteigend sortiert</translation>
    </message>
    <message>
        <source>Sorted descending</source>
        <translation>Absteigend sortiert</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Newsgroup</source>
        <translation>Newsgruppe</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message numerus="yes">
        <source>%n unread</source>
        <translation>
            <numerusform>%n ungelesen</numerusform>
            <numerusform>%n ungelesen</numerusform>
        </translation>
    </message>
    <message>
        <source>Unread</source>
        <translation>Ungelesen</translation>
    </message>
    <message>
        <source>Attachments</source>
        <translation>Anhänge</translation>
    </message>
    <message numerus="yes">
        <source>%n articles</source>
        <translation>
            <numerusform>%n Artikel</numerusform>
            <numerusform>%n Artikel</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Alert</name>
    <message>
        <source>The news storage is in use by %s.

Start %s again when it has finished.</source>
        <translation>Der Nachrichtenspeicher wird von %s benutzt.

Starten Sie %s erneut, wenn es fertig ist.</translation>
    </message>
    <message>
        <source>The news storage could not be locked: %s</source>
        <translation>Der Nachrichtenspeicher konnte nicht gesperrt werden: %s</translation>
    </message>
    <message>
        <source>Not now</source>
        <translation>Nicht jetzt</translation>
    </message>
    <message>
        <source>Add a server...</source>
        <translation>Server hinzufügen …</translation>
    </message>
    <message>
        <source>Welcome to %s!

It appears that this is the first time the program is being run.  To read news, add the account of your news server: its host name, port and security, and your name and e-mail address for posting.  The program then offers to download the server&apos;s list of newsgroups, so that you can choose the ones to read.

You can do this later from the Account menu; Getting Started in the Help menu explains each step.</source>
        <translation>Willkommen bei %s!

Das Programm scheint zum ersten Mal zu laufen.  Um News zu lesen, fügen Sie das Konto Ihres Newsservers hinzu: seinen Hostnamen, Port und seine Sicherheit sowie Ihren Namen und Ihre E-Mail-Adresse zum Schreiben.  Danach bietet das Programm an, die Liste der Newsgruppen des Servers herunterzuladen, damit Sie die zu lesenden auswählen können.

Sie können dies auch später über das Menü Konto tun; Erste Schritte im Menü Hilfe erklärt jeden Schritt.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Trust</source>
        <translation>Vertrauen</translation>
    </message>
    <message>
        <source>The certificate of server &apos;%s&apos; (%s) could not be verified:

%s
Trust this certificate for this server?  Compare the fingerprint with the one your news provider publishes.  If the certificate changes later, you will be asked again.</source>
        <translation>Das Zertifikat des Servers &apos;%s&apos; (%s) konnte nicht geprüft werden:

%s
Diesem Zertifikat für diesen Server vertrauen?  Vergleichen Sie den Fingerabdruck mit dem, den Ihr Newsanbieter veröffentlicht.  Ändert sich das Zertifikat später, werden Sie erneut gefragt.</translation>
    </message>
    <message>
        <source>Errors occurred during the transfer.  Check the news transfer window for details.</source>
        <translation>Bei der Übertragung sind Fehler aufgetreten.  Einzelheiten zeigt das Fenster der News-Übertragung.</translation>
    </message>
    <message>
        <source>Message does not have posting server node attribute.</source>
        <translation>Die Nachricht hat kein Attribut für den Server, über den sie gesendet wird.</translation>
    </message>
    <message>
        <source>No signature file specified.</source>
        <translation>Keine Signaturdatei angegeben.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read signature file.

Filename: %s
Problem: %s</source>
        <translation>Die Signaturdatei konnte nicht gelesen werden.

Dateiname: %s
Problem: %s</translation>
    </message>
    <message>
        <source>The message doesn&apos;t contain any text.</source>
        <translation>Die Nachricht enthält keinen Text.</translation>
    </message>
    <message>
        <source>The message does not have a subject line.</source>
        <translation>Die Nachricht hat keine Betreffzeile.</translation>
    </message>
    <message>
        <source>The message does not have a newsgroups line.</source>
        <translation>Die Nachricht hat keine Newsgroups-Zeile.</translation>
    </message>
    <message>
        <source>The server &apos;%s&apos; still posts as the example identity (%s &lt;%s&gt;).

Set your own name and e-mail address in its account settings (Edit Server...), or with: vellomark-cli server set &apos;%s&apos; --name NAME --email ADDRESS</source>
        <translation>Der Server &apos;%s&apos; schreibt noch mit der Beispielidentität (%s &lt;%s&gt;).

Tragen Sie in seinen Kontoeinstellungen (Server bearbeiten …) Ihren eigenen Namen und Ihre E-Mail-Adresse ein, oder mit: vellomark-cli server set &apos;%s&apos; --name NAME --email ADRESSE</translation>
    </message>
    <message>
        <source>The author asks for replies by e-mail (Followup-To: poster): the reply goes to the mail program.</source>
        <translation>Der Autor bittet um Antworten per E-Mail (Followup-To: poster): die Antwort geht an das E-Mail-Programm.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read the killfile.  It is left as it is, and posters added to it now will not be saved.

Path: %s
Problem: %s
</source>
        <translation>Die Killfile konnte nicht gelesen werden.  Sie bleibt, wie sie ist, und jetzt hinzugefügte Verfasser werden nicht gespeichert.

Pfad: %s
Problem: %s
</translation>
    </message>
    <message>
        <source>Couldn&apos;t read %lu line%s of the killfile.  %s kept in the file as %s, and can be corrected with a text editor.

Path: %s
First such line: %lu
</source>
        <translation>%lu Zeile(n)%.0s der Killfile konnten nicht gelesen werden.%.0s Sie bleiben in der Datei%.0s und können mit einem Texteditor berichtigt werden.

Pfad: %s
Erste solche Zeile: %lu
</translation>
    </message>
    <message>
        <source>Your storage path is on a file system that cannot be written to (%s, mounted read-only).  Choose a storage path on a writable file system.

Path: %s</source>
        <translation>Ihr Speicherpfad liegt auf einem Dateisystem, auf das nicht geschrieben werden kann (%s, schreibgeschützt eingehängt).  Wählen Sie einen Speicherpfad auf einem beschreibbaren Dateisystem.

Pfad: %s</translation>
    </message>
    <message>
        <source>Your storage path is on a %s file system, which does not keep extended attributes (user.*).  Message files keep their header values in them, so the storage path must be on a file system that does, such as ext4, XFS or Btrfs.

Path: %s</source>
        <translation>Ihr Speicherpfad liegt auf einem %s-Dateisystem, das keine erweiterten Attribute (user.*) speichert.  Nachrichtendateien halten ihre Kopfzeilen darin, daher muss der Speicherpfad auf einem Dateisystem liegen, das sie speichert, etwa ext4, XFS oder Btrfs.

Pfad: %s</translation>
    </message>
    <message>
        <source>%s.

Path: %s
Problem: %s
</source>
        <translation>%s.

Pfad: %s
Problem: %s
</translation>
    </message>
    <message>
        <source>Invalid storage path: %s

Path: %s</source>
        <translation>Ungültiger Speicherpfad: %s

Pfad: %s</translation>
    </message>
    <message>
        <source>Couldn&apos;t create storage directory</source>
        <translation>Das Speicherverzeichnis konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>Can&apos;t access storage directory</source>
        <translation>Auf das Speicherverzeichnis kann nicht zugegriffen werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t send storage directory to the trash</source>
        <translation>Das Speicherverzeichnis konnte nicht in den Papierkorb gelegt werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t rename storage directory</source>
        <translation>Das Speicherverzeichnis konnte nicht umbenannt werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t read newsgroups file.
Filename: %s
Problem: %s</source>
        <translation>Die Newsgruppen-Datei konnte nicht gelesen werden.
Dateiname: %s
Problem: %s</translation>
    </message>
    <message>
        <source>Couldn&apos;t write newsgroups file</source>
        <translation>Die Newsgruppen-Datei konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>No free message file name is left in %s.

Path: %s
</source>
        <translation>In %s ist kein freier Name für eine Nachrichtendatei mehr übrig.

Pfad: %s
</translation>
    </message>
    <message>
        <source>Could not move message file to &apos;Sent Messages&apos; because it contains too many files!  Clean out the folder before sending any more messages.</source>
        <translation>Die Nachrichtendatei konnte nicht nach &apos;Gesendete Nachrichten&apos; verschoben werden, weil der Ordner zu viele Dateien enthält!  Räumen Sie den Ordner auf, bevor Sie weitere Nachrichten senden.</translation>
    </message>
    <message>
        <source>The selected action can only be performed on messages in newsgroups.</source>
        <translation>Die gewählte Aktion ist nur für Nachrichten in Newsgruppen möglich.</translation>
    </message>
    <message>
        <source>The article answered names no address to reply to.</source>
        <translation>Der beantwortete Artikel nennt keine Adresse für eine Antwort.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Copy Text</source>
        <translation>Text kopieren</translation>
    </message>
    <message>
        <source>Set Followup-To</source>
        <translation>Followup-To setzen</translation>
    </message>
    <message>
        <source>Post</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>This message has no server to post to, so there is no list of newsgroups to choose from.  Type the newsgroups into the field, separated by commas without spaces.</source>
        <translation>Diese Nachricht hat keinen Server, über den sie gesendet wird, daher gibt es keine Liste von Newsgruppen zur Auswahl.  Geben Sie die Newsgruppen in das Feld ein, durch Kommas ohne Leerzeichen getrennt.</translation>
    </message>
    <message>
        <source>The list of newsgroups of server &apos;%s&apos; has not been downloaded yet.  Choose &quot;Download newsgroup list ...&quot; in the Account menu of the main window, then press &quot;Newsgroups:&quot; again.  Until then, type the newsgroups into the field, separated by commas without spaces.</source>
        <translation>Die Newsgruppen-Liste des Servers &apos;%s&apos; wurde noch nicht heruntergeladen.  Wählen Sie &quot;Newsgruppen-Liste herunterladen …&quot; im Menü Konto des Hauptfensters und drücken Sie dann erneut &quot;Newsgruppen:&quot;.  Bis dahin geben Sie die Newsgruppen in das Feld ein, durch Kommas ohne Leerzeichen getrennt.</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the attachment as &apos;%s&apos;.</source>
        <translation>Der Anhang konnte nicht als &apos;%s&apos; gespeichert werden.</translation>
    </message>
    <message>
        <source>Mark for Download</source>
        <translation>Zum Herunterladen markieren</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>The attachment &apos;%s&apos; is a program or a script: opening it may run it on this computer.

Open it anyway?</source>
        <translation>Der Anhang &apos;%s&apos; ist ein Programm oder ein Skript: ihn zu öffnen kann ihn auf diesem Rechner ausführen.

Trotzdem öffnen?</translation>
    </message>
    <message>
        <source>Save As...</source>
        <translation>Speichern unter …</translation>
    </message>
    <message>
        <source>Couldn&apos;t launch attachment &apos;%s&apos;.  No program is set to open files of its MIME type (for example with &quot;xdg-mime default &lt;program&gt;.desktop %s&quot;, or in your desktop&apos;s default applications).

MIME type: %s</source>
        <translation>Der Anhang &apos;%s&apos; konnte nicht geöffnet werden.  Für Dateien seines MIME-Typs ist kein Programm eingestellt (etwa mit &quot;xdg-mime default &lt;programm&gt;.desktop %s&quot; oder in den Standardanwendungen Ihres Desktops).

MIME-Typ: %s</translation>
    </message>
    <message>
        <source>Attachment &apos;%s&apos; was saved as &apos;%s&apos;: the folder&apos;s file system does not allow some characters of its name.</source>
        <translation>Der Anhang &apos;%s&apos; wurde als &apos;%s&apos; gespeichert: das Dateisystem des Ordners erlaubt einige Zeichen seines Namens nicht.</translation>
    </message>
    <message>
        <source>Attachment &apos;%s&apos; was decoded, but %s failed the CRC or size check, so the file is damaged.  It was saved as &apos;%s&apos; and not opened.</source>
        <translation>Der Anhang &apos;%s&apos; wurde dekodiert, aber %s hat die CRC- oder Größenprüfung nicht bestanden, die Datei ist also beschädigt.  Sie wurde als &apos;%s&apos; gespeichert und nicht geöffnet.</translation>
    </message>
    <message>
        <source>There was a problem decoding attachment &apos;%s&apos;.  The original message%s may be corrupt or you might not have enough free disk space.</source>
        <translation>Beim Dekodieren des Anhangs &apos;%s&apos; ist ein Problem aufgetreten.  Die ursprüngliche(n) Nachricht(en)%.0s ist vielleicht beschädigt, oder es ist nicht genug freier Speicherplatz vorhanden.</translation>
    </message>
    <message>
        <source>No storage location is currently selected.  To select one, click on one of the folder, server, or newsgroup icons.</source>
        <translation>Es ist kein Speicherort ausgewählt.  Klicken Sie zum Auswählen auf eines der Ordner-, Server- oder Newsgruppen-Symbole.</translation>
    </message>
    <message>
        <source>The currently selected storage location cannot contain messages.  Click on a folder or newsgroup.</source>
        <translation>Der ausgewählte Speicherort kann keine Nachrichten enthalten.  Klicken Sie auf einen Ordner oder eine Newsgruppe.</translation>
    </message>
    <message>
        <source>No messages are currently selected.  To select a message, click on its icon.</source>
        <translation>Es sind keine Nachrichten ausgewählt.  Klicken Sie zum Auswählen einer Nachricht auf ihr Symbol.</translation>
    </message>
    <message>
        <source>The selected message has already been downloaded.</source>
        <translation>Die ausgewählte Nachricht wurde bereits heruntergeladen.</translation>
    </message>
    <message>
        <source>All of the selected messages have already been downloaded.</source>
        <translation>Alle ausgewählten Nachrichten wurden bereits heruntergeladen.</translation>
    </message>
    <message>
        <source>Delete for Good</source>
        <translation>Endgültig löschen</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>In den Papierkorb</translation>
    </message>
    <message>
        <source>Delete these %lu messages for good?

Moved to the Trash they still take their space on the disk until the Trash is emptied.</source>
        <translation>Diese %lu Nachrichten endgültig löschen?

Im Papierkorb belegen sie weiter Platz auf der Festplatte, bis der Papierkorb geleert wird.</translation>
    </message>
    <message>
        <source>Hide Them</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>The killfile now hides the %zu message%s of %s in this newsgroup, and their articles from now on.%s

Removing the poster from the killfile (Edit &gt; Killfile) brings them back as they were.</source>
        <translation>Die Killfile blendet jetzt %zu Nachricht(en)%.0s von %s in dieser Newsgruppe aus, und auch ihre künftigen Artikel.%s

Wird der Verfasser aus der Killfile entfernt (Bearbeiten &gt; Killfile), kommen sie wieder, wie sie waren.</translation>
    </message>
    <message>
        <source>The message is no part of a posting of several articles: its attachments are saved from the message view.</source>
        <translation>Die Nachricht ist kein Teil eines Postings aus mehreren Artikeln: ihre Anhänge werden aus der Nachrichtenansicht gespeichert.</translation>
    </message>
    <message>
        <source>Part%s %s of this posting %s not here: the whole file cannot be saved.</source>
        <translation>Teil(e)%.0s %s dieses Postings fehlen hier%.0s: die ganze Datei kann nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Not every part of the posting arrived: it was not saved. The transfer window says why.</source>
        <translation>Nicht alle Teile des Postings sind angekommen: es wurde nicht gespeichert. Das Übertragungsfenster nennt den Grund.</translation>
    </message>
    <message>
        <source>The posting&apos;s first part holds no attachment that can be decoded.</source>
        <translation>Der erste Teil des Postings enthält keinen Anhang, der dekodiert werden kann.</translation>
    </message>
    <message>
        <source>The file cannot be saved as &quot;%s&quot; in %s.</source>
        <translation>Die Datei kann nicht als &quot;%s&quot; in %s gespeichert werden.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open the link: no program is set to open &quot;%s&quot; links.

Link: %s</source>
        <translation>Der Link konnte nicht geöffnet werden: für &quot;%s&quot;-Links ist kein Programm eingestellt.

Link: %s</translation>
    </message>
    <message>
        <source>Couldn&apos;t open help file.  %s has not been installed properly, cannot continue.

Filename: %s

Problem: %s</source>
        <translation>Die Hilfedatei konnte nicht geöffnet werden.  %s ist nicht richtig installiert und kann nicht fortfahren.

Dateiname: %s

Problem: %s</translation>
    </message>
    <message>
        <source>Couldn&apos;t open help file.

Filename: %s

Problem: %s</source>
        <translation>Die Hilfedatei konnte nicht geöffnet werden.

Dateiname: %s

Problem: %s</translation>
    </message>
    <message>
        <source>This link is not a web, news or mail link, and opening it may open a file or start a program on this computer.

Link: %s

Open it with the program set for &quot;%s&quot; links?</source>
        <translation>Dieser Link ist kein Web-, News- oder Mail-Link; ihn zu öffnen kann eine Datei öffnen oder ein Programm auf diesem Rechner starten.

Link: %s

Mit dem für &quot;%s&quot;-Links eingestellten Programm öffnen?</translation>
    </message>
    <message>
        <source>Copy Link</source>
        <translation>Link kopieren</translation>
    </message>
    <message>
        <source>Couldn&apos;t open the link: no program is set to open &quot;%s&quot; links.

Links are opened with xdg-open, which needs a program registered for %s (for example with &quot;xdg-mime default &lt;program&gt;.desktop %s&quot;, or in your desktop&apos;s default applications).

Link: %s</source>
        <translation>Der Link konnte nicht geöffnet werden: für &quot;%s&quot;-Links ist kein Programm eingestellt.

Links werden mit xdg-open geöffnet, das ein für %s registriertes Programm braucht (etwa mit &quot;xdg-mime default &lt;programm&gt;.desktop %s&quot; oder in den Standardanwendungen Ihres Desktops).

Link: %s</translation>
    </message>
    <message>
        <source>Attachments cannot be processed while displaying message headers.  Turn off headers display and try again.</source>
        <translation>Anhänge können nicht bearbeitet werden, während die Kopfzeilen der Nachricht angezeigt werden.  Schalten Sie die Anzeige der Kopfzeilen aus und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The current message doesn&apos;t contain any attachments.</source>
        <translation>Die aktuelle Nachricht enthält keine Anhänge.</translation>
    </message>
    <message>
        <source>The attachment&apos;s file name &quot;%s&quot; cannot be used.</source>
        <translation>Der Dateiname &quot;%s&quot; des Anhangs kann nicht verwendet werden.</translation>
    </message>
    <message>
        <source>The attachment cannot be saved as &quot;%s&quot;.</source>
        <translation>Der Anhang kann nicht als &quot;%s&quot; gespeichert werden.</translation>
    </message>
    <message>
        <source>No %s is currently selected.  To select a %s, click on its icon.</source>
        <translation>Kein Element (%s) ist ausgewählt.  Klicken Sie zum Auswählen (%s) auf sein Symbol.</translation>
    </message>
    <message>
        <source>Please wait until the program has finished reading storage information before performing this operation.</source>
        <translation>Bitte warten Sie, bis das Programm die Speicherinformationen gelesen hat, bevor Sie diesen Vorgang ausführen.</translation>
    </message>
    <message>
        <source>There are no server accounts.  Select the Account menu, then Create.</source>
        <translation>Es gibt keine Serverkonten.  Wählen Sie das Menü Konto und dann Anlegen.</translation>
    </message>
    <message>
        <source>Are you sure you want to remove %s &apos;%s&apos;?</source>
        <translation>Wollen Sie %s &apos;%s&apos; wirklich entfernen?</translation>
    </message>
    <message>
        <source>There is already a %s underneath &apos;%s&apos; named &apos;%s&apos;.</source>
        <translation>Es gibt bereits ein Element (%s) unter &apos;%s&apos; namens &apos;%s&apos;.</translation>
    </message>
    <message>
        <source>There is already a %s named &apos;%s&apos;.</source>
        <translation>Es gibt bereits ein Element (%s) namens &apos;%s&apos;.</translation>
    </message>
    <message>
        <source>Newsgroup &apos;%s&apos; is not configured for downloading.  Right-click on it and select &apos;Download Headers&apos; or &apos;Download Headers and Bodies&apos;.</source>
        <translation>Die Newsgruppe &apos;%s&apos; ist nicht zum Herunterladen eingerichtet.  Klicken Sie sie mit der rechten Maustaste an und wählen Sie &apos;Kopfzeilen herunterladen&apos; oder &apos;Kopfzeilen und Inhalte herunterladen&apos;.</translation>
    </message>
    <message>
        <source>Download groups</source>
        <translation>Gruppen herunterladen</translation>
    </message>
    <message>
        <source>Download a list of all newsgroups from server &apos;%s&apos;?

It is recommended that you do this.  It takes a while but it only needs to be done once.</source>
        <translation>Eine Liste aller Newsgruppen vom Server &apos;%s&apos; herunterladen?

Dies wird empfohlen.  Es dauert eine Weile, muss aber nur einmal getan werden.</translation>
    </message>
    <message>
        <source>That action is already in the request queue.</source>
        <translation>Diese Aktion steht bereits in der Warteschlange.</translation>
    </message>
    <message>
        <source>There are no messages in the Outbox for the current server.</source>
        <translation>Im Postausgang liegen keine Nachrichten für den aktuellen Server.</translation>
    </message>
    <message>
        <source>Upload actions for all Outbox messages are already in the request queue.</source>
        <translation>Das Senden aller Nachrichten des Postausgangs steht bereits in der Warteschlange.</translation>
    </message>
    <message>
        <source>No Outbox messages are ready to be sent.</source>
        <translation>Keine Nachricht im Postausgang ist sendebereit.</translation>
    </message>
    <message>
        <source>Folder &apos;%s&apos; is required for proper operation of the program and cannot be removed.</source>
        <translation>Der Ordner &apos;%s&apos; wird für den Betrieb des Programms gebraucht und kann nicht entfernt werden.</translation>
    </message>
    <message>
        <source>Newsgroups cannot be renamed.</source>
        <translation>Newsgruppen können nicht umbenannt werden.</translation>
    </message>
    <message>
        <source>Folder &apos;%s&apos; is required for proper operation of the program and cannot be renamed.</source>
        <translation>Der Ordner &apos;%s&apos; wird für den Betrieb des Programms gebraucht und kann nicht umbenannt werden.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read &apos;%s&apos;.</source>
        <translation>&apos;%s&apos; konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>%s%zu newsgroups subscribed on %s, %zu subscribed already; %zu stored messages marked read.%s</source>
        <translation>%s%zu Newsgruppen auf %s abonniert, %zu bereits abonniert; %zu gespeicherte Nachrichten als gelesen markiert.%s</translation>
    </message>
    <message>
        <source>Couldn&apos;t write &apos;%s&apos;.</source>
        <translation>&apos;%s&apos; konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Select the Outbox or Drafts folder, click on the message you want to edit, then try this operation again.</source>
        <translation>Wählen Sie den Ordner Postausgang oder Entwürfe, klicken Sie auf die Nachricht, die Sie bearbeiten wollen, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Select a newsgroup, click on the message you want to reply to, then try this operation again.</source>
        <translation>Wählen Sie eine Newsgruppe, klicken Sie auf die Nachricht, die Sie beantworten wollen, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Click on the message you want to %s, then try this operation again.</source>
        <translation>Klicken Sie auf die Nachricht (%s) und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>This message names no address to reply to.</source>
        <translation>Diese Nachricht nennt keine Adresse für eine Antwort.</translation>
    </message>
    <message>
        <source>This message has no Message-ID or newsgroups, so it cannot be cancelled.</source>
        <translation>Diese Nachricht hat keine Message-ID oder keine Newsgruppen und kann daher nicht zurückgezogen werden.</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>Behalten</translation>
    </message>
    <message>
        <source>Cancel Message</source>
        <translation>Nachricht zurückziehen</translation>
    </message>
    <message>
        <source>Couldn&apos;t %s %lu message%s to the folder.

First of them: %s
Problem: %s</source>
        <translation>Vorgang %s für %lu Nachricht(en)%.0s in den Ordner fehlgeschlagen.

Die erste davon: %s
Problem: %s</translation>
    </message>
    <message>
        <source>The selected messages are no parts of a binary posting: there is nothing to list in an NZB file.</source>
        <translation>Die ausgewählten Nachrichten sind keine Teile eines Binär-Postings: es gibt nichts, was in einer NZB-Datei stehen könnte.</translation>
    </message>
    <message>
        <source>The NZB file cannot be saved as &quot;%s.nzb&quot; in %s.</source>
        <translation>Die NZB-Datei kann nicht als &quot;%s.nzb&quot; in %s gespeichert werden.</translation>
    </message>
    <message>
        <source>The NZB file &quot;%s&quot; cannot be written.</source>
        <translation>Die NZB-Datei &quot;%s&quot; kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>This message has no Message-ID, so it cannot be superseded.</source>
        <translation>Diese Nachricht hat keine Message-ID und kann daher nicht ersetzt werden.</translation>
    </message>
</context>
<context>
    <name>Column</name>
    <message>
        <source>Score</source>
        <translation>Punkte</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>Autor</translation>
    </message>
    <message>
        <source>Charset</source>
        <translation>Zeichensatz</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>Datum/Zeit</translation>
    </message>
    <message>
        <source>E-Mail Address</source>
        <translation>E-Mail-Adresse</translation>
    </message>
    <message>
        <source>Filename</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <source>Lines</source>
        <translation>Zeilen</translation>
    </message>
    <message>
        <source>Newsgroups</source>
        <translation>Newsgruppen</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Betreff</translation>
    </message>
    <message>
        <source>To</source>
        <translation>An</translation>
    </message>
</context>
<context>
    <name>ComposeWindow</name>
    <message>
        <source>Subject:</source>
        <translation>Betreff:</translation>
    </message>
    <message>
        <source>Newsgroups:</source>
        <translation>Newsgruppen:</translation>
    </message>
    <message>
        <source>Do not archive</source>
        <translation>Nicht archivieren</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Betreff</translation>
    </message>
    <message>
        <source>Newsgroups</source>
        <translation>Newsgruppen</translation>
    </message>
    <message>
        <source>Followup-To:</source>
        <translation>Followup-To:</translation>
    </message>
    <message>
        <source>where replies go: a newsgroup, or poster for e-mail</source>
        <translation>wohin Antworten gehen: eine Newsgruppe, oder poster für E-Mail</translation>
    </message>
    <message>
        <source>Reply-To:</source>
        <translation>Reply-To:</translation>
    </message>
    <message>
        <source>an address for e-mail replies, when not the From one</source>
        <translation>eine Adresse für Antworten per E-Mail, wenn nicht die From-Adresse</translation>
    </message>
    <message>
        <source>Attach ...</source>
        <translation>Anhängen …</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Message text</source>
        <translation>Nachrichtentext</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Insert signature</source>
        <translation>Signatur einfügen</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Send Later</source>
        <translation>Später senden</translation>
    </message>
    <message>
        <source>Save as Draft</source>
        <translation>Als Entwurf speichern</translation>
    </message>
    <message>
        <source>Cancel message</source>
        <translation>Nachricht verwerfen</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Clear all text</source>
        <translation>Ganzen Text löschen</translation>
    </message>
    <message>
        <source>Clear clipboard text</source>
        <translation>Text der Zwischenablage löschen</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Ausschneiden</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Paste Quoted</source>
        <translation>Als Zitat einfügen</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>ROT13</source>
        <translation>ROT13</translation>
    </message>
    <message>
        <source>Attachment</source>
        <translation>Anhang</translation>
    </message>
    <message>
        <source>Attach File ...</source>
        <translation>Datei anhängen …</translation>
    </message>
    <message>
        <source>Remove Attachment</source>
        <translation>Anhang entfernen</translation>
    </message>
    <message>
        <source>New message</source>
        <translation>Neue Nachricht</translation>
    </message>
</context>
<context>
    <name>DecodeWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save Attachment As</source>
        <translation>Anhang speichern unter</translation>
    </message>
    <message>
        <source>Decoding %1</source>
        <translation>Dekodiere %1</translation>
    </message>
    <message>
        <source>File: %1 of %2</source>
        <translation>Datei: %1 von %2</translation>
    </message>
    <message>
        <source>Lines: %1</source>
        <translation>Zeilen: %1</translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <source>Hide messages scored below:</source>
        <translation>Nachrichten mit weniger Punkten ausblenden als:</translation>
    </message>
    <message>
        <source>Highlight messages scored above:</source>
        <translation>Nachrichten mit mehr Punkten hervorheben als:</translation>
    </message>
    <message>
        <source>Mark messages scored below this read:</source>
        <translation>Nachrichten mit weniger Punkten als gelesen markieren:</translation>
    </message>
    <message>
        <source>Actions and transfers</source>
        <translation>Aktionen und Übertragungen</translation>
    </message>
    <message>
        <source>Actions only</source>
        <translation>Nur Aktionen</translation>
    </message>
    <message>
        <source>Add it to replies too</source>
        <translation>Auch an Antworten anfügen</translation>
    </message>
    <message>
        <source>Add the signature to new messages</source>
        <translation>Die Signatur an neue Nachrichten anfügen</translation>
    </message>
    <message>
        <source>Apply the killfile while downloading</source>
        <translation>Die Killfile beim Herunterladen anwenden</translation>
    </message>
    <message>
        <source>Articles at most:</source>
        <translation>Höchstens Artikel:</translation>
    </message>
    <message>
        <source>Ask before deleting more messages than:</source>
        <translation>Vor dem Löschen von mehr Nachrichten fragen als:</translation>
    </message>
    <message>
        <source>Character set of new messages:</source>
        <translation>Zeichensatz neuer Nachrichten:</translation>
    </message>
    <message>
        <source>Character set of new newsgroups:</source>
        <translation>Zeichensatz neuer Newsgruppen:</translation>
    </message>
    <message>
        <source>Connections:</source>
        <translation>Verbindungen:</translation>
    </message>
    <message>
        <source>DNS name:</source>
        <translation>DNS-Name:</translation>
    </message>
    <message>
        <source>Days to keep messages:</source>
        <translation>Tage, die Nachrichten behalten werden:</translation>
    </message>
    <message>
        <source>Delete newsgroup messages for good, not to the Trash</source>
        <translation>Nachrichten aus Newsgruppen endgültig löschen, nicht in den Papierkorb</translation>
    </message>
    <message>
        <source>Deutsch</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Expand threads</source>
        <translation>Threads aufklappen</translation>
    </message>
    <message>
        <source>Fetch a message&apos;s body when it is opened</source>
        <translation>Den Inhalt einer Nachricht beim Öffnen holen</translation>
    </message>
    <message>
        <source>Font size:</source>
        <translation>Schriftgröße:</translation>
    </message>
    <message>
        <source>Font style:</source>
        <translation>Schriftstil:</translation>
    </message>
    <message>
        <source>Group messages by thread</source>
        <translation>Nachrichten nach Thread gruppieren</translation>
    </message>
    <message>
        <source>Headers and bodies</source>
        <translation>Kopfzeilen und Inhalte</translation>
    </message>
    <message>
        <source>Headers at most:</source>
        <translation>Höchstens Kopfzeilen:</translation>
    </message>
    <message>
        <source>Headers only</source>
        <translation>Nur Kopfzeilen</translation>
    </message>
    <message>
        <source>Join replies without references to threads by subject</source>
        <translation>Antworten ohne Referenzen nach Betreff in Threads einordnen</translation>
    </message>
    <message>
        <source>Language (next start):</source>
        <translation>Sprache (beim nächsten Start):</translation>
    </message>
    <message>
        <source>Limit how much is downloaded at once</source>
        <translation>Begrenzen, wie viel auf einmal heruntergeladen wird</translation>
    </message>
    <message>
        <source>Message font (empty: fixed width):</source>
        <translation>Nachrichtenschrift (leer: feste Breite):</translation>
    </message>
    <message>
        <source>New newsgroups download:</source>
        <translation>Neue Newsgruppen laden:</translation>
    </message>
    <message>
        <source>No download</source>
        <translation>Nichts herunterladen</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Open the transfer window when a transfer starts</source>
        <translation>Das Übertragungsfenster öffnen, wenn eine Übertragung beginnt</translation>
    </message>
    <message>
        <source>Organization:</source>
        <translation>Organisation:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>Posting E-Mail:</source>
        <translation>E-Mail zum Schreiben:</translation>
    </message>
    <message>
        <source>Posting Name:</source>
        <translation>Name zum Schreiben:</translation>
    </message>
    <message>
        <source>Priority:</source>
        <translation>Priorität:</translation>
    </message>
    <message>
        <source>STARTTLS</source>
        <translation>STARTTLS</translation>
    </message>
    <message>
        <source>Save attachments in:</source>
        <translation>Anhänge speichern in:</translation>
    </message>
    <message>
        <source>Security:</source>
        <translation>Sicherheit:</translation>
    </message>
    <message>
        <source>Server Requires Login</source>
        <translation>Server verlangt Anmeldung</translation>
    </message>
    <message>
        <source>Show HTML messages as HTML</source>
        <translation>HTML-Nachrichten als HTML zeigen</translation>
    </message>
    <message>
        <source>Show a posting of several articles as one row</source>
        <translation>Ein Posting aus mehreren Artikeln als eine Zeile zeigen</translation>
    </message>
    <message>
        <source>Show all header lines</source>
        <translation>Alle Kopfzeilen zeigen</translation>
    </message>
    <message>
        <source>Show messages already read</source>
        <translation>Bereits gelesene Nachrichten zeigen</translation>
    </message>
    <message>
        <source>Show the toolbar</source>
        <translation>Die Werkzeugleiste zeigen</translation>
    </message>
    <message>
        <source>Signature file:</source>
        <translation>Signaturdatei:</translation>
    </message>
    <message>
        <source>Keep header-only messages compactly</source>
        <translation>Nur-Kopf-Nachrichten kompakt speichern</translation>
    </message>
    <message>
        <source>Skip articles larger than (MB):</source>
        <translation>Artikel über (MB) überspringen:</translation>
    </message>
    <message>
        <source>Skip articles with a header line over (KB):</source>
        <translation>Artikel mit einer Kopfzeile über (KB) überspringen:</translation>
    </message>
    <message>
        <source>Start NNTP.log afresh past (MB):</source>
        <translation>NNTP.log neu beginnen ab (MB):</translation>
    </message>
    <message>
        <source>Start replies below the quoted text</source>
        <translation>Antworten unter dem zitierten Text beginnen</translation>
    </message>
    <message>
        <source>TLS (port 563)</source>
        <translation>TLS (Port 563)</translation>
    </message>
    <message>
        <source>The desktop&apos;s</source>
        <translation>Wie der Desktop</translation>
    </message>
    <message>
        <source>Timeout:</source>
        <translation>Zeitlimit:</translation>
    </message>
    <message>
        <source>Transfer log (NNTP.log):</source>
        <translation>Übertragungsprotokoll (NNTP.log):</translation>
    </message>
    <message>
        <source>Use the desktop&apos;s colours (off: the program&apos;s own; next start)</source>
        <translation>Die Farben des Desktops verwenden (aus: die des Programms; beim nächsten Start)</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Wrap lines at (characters):</source>
        <translation>Zeilen umbrechen bei (Zeichen):</translation>
    </message>
    <message>
        <source>X-Program-URL (empty: none):</source>
        <translation>X-Program-URL (leer: keine):</translation>
    </message>
    <message>
        <source>is not a whole number</source>
        <translation>ist keine ganze Zahl</translation>
    </message>
    <message>
        <source>is not a number</source>
        <translation>ist keine Zahl</translation>
    </message>
    <message>
        <source>is not a duration such as 90 seconds or 5 minutes</source>
        <translation>ist keine Dauer wie 90 seconds oder 5 minutes</translation>
    </message>
    <message>
        <source>is not a date and time</source>
        <translation>ist kein Datum mit Uhrzeit</translation>
    </message>
    <message>
        <source>is not a colour of three numbers from 0 to 255</source>
        <translation>ist keine Farbe aus drei Zahlen von 0 bis 255</translation>
    </message>
    <message>
        <source>is not a telephone number</source>
        <translation>ist keine Telefonnummer</translation>
    </message>
    <message>
        <source>is not On or Off</source>
        <translation>ist weder On noch Off</translation>
    </message>
    <message>
        <source>is not valid</source>
        <translation>ist nicht gültig</translation>
    </message>
    <message>
        <source>%s must be one of %s.</source>
        <translation>%s muss eines von %s sein.</translation>
    </message>
    <message>
        <source>%s must not be empty.</source>
        <translation>%s darf nicht leer sein.</translation>
    </message>
    <message>
        <source>%s must be at least %s characters long.</source>
        <translation>%s muss mindestens %s Zeichen lang sein.</translation>
    </message>
    <message>
        <source>%s must be at least %s.</source>
        <translation>%s muss mindestens %s sein.</translation>
    </message>
    <message>
        <source>%s must be at most %s characters long.</source>
        <translation>%s darf höchstens %s Zeichen lang sein.</translation>
    </message>
    <message>
        <source>%s must be at most %s.</source>
        <translation>%s darf höchstens %s sein.</translation>
    </message>
    <message>
        <source>%s is not valid.</source>
        <translation>%s ist nicht gültig.</translation>
    </message>
    <message>
        <source>The field</source>
        <translation>Das Feld</translation>
    </message>
    <message>
        <source>Character set:</source>
        <translation>Zeichensatz:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Character Set</source>
        <translation>Zeichensatz</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Andere</translation>
    </message>
    <message>
        <source>Message Character Set</source>
        <translation>Zeichensatz der Nachricht</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Reading</source>
        <translation>Lesen</translation>
    </message>
    <message>
        <source>Composing</source>
        <translation>Schreiben</translation>
    </message>
    <message>
        <source>Display</source>
        <translation>Anzeige</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Server Info</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>User Info</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Display Name:</source>
        <translation>Anzeigename:</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Server Account Settings</source>
        <translation>Einstellungen des Serverkontos</translation>
    </message>
    <message>
        <source>Newsgroup Character Set</source>
        <translation>Zeichensatz der Newsgruppe</translation>
    </message>
    <message>
        <source>Edit Server Name</source>
        <translation>Servername bearbeiten</translation>
    </message>
    <message>
        <source>Edit Folder Name</source>
        <translation>Ordnername bearbeiten</translation>
    </message>
    <message>
        <source>New Folder Name</source>
        <translation>Name des neuen Ordners</translation>
    </message>
    <message>
        <source>Extra Headers:</source>
        <translation>Zusätzliche Kopfzeilen:</translation>
    </message>
    <message>
        <source>Your Name Here</source>
        <translation>Ihr Name</translation>
    </message>
    <message>
        <source>Your Organization Here</source>
        <translation>Ihre Organisation</translation>
    </message>
    <message>
        <source>username</source>
        <translation>Benutzername</translation>
    </message>
</context>
<context>
    <name>FindWindow</name>
    <message>
        <source>Words in subject, author or text</source>
        <translation>Wörter in Betreff, Autor oder Text</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Betreff</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>Autor</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Datum</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Type words and press Enter.</source>
        <translation>Wörter eingeben und Enter drücken.</translation>
    </message>
    <message>
        <source>Type one or more words.</source>
        <translation>Geben Sie ein oder mehrere Wörter ein.</translation>
    </message>
    <message>
        <source>Select a folder or newsgroup in the storage tree first, or search everything.</source>
        <translation>Wählen Sie zuerst einen Ordner oder eine Newsgruppe im Speicherbaum, oder durchsuchen Sie alles.</translation>
    </message>
    <message>
        <source>Find Messages</source>
        <translation>Nachrichten suchen</translation>
    </message>
    <message>
        <source>Words to find</source>
        <translation>Zu suchende Wörter</translation>
    </message>
    <message>
        <source>This folder</source>
        <translation>Dieser Ordner</translation>
    </message>
    <message>
        <source>This server</source>
        <translation>Dieser Server</translation>
    </message>
    <message>
        <source>Everything</source>
        <translation>Alles</translation>
    </message>
    <message>
        <source>Messages found</source>
        <translation>Gefundene Nachrichten</translation>
    </message>
    <message>
        <source>The search index cannot be used now</source>
        <translation>Der Suchindex kann jetzt nicht benutzt werden</translation>
    </message>
</context>
<context>
    <name>GroupSelectWindow</name>
    <message>
        <source>Filter:</source>
        <translation>Filter:</translation>
    </message>
    <message>
        <source>part of a name or description, such as  binaries  or  linux;  alt.*  for a hierarchy</source>
        <translation>Teil eines Namens oder einer Beschreibung, etwa  binaries  oder  linux;  alt.*  für eine Hierarchie</translation>
    </message>
    <message>
        <source>Newsgroups of the server:</source>
        <translation>Newsgruppen des Servers:</translation>
    </message>
    <message>
        <source>Subscribe &gt;</source>
        <translation>Abonnieren &gt;</translation>
    </message>
    <message>
        <source>&lt; Unsubscribe</source>
        <translation>&lt; Abbestellen</translation>
    </message>
    <message>
        <source>Add &gt;</source>
        <translation>Hinzufügen &gt;</translation>
    </message>
    <message>
        <source>Download for new subscriptions</source>
        <translation>Herunterladen für neue Abonnements</translation>
    </message>
    <message>
        <source>No download</source>
        <translation>Nichts herunterladen</translation>
    </message>
    <message>
        <source>Headers only</source>
        <translation>Nur Kopfzeilen</translation>
    </message>
    <message>
        <source>Headers and bodies</source>
        <translation>Kopfzeilen und Inhalte</translation>
    </message>
    <message>
        <source>Double-click a newsgroup to add it, or select several and press &apos;Add &gt;&apos;.</source>
        <translation>Doppelklicken Sie eine Newsgruppe, um sie hinzuzufügen, oder wählen Sie mehrere und drücken Sie &apos;Hinzufügen &gt;&apos;.</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Newsgroups of the server</source>
        <translation>Newsgruppen des Servers</translation>
    </message>
    <message>
        <source>Newsgroups of the message:</source>
        <translation>Newsgruppen der Nachricht:</translation>
    </message>
    <message>
        <source>Subscribed newsgroups:</source>
        <translation>Abonnierte Newsgruppen:</translation>
    </message>
    <message>
        <source>Newsgroups of the message</source>
        <translation>Newsgruppen der Nachricht</translation>
    </message>
    <message>
        <source>Subscribed newsgroups</source>
        <translation>Abonnierte Newsgruppen</translation>
    </message>
    <message>
        <source>Add Newsgroups from %1</source>
        <translation>Newsgruppen von %1 hinzufügen</translation>
    </message>
    <message>
        <source>%1 Newsgroups</source>
        <translation>Newsgruppen von %1</translation>
    </message>
</context>
<context>
    <name>HeaderList</name>
    <message>
        <source>Watch thread</source>
        <translation>Diskussion beobachten</translation>
    </message>
    <message>
        <source>Ignore thread</source>
        <translation>Diskussion ignorieren</translation>
    </message>
    <message>
        <source>Filter by subject or author</source>
        <translation>Nach Betreff oder Autor filtern</translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation>Nachricht bearbeiten</translation>
    </message>
    <message>
        <source>Reply to newsgroup</source>
        <translation>In der Newsgruppe antworten</translation>
    </message>
    <message>
        <source>Download now</source>
        <translation>Jetzt herunterladen</translation>
    </message>
    <message>
        <source>Unmark for download</source>
        <translation>Markierung zum Herunterladen aufheben</translation>
    </message>
    <message>
        <source>Mark for download</source>
        <translation>Zum Herunterladen markieren</translation>
    </message>
    <message>
        <source>Add to killfile</source>
        <translation>Zur Killfile hinzufügen</translation>
    </message>
    <message>
        <source>Get older headers</source>
        <translation>Ältere Kopfzeilen holen</translation>
    </message>
    <message>
        <source>Mark as unread</source>
        <translation>Als ungelesen markieren</translation>
    </message>
    <message>
        <source>Mark as read</source>
        <translation>Als gelesen markieren</translation>
    </message>
    <message>
        <source>Delete message</source>
        <translation>Nachricht löschen</translation>
    </message>
    <message>
        <source>Mark thread read</source>
        <translation>Thread als gelesen markieren</translation>
    </message>
    <message>
        <source>Mark thread unread</source>
        <translation>Thread als ungelesen markieren</translation>
    </message>
    <message>
        <source>Reading message %lu ...</source>
        <translation>Lese Nachricht %lu …</translation>
    </message>
    <message>
        <source>Threading messages ...</source>
        <translation>Ordne Nachrichten in Threads …</translation>
    </message>
    <message>
        <source>That message is read, and read messages are hidden: Ctrl+S shows them.</source>
        <translation>Diese Nachricht ist gelesen, und gelesene Nachrichten sind ausgeblendet: Strg+S zeigt sie.</translation>
    </message>
    <message>
        <source>Threads: %1    Total messages: %2  displayed: %3  unread: %4</source>
        <translation>Threads: %1    Nachrichten: %2  angezeigt: %3  ungelesen: %4</translation>
    </message>
    <message>
        <source>  filter shows: %1</source>
        <translation>  Filter zeigt: %1</translation>
    </message>
    <message>
        <source>    %1 read hidden (Ctrl+S shows them)</source>
        <translation>    %1 gelesene ausgeblendet (Strg+S zeigt sie)</translation>
    </message>
    <message>
        <source>Its subscription downloads nothing: subscribe again with headers or bodies to fetch it</source>
        <translation>Ihr Abonnement lädt nichts herunter: abonnieren Sie erneut mit Kopfzeilen oder Inhalten, um sie zu holen</translation>
    </message>
    <message>
        <source>Nothing downloaded yet: Transfer &gt; Download &gt; Newsgroup fetches it</source>
        <translation>Noch nichts heruntergeladen: Übertragung &gt; Herunterladen &gt; Newsgruppe holt sie</translation>
    </message>
    <message>
        <source>Reply to author</source>
        <translation>Dem Autor antworten</translation>
    </message>
    <message>
        <source>No more unread messages below this one.</source>
        <translation>Keine ungelesenen Nachrichten mehr unter dieser.</translation>
    </message>
    <message>
        <source>No thread below this one.</source>
        <translation>Kein Thread unter diesem.</translation>
    </message>
    <message>
        <source>No thread above this one.</source>
        <translation>Kein Thread über diesem.</translation>
    </message>
    <message>
        <source>Fetching %zu part%s of the posting; it is saved when they are here.</source>
        <translation>Hole %zu Teil(e)%.0s des Postings; es wird gespeichert, wenn sie da sind.</translation>
    </message>
    <message>
        <source>Filter messages</source>
        <translation>Nachrichten filtern</translation>
    </message>
    <message>
        <source>Columns</source>
        <translation>Spalten</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Zurück</translation>
    </message>
    <message>
        <source>Forward &gt;</source>
        <translation>Vor &gt;</translation>
    </message>
    <message>
        <source>Contents</source>
        <translation>Inhalt</translation>
    </message>
    <message>
        <source>Vellomark News Help</source>
        <translation>Vellomark News Hilfe</translation>
    </message>
    <message>
        <source>Help text</source>
        <translation>Hilfetext</translation>
    </message>
</context>
<context>
    <name>KillfileWindow</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>E-mail address</source>
        <translation>E-Mail-Adresse</translation>
    </message>
    <message>
        <source>Added</source>
        <translation>Hinzugefügt</translation>
    </message>
    <message>
        <source>Expires</source>
        <translation>Läuft ab</translation>
    </message>
    <message>
        <source>Set expiry</source>
        <translation>Ablauf setzen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Selected:</source>
        <translation>Ausgewählte:</translation>
    </message>
    <message>
        <source>Display name</source>
        <translation>Anzeigename</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>That poster cannot be added: listed already, or no name and no address.</source>
        <translation>Dieser Verfasser kann nicht hinzugefügt werden: schon aufgeführt, oder weder Name noch Adresse.</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>In a week</source>
        <translation>In einer Woche</translation>
    </message>
    <message>
        <source>In 30 days</source>
        <translation>In 30 Tagen</translation>
    </message>
    <message>
        <source>In 90 days</source>
        <translation>In 90 Tagen</translation>
    </message>
    <message>
        <source>In 180 days</source>
        <translation>In 180 Tagen</translation>
    </message>
    <message>
        <source>In a year</source>
        <translation>In einem Jahr</translation>
    </message>
    <message>
        <source>Killfile</source>
        <translation>Killfile</translation>
    </message>
    <message>
        <source>Posters in the killfile</source>
        <translation>Verfasser in der Killfile</translation>
    </message>
    <message>
        <source>Expiry</source>
        <translation>Ablauf</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
</context>
<context>
    <name>Menu</name>
    <message>
        <source>Apply Rules Now</source>
        <translation>Regeln jetzt anwenden</translation>
    </message>
    <message>
        <source>Ignore Thread</source>
        <translation>Diskussion ignorieren</translation>
    </message>
    <message>
        <source>Rules ...</source>
        <translation>Regeln …</translation>
    </message>
    <message>
        <source>Watch Thread</source>
        <translation>Diskussion beobachten</translation>
    </message>
    <message>
        <source>Rules</source>
        <translation>Regeln</translation>
    </message>
    <message>
        <source>About ...</source>
        <translation>Über …</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Actions ...</source>
        <translation>Aktionen …</translation>
    </message>
    <message>
        <source>All Messages</source>
        <translation>Alle Nachrichten</translation>
    </message>
    <message>
        <source>All Servers</source>
        <translation>Alle Server</translation>
    </message>
    <message>
        <source>Allow HTML</source>
        <translation>HTML erlauben</translation>
    </message>
    <message>
        <source>Attachment</source>
        <translation>Anhang</translation>
    </message>
    <message>
        <source>Auto display</source>
        <translation>Automatisch zeigen</translation>
    </message>
    <message>
        <source>Cancel Message ...</source>
        <translation>Nachricht zurückziehen …</translation>
    </message>
    <message>
        <source>Catch-up</source>
        <translation>Aufholen</translation>
    </message>
    <message>
        <source>Character set ...</source>
        <translation>Zeichensatz …</translation>
    </message>
    <message>
        <source>Clear clipboard text</source>
        <translation>Text der Zwischenablage löschen</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Create ...</source>
        <translation>Anlegen …</translation>
    </message>
    <message>
        <source>Current Selected</source>
        <translation>Aktuelle Auswahl</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Download Marked</source>
        <translation>Markierte herunterladen</translation>
    </message>
    <message>
        <source>Download newsgroup list ...</source>
        <translation>Newsgruppen-Liste herunterladen …</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Downloads ...</source>
        <translation>Downloads …</translation>
    </message>
    <message>
        <source>Open NZB ...</source>
        <translation>NZB öffnen …</translation>
    </message>
    <message>
        <source>Edit ...</source>
        <translation>Bearbeiten …</translation>
    </message>
    <message>
        <source>Edit killfile ...</source>
        <translation>Killfile bearbeiten …</translation>
    </message>
    <message>
        <source>Expand threads</source>
        <translation>Threads aufklappen</translation>
    </message>
    <message>
        <source>Export Subscriptions ...</source>
        <translation>Abonnements exportieren …</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Find messages ...</source>
        <translation>Nachrichten suchen …</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Getting Started</source>
        <translation>Erste Schritte</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>Gehe zu</translation>
    </message>
    <message>
        <source>Group according to thread</source>
        <translation>Nach Thread gruppieren</translation>
    </message>
    <message>
        <source>Headers</source>
        <translation>Kopfzeilen</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Help Index</source>
        <translation>Hilfe-Index</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Verbergen</translation>
    </message>
    <message>
        <source>Import Subscriptions ...</source>
        <translation>Abonnements importieren …</translation>
    </message>
    <message>
        <source>Installation</source>
        <translation>Installation</translation>
    </message>
    <message>
        <source>Introduction</source>
        <translation>Einführung</translation>
    </message>
    <message>
        <source>Killfile</source>
        <translation>Killfile</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>Markieren</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Nachricht</translation>
    </message>
    <message>
        <source>Newsgroup</source>
        <translation>Newsgruppe</translation>
    </message>
    <message>
        <source>Next Folder or Newsgroup</source>
        <translation>Nächster Ordner oder nächste Newsgruppe</translation>
    </message>
    <message>
        <source>Next Message</source>
        <translation>Nächste Nachricht</translation>
    </message>
    <message>
        <source>Next Pane</source>
        <translation>Nächster Bereich</translation>
    </message>
    <message>
        <source>Next Thread</source>
        <translation>Nächster Thread</translation>
    </message>
    <message>
        <source>Next Unread</source>
        <translation>Nächste ungelesene</translation>
    </message>
    <message>
        <source>Older Headers of Newsgroup</source>
        <translation>Ältere Kopfzeilen der Newsgruppe</translation>
    </message>
    <message>
        <source>Preferences ...</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Previous Folder or Newsgroup</source>
        <translation>Voriger Ordner oder vorige Newsgruppe</translation>
    </message>
    <message>
        <source>Previous Message</source>
        <translation>Vorige Nachricht</translation>
    </message>
    <message>
        <source>Previous Pane</source>
        <translation>Voriger Bereich</translation>
    </message>
    <message>
        <source>Previous Thread</source>
        <translation>Voriger Thread</translation>
    </message>
    <message>
        <source>Properties ...</source>
        <translation>Eigenschaften …</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>ROT13</source>
        <translation>ROT13</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Gelesen</translation>
    </message>
    <message>
        <source>Remove ...</source>
        <translation>Entfernen …</translation>
    </message>
    <message>
        <source>Rename ...</source>
        <translation>Umbenennen …</translation>
    </message>
    <message>
        <source>Reply ...</source>
        <translation>Antworten …</translation>
    </message>
    <message>
        <source>Reply to Author ...</source>
        <translation>Dem Autor antworten …</translation>
    </message>
    <message>
        <source>Save Whole Posting</source>
        <translation>Ganzes Posting speichern</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Select newsgroups ...</source>
        <translation>Newsgruppen auswählen …</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Zeigen</translation>
    </message>
    <message>
        <source>Show all Headers</source>
        <translation>Alle Kopfzeilen zeigen</translation>
    </message>
    <message>
        <source>Show read messages</source>
        <translation>Gelesene Nachrichten zeigen</translation>
    </message>
    <message>
        <source>Thread</source>
        <translation>Thread</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Transfer</source>
        <translation>Übertragung</translation>
    </message>
    <message>
        <source>Transfer All</source>
        <translation>Alles übertragen</translation>
    </message>
    <message>
        <source>Un-mark</source>
        <translation>Markierung aufheben</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>View All</source>
        <translation>Alle ansehen</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Save Posting as NZB</source>
        <translation>Posting als NZB speichern</translation>
    </message>
    <message>
        <source>Supersede Message ...</source>
        <translation>Nachricht ersetzen …</translation>
    </message>
</context>
<context>
    <name>MessagePane</name>
    <message>
        <source>This message has not been downloaded.</source>
        <translation>Diese Nachricht wurde nicht heruntergeladen.</translation>
    </message>
    <message>
        <source>Fetching the message from the server ...</source>
        <translation>Hole die Nachricht vom Server …</translation>
    </message>
    <message>
        <source>Launch</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Copy to clipboard</source>
        <translation>In die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Message headers</source>
        <translation>Kopfzeilen der Nachricht</translation>
    </message>
    <message>
        <source>Message text</source>
        <translation>Nachrichtentext</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansehen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save Attachment</source>
        <translation>Anhang speichern</translation>
    </message>
</context>
<context>
    <name>StoragePane</name>
    <message>
        <source>Copy here</source>
        <translation>Hierher kopieren</translation>
    </message>
    <message>
        <source>Move here</source>
        <translation>Hierher verschieben</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Download &apos;%s&apos;</source>
        <translation>&apos;%s&apos; herunterladen</translation>
    </message>
    <message>
        <source>Download marked messages</source>
        <translation>Markierte Nachrichten herunterladen</translation>
    </message>
    <message>
        <source>Get older headers</source>
        <translation>Ältere Kopfzeilen holen</translation>
    </message>
    <message>
        <source>Catch-up</source>
        <translation>Aufholen</translation>
    </message>
    <message>
        <source>Character set</source>
        <translation>Zeichensatz</translation>
    </message>
    <message>
        <source>Extra headers ...</source>
        <translation>Zusätzliche Kopfzeilen …</translation>
    </message>
    <message>
        <source>Properties</source>
        <translation>Eigenschaften</translation>
    </message>
    <message>
        <source>Select Newsgroups</source>
        <translation>Newsgruppen auswählen</translation>
    </message>
    <message>
        <source>Create folder here</source>
        <translation>Ordner hier anlegen</translation>
    </message>
    <message>
        <source>Mark all read</source>
        <translation>Alle als gelesen markieren</translation>
    </message>
    <message>
        <source>Delete all</source>
        <translation>Alle löschen</translation>
    </message>
    <message>
        <source>Rename %s</source>
        <translation>%s umbenennen</translation>
    </message>
    <message>
        <source>Remove %s</source>
        <translation>%s entfernen</translation>
    </message>
    <message>
        <source>Unsubscribe from %s</source>
        <translation>%s abbestellen</translation>
    </message>
    <message>
        <source>No download</source>
        <translation>Nichts herunterladen</translation>
    </message>
    <message>
        <source>Download Headers</source>
        <translation>Kopfzeilen herunterladen</translation>
    </message>
    <message>
        <source>Download Headers and Bodies</source>
        <translation>Kopfzeilen und Inhalte herunterladen</translation>
    </message>
    <message>
        <source>Folders and newsgroups</source>
        <translation>Ordner und Newsgruppen</translation>
    </message>
    <message>
        <source>server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>newsgroup</source>
        <translation>Newsgruppe</translation>
    </message>
    <message>
        <source>folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Import Subscriptions</source>
        <translation>Abonnements importieren</translation>
    </message>
    <message>
        <source>Export Subscriptions</source>
        <translation>Abonnements exportieren</translation>
    </message>
    <message>
        <source>Outbox</source>
        <translation>Postausgang</translation>
    </message>
    <message>
        <source>Drafts</source>
        <translation>Entwürfe</translation>
    </message>
    <message>
        <source>Sent Messages</source>
        <translation>Gesendete Nachrichten</translation>
    </message>
</context>
<context>
    <name>Toolbar</name>
    <message>
        <source>A new message to the selected newsgroup</source>
        <translation>Eine neue Nachricht an die ausgewählte Newsgruppe</translation>
    </message>
    <message>
        <source>Compose</source>
        <translation>Verfassen</translation>
    </message>
    <message>
        <source>Download All</source>
        <translation>Alles laden</translation>
    </message>
    <message>
        <source>Download new messages of all servers</source>
        <translation>Neue Nachrichten aller Server herunterladen</translation>
    </message>
    <message>
        <source>Go to the next unread message</source>
        <translation>Zur nächsten ungelesenen Nachricht</translation>
    </message>
    <message>
        <source>Mark Read</source>
        <translation>Gelesen</translation>
    </message>
    <message>
        <source>Mark the selected messages read</source>
        <translation>Die ausgewählten Nachrichten als gelesen markieren</translation>
    </message>
    <message>
        <source>Next Unread</source>
        <translation>Nächste ungelesene</translation>
    </message>
    <message>
        <source>Reply</source>
        <translation>Antworten</translation>
    </message>
    <message>
        <source>Reply to the selected message</source>
        <translation>Auf die ausgewählte Nachricht antworten</translation>
    </message>
</context>
<context>
    <name>TransferWindow</name>
    <message>
        <source>Catch-up</source>
        <translation>Aufholen</translation>
    </message>
    <message>
        <source>Download message headers</source>
        <translation>Kopfzeilen herunterladen</translation>
    </message>
    <message>
        <source>Download messages</source>
        <translation>Nachrichten herunterladen</translation>
    </message>
    <message>
        <source>Download message body</source>
        <translation>Nachrichteninhalt herunterladen</translation>
    </message>
    <message>
        <source>Download marked messages</source>
        <translation>Markierte Nachrichten herunterladen</translation>
    </message>
    <message>
        <source>Download older headers</source>
        <translation>Ältere Kopfzeilen herunterladen</translation>
    </message>
    <message>
        <source>Get newsgroup list</source>
        <translation>Newsgruppen-Liste holen</translation>
    </message>
    <message>
        <source>Upload messages</source>
        <translation>Nachrichten hochladen</translation>
    </message>
    <message>
        <source>News Transfer Progress</source>
        <translation>Fortschritt der News-Übertragung</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>Action:</source>
        <translation>Aktion:</translation>
    </message>
    <message>
        <source>Newsgroup:</source>
        <translation>Newsgruppe:</translation>
    </message>
    <message>
        <source>Progress:</source>
        <translation>Fortschritt:</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Remove All</source>
        <translation>Alle entfernen</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Aktionen</translation>
    </message>
    <message>
        <source>Move Up</source>
        <translation>Nach oben</translation>
    </message>
    <message>
        <source>Move Down</source>
        <translation>Nach unten</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Errors</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Total errors: %lu</source>
        <translation>Fehler insgesamt: %lu</translation>
    </message>
</context>
</TS>
