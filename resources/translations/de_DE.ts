<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ConnectionInfoDialog</name>
    <message>
        <source>Completed: %1 of %2 ( %3% )</source>
        <translation>Abgeschlossen: %1 von %2 ( %3% )</translation>
    </message>
    <message>
        <source>Downloaded: %1</source>
        <translation>Heruntergeladen: %1</translation>
    </message>
    <message>
        <source>Download Rate: %1/s</source>
        <translation>Downloadrate: %1/s</translation>
    </message>
    <message>
        <source>Local Address: %1</source>
        <translation>Lokale Adresse: %1</translation>
    </message>
    <message>
        <source>Public Address: %1</source>
        <translation>Öffentliche Adresse: %1</translation>
    </message>
    <message>
        <source>Uploaded: %1</source>
        <translation>Hochgeladen: %1</translation>
    </message>
    <message>
        <source>Upload Rate: %1/s</source>
        <translation>Uploadrate: %1/s</translation>
    </message>
    <message>
        <source>Couldn&apos;t get download connection information.</source>
        <translation>Die Verbindungsinformationen des Downloads konnten nicht abgerufen werden.</translation>
    </message>
    <message>
        <source>There is no download in progress.</source>
        <translation>Es läuft kein Download.</translation>
    </message>
    <message>
        <source>P2P Downloaded: %1</source>
        <translation>P2P heruntergeladen: %1</translation>
    </message>
    <message>
        <source>P2P Download Rate: %1/s</source>
        <translation>P2P-Downloadrate: %1/s</translation>
    </message>
    <message>
        <source>Direct Downloaded: %1</source>
        <translation>Direkt heruntergeladen: %1</translation>
    </message>
    <message>
        <source>Direct Download Rate: %1/s</source>
        <translation>Direkte Downloadrate: %1/s</translation>
    </message>
</context>
<context>
    <name>ConnectionInfoDialogClass</name>
    <message>
        <source>Connection Information</source>
        <translation>Verbindungsinformationen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Corvana::FlowController</name>
    <message>
        <source>An internal error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>Ein interner Fehler ist aufgetreten, bitte starten Sie neu.  Wenden Sie sich an den Kundendienst, wenn das Problem weiterhin besteht.</translation>
    </message>
    <message>
        <source>A communication error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>Ein Kommunikationsfehler ist aufgetreten, bitte starten Sie neu.  Wenden Sie sich an den Kundendienst, wenn das Problem weiterhin besteht.</translation>
    </message>
    <message>
        <source>Failed To Read.</source>
        <translation>Lesen fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Failed To Write.</source>
        <translation>Schreiben fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Failed To Download.</source>
        <translation>Herunterladen fehlgeschlagen.</translation>
    </message>
    <message>
        <source>File or Folder Locked.</source>
        <translation>Datei oder Ordner gesperrt.</translation>
    </message>
    <message>
        <source>Failed To Set Permissions.</source>
        <translation>Berechtigungen konnten nicht gesetzt werden.</translation>
    </message>
    <message>
        <source>Failed To Create Thread.</source>
        <translation>Thread konnte nicht erstellt werden.</translation>
    </message>
    <message>
        <source>Decryption Error.</source>
        <translation>Entschlüsselungsfehler.</translation>
    </message>
    <message>
        <source>Source File Mismatch.</source>
        <translation>Quelldatei stimmt nicht überein.</translation>
    </message>
    <message>
        <source>Failed to Execute.</source>
        <translation>Ausführen fehlgeschlagen.</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occurred; please restart.</source>
        <translation>Ein unbekannter Fehler( %1 ) ist aufgetreten; bitte starten Sie neu.</translation>
    </message>
    <message>
        <source>If problems persist contact customer support.</source>
        <translation>Wenden Sie sich an den Kundendienst, wenn das Problem weiterhin besteht.</translation>
    </message>
    <message>
        <source>%1 cannot be installed from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>%1 kann nicht aus einem Ordner installiert werden, der eines der folgenden Zeichen enthält: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>%1 cannot be launched from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>%1 kann nicht aus einem Ordner gestartet werden, der eines der folgenden Zeichen enthält: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>Failed to update tools.</source>
        <translation>Die Werkzeuge konnten nicht aktualisiert werden.</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Werkzeuge</translation>
    </message>
    <message>
        <source>The path to the installer scrivel %1 has one of the following invalid characters: *&gt;&lt;|?</source>
        <translation>Der Pfad zum Installations-Scrivel %1 enthält eines der folgenden ungültigen Zeichen: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>The disc was ejected.  We could not find: %1</source>
        <translation>Der Datenträger wurde ausgeworfen.  Nicht gefunden: %1</translation>
    </message>
    <message>
        <source>You do not have permissions to read the installer scrivel file: %1</source>
        <translation>Sie haben keine Berechtigung, die Installations-Scrivel-Datei zu lesen: %1</translation>
    </message>
    <message>
        <source>Missing installer scrivel file: %1</source>
        <translation>Installations-Scrivel-Datei fehlt: %1</translation>
    </message>
    <message>
        <source>Unknown Scrivel Path Error( %1 )</source>
        <translation>Unbekannter Fehler im Scrivel-Pfad( %1 )</translation>
    </message>
    <message>
        <source>Failed to download required install data file: %1. Please check your internet configuration.</source>
        <translation>Die benötigte Installationsdatendatei %1 konnte nicht heruntergeladen werden. Bitte überprüfen Sie Ihre Interneteinstellungen.</translation>
    </message>
    <message>
        <source>Unknown install setup error ( %1 ).</source>
        <translation>Unbekannter Fehler bei der Installationsvorbereitung ( %1 ).</translation>
    </message>
    <message>
        <source>Failed to retrieve %1 properties.</source>
        <translation>Die Eigenschaften von %1 konnten nicht abgerufen werden.</translation>
    </message>
    <message>
        <source>%1: Failed to resolve install data URL from %2.  Please check your internet connection.</source>
        <translation>%1: Die Adresse der Installationsdaten konnte nicht von %2 ermittelt werden.  Bitte überprüfen Sie Ihre Internetverbindung.</translation>
    </message>
    <message>
        <source>%1 is already running.</source>
        <translation>%1 wird bereits ausgeführt.</translation>
    </message>
    <message>
        <source>The Vestrane Launcher must be in the same folder as a Vestrane game.</source>
        <translation>Der Vestrane Launcher muss sich im selben Ordner wie ein Vestrane-Spiel befinden.</translation>
    </message>
    <message>
        <source>Installed game directory was not found.</source>
        <translation>Das Verzeichnis des installierten Spiels wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Game is already running.</source>
        <translation>Das Spiel wird bereits ausgeführt.</translation>
    </message>
    <message>
        <source>Game failed to launch.</source>
        <translation>Das Spiel konnte nicht gestartet werden.</translation>
    </message>
</context>
<context>
    <name>Corvana::MainWindow</name>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Reset Game Preferences</source>
        <translation>Spieleinstellungen zurücksetzen</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>Downloader-Einstellungen</translation>
    </message>
    <message>
        <source>Parental Controls</source>
        <translation>Jugendschutz</translation>
    </message>
    <message>
        <source>Download Public Test</source>
        <translation>Öffentlichen Test herunterladen</translation>
    </message>
    <message>
        <source>Play Public Test</source>
        <translation>Öffentlichen Test spielen</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>Verbindungsinformationen</translation>
    </message>
    <message>
        <source>Community Website</source>
        <translation>Community-Website</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>Foren</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Technical Support</source>
        <translation>Technischer Kundendienst</translation>
    </message>
    <message>
        <source>Are you sure you want to reset all game preferences?</source>
        <translation>Möchten Sie wirklich alle Spieleinstellungen zurücksetzen?</translation>
    </message>
    <message>
        <source>Please run the game launcher from your game directory.</source>
        <translation>Bitte starten Sie den Launcher aus Ihrem Spielverzeichnis.</translation>
    </message>
    <message>
        <source>Product code ( %1 ) not recognized.</source>
        <translation>Produktcode ( %1 ) nicht erkannt.</translation>
    </message>
</context>
<context>
    <name>Corvana::UIController</name>
    <message>
        <source>The launcher could not be restarted. Please start it again.</source>
        <translation>Der Launcher konnte nicht neu gestartet werden. Bitte starten Sie ihn erneut.</translation>
    </message>
    <message>
        <source>Failed to launch the game.</source>
        <translation>Das Spiel konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>The link could not be opened.  Please open this address in your web browser:
%1</source>
        <translation>Der Link konnte nicht geöffnet werden.  Bitte öffnen Sie diese Adresse in Ihrem Webbrowser:
%1</translation>
    </message>
</context>
<context>
    <name>CorvanaCommon</name>
    <message>
        <source>Vestrane Launcher</source>
        <translation>Vestrane Launcher</translation>
    </message>
</context>
<context>
    <name>DownloaderPreferenceDialogClass</name>
    <message>
        <source>Downloader Preferences</source>
        <comment>allcaps</comment>
        <translation>Download-Einstellungen</translation>
    </message>
    <message>
        <source>Allow quick play regardless of network speed</source>
        <translation>Schnellstart unabhängig von der Netzwerkgeschwindigkeit erlauben</translation>
    </message>
    <message>
        <source>Enable Peer-to-Peer Transfer</source>
        <translation>Peer-to-Peer-Übertragung aktivieren</translation>
    </message>
    <message>
        <source>In some situations, you may need to disable Peer-to-Peer Transfer.</source>
        <translation>In manchen Fällen müssen Sie die Peer-to-Peer-Übertragung deaktivieren.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>By checking this option you can start to play more quickly and continue to download game data while you play. If you have low bandwidth your game performance may suffer.</source>
        <translation>Mit dieser Option können Sie schneller mit dem Spielen beginnen, während die Spieldaten weiter heruntergeladen werden. Bei geringer Bandbreite kann die Spielleistung leiden.</translation>
    </message>
    <message>
        <source>Download the rest of the game while playing</source>
        <translation>Den Rest des Spiels während des Spielens herunterladen</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading while the game runs.</source>
        <translation>Die restlichen Spieldaten werden weiter heruntergeladen, während das Spiel läuft.</translation>
    </message>
    <message>
        <source>Download the rest of the game after quitting</source>
        <translation>Den Rest des Spiels nach dem Beenden herunterladen</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading after the game has closed.</source>
        <translation>Die restlichen Spieldaten werden weiter heruntergeladen, nachdem das Spiel beendet wurde.</translation>
    </message>
</context>
<context>
    <name>DriverCheck</name>
    <message>
        <source>We have detected that your video driver may be out of date which may cause performance issues when playing %1.</source>
        <translation>Ihr Grafiktreiber ist möglicherweise veraltet, was beim Spielen von %1 zu Leistungsproblemen führen kann.</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be incompatible with %1.</source>
        <translation>Ihr Grafiktreiber ist möglicherweise nicht mit %1 kompatibel.</translation>
    </message>
    <message>
        <source>We have detected that your video driver is not compatible with %1.</source>
        <translation>Ihr Grafiktreiber ist nicht mit %1 kompatibel.</translation>
    </message>
    <message>
        <source>We have detected that your video card is not supported by %1.</source>
        <translation>Ihre Grafikkarte wird von %1 nicht unterstützt.</translation>
    </message>
    <message>
        <source>Your system does not meet our minimum recommended specs for %1 and the gameplay experience may be poor.</source>
        <translation>Ihr System erfüllt nicht die empfohlenen Mindestanforderungen für %1; das Spielerlebnis kann beeinträchtigt sein.</translation>
    </message>
    <message>
        <source>Do you want to visit the Vestrane support site for more information?</source>
        <translation>Möchten Sie die Support-Seite von Vestrane besuchen, um mehr zu erfahren?</translation>
    </message>
    <message>
        <source>Operating System</source>
        <translation>Betriebssystem</translation>
    </message>
    <message>
        <source>: </source>
        <translation>: </translation>
    </message>
    <message>
        <source>Video Card</source>
        <translation>Grafikkarte</translation>
    </message>
</context>
<context>
    <name>InstallScreenClass</name>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Handbuch</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialog</name>
    <message>
        <source>Please choose at least one language.</source>
        <translation>Bitte wählen Sie mindestens eine Sprache.</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialogClass</name>
    <message>
        <source>Choose Languages</source>
        <comment>allcaps</comment>
        <translation>Sprachen wählen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialog</name>
    <message>
        <source>Below Minimum Specifications</source>
        <translation>Unter der Mindestausstattung</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialogClass</name>
    <message>
        <source>Unable to Install</source>
        <comment>allcaps</comment>
        <translation>Installation nicht möglich</translation>
    </message>
    <message>
        <source>Required Specifications:</source>
        <translation>Erforderliche Ausstattung:</translation>
    </message>
    <message>
        <source>More Information</source>
        <translation>Weitere Informationen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>OptionScreenClass</name>
    <message>
        <source>Install Directory</source>
        <translation>Installationsverzeichnis</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>You must scroll to the end of the agreement to continue.</source>
        <translation>Sie müssen bis zum Ende der Vereinbarung blättern, um fortzufahren.</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>Zustimmen</translation>
    </message>
</context>
<context>
    <name>OptionsScreen</name>
    <message>
        <source>%1 required</source>
        <comment>8GB required</comment>
        <translation>%1 erforderlich</translation>
    </message>
    <message>
        <source>Choose a Folder</source>
        <translation>Ordner auswählen</translation>
    </message>
    <message>
        <source>Ashgrave</source>
        <comment>Install folder name</comment>
        <translation>Ashgrave</translation>
    </message>
    <message>
        <source>Could not install.</source>
        <translation>Installation nicht möglich.</translation>
    </message>
    <message>
        <source>There is already a folder named %1 in this location.  The existing folder will be replaced and any files in it will be deleted.  Is this ok?</source>
        <translation>An diesem Ort gibt es bereits einen Ordner namens %1.  Der vorhandene Ordner wird ersetzt und alle darin enthaltenen Dateien werden gelöscht.  Ist das in Ordnung?</translation>
    </message>
    <message>
        <source>The selected folder is invalid.</source>
        <translation>Der ausgewählte Ordner ist ungültig.</translation>
    </message>
    <message>
        <source>There is not enough space on the chosen disk.</source>
        <translation>Auf dem ausgewählten Laufwerk ist nicht genügend Speicherplatz vorhanden.</translation>
    </message>
    <message>
        <source>Please choose another location.</source>
        <translation>Bitte wählen Sie einen anderen Ort.</translation>
    </message>
    <message>
        <source>Disk ejected. Please reinsert disk.</source>
        <translation>Datenträger ausgeworfen. Bitte legen Sie ihn wieder ein.</translation>
    </message>
    <message>
        <source>No network was detected.</source>
        <translation>Es wurde kein Netzwerk gefunden.</translation>
    </message>
    <message>
        <source>The selected folder is owned by the Operating System.</source>
        <translation>Der ausgewählte Ordner gehört dem Betriebssystem.</translation>
    </message>
    <message>
        <source>User does not have permissions for the selected folder.</source>
        <translation>Der Benutzer hat keine Berechtigung für den ausgewählten Ordner.</translation>
    </message>
    <message>
        <source>Invalid installation options. Please try again.</source>
        <translation>Ungültige Installationsoptionen. Bitte versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>ProductAG</name>
    <message>
        <source>Ashgrave</source>
        <translation>Ashgrave</translation>
    </message>
    <message>
        <source>Ashgrave Beta</source>
        <translation>Ashgrave Beta</translation>
    </message>
</context>
<context>
    <name>ProductEmh</name>
    <message>
        <source>Emberholt</source>
        <translation>Emberholt</translation>
    </message>
</context>
<context>
    <name>ProductVMX</name>
    <message>
        <source>Voidmarch</source>
        <translation>Voidmarch</translation>
    </message>
</context>
<context>
    <name>ProgressScreen</name>
    <message>
        <source>SETUP</source>
        <comment>allcaps</comment>
        <translation>Einrichtung</translation>
    </message>
    <message>
        <source>PLAYABLE</source>
        <comment>allcaps</comment>
        <translation>Spielbar</translation>
    </message>
    <message>
        <source>OPTIMAL</source>
        <comment>allcaps</comment>
        <translation>Optimal</translation>
    </message>
    <message>
        <source>TOTAL DOWNLOAD REMAINING:</source>
        <translation>VERBLEIBENDER DOWNLOAD:</translation>
    </message>
    <message>
        <source>/s</source>
        <translation>/s</translation>
    </message>
    <message>
        <source>UPDATING FILES</source>
        <translation>DATEIEN WERDEN AKTUALISIERT</translation>
    </message>
    <message>
        <source>Game is up to date</source>
        <translation>Das Spiel ist auf dem neuesten Stand</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Wird installiert...</translation>
    </message>
    <message>
        <source>Install complete</source>
        <translation>Installation abgeschlossen</translation>
    </message>
    <message>
        <source>Canceling...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Wird vorbereitet...</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>Wird gestartet...</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>Wird deinstalliert...</translation>
    </message>
    <message>
        <source>Updating %1 ( %2% )</source>
        <translation>%1 wird aktualisiert ( %2% )</translation>
    </message>
    <message>
        <source>Recalibrating...</source>
        <translation>Wird neu berechnet...</translation>
    </message>
    <message>
        <source>Install not complete.  Are you sure you wish to cancel?</source>
        <translation>Die Installation ist nicht abgeschlossen.  Möchtest du sie wirklich abbrechen?</translation>
    </message>
    <message>
        <source>There is not enough disk space to continue. Please free up space to continue.</source>
        <translation>Es ist nicht genug Speicherplatz vorhanden. Bitte gib Speicherplatz frei, um fortzufahren.</translation>
    </message>
    <message>
        <source>The installation disk has been ejected. Please reinsert the disk to continue.</source>
        <translation>Der Installationsdatenträger wurde ausgeworfen. Bitte lege ihn wieder ein, um fortzufahren.</translation>
    </message>
    <message>
        <source>The network has been disconnected. Please reconnect to continue.</source>
        <translation>Die Netzwerkverbindung wurde getrennt. Bitte stelle sie wieder her, um fortzufahren.</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occured when attempting to download data.</source>
        <translation>Beim Herunterladen der Daten ist ein unbekannter Fehler( %1 ) aufgetreten.</translation>
    </message>
    <message>
        <source>https://launcher.vestrane.com/</source>
        <translation>https://launcher.vestrane.com/</translation>
    </message>
</context>
<context>
    <name>ProgressScreenClass</name>
    <message>
        <source>Play</source>
        <translation>Spielen</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>PromptClass</name>
    <message>
        <source>An unknown error occurred.  Please restart the program.  Contact Vestrane Technical Support if the problem persists.</source>
        <translation>Ein unbekannter Fehler ist aufgetreten.  Bitte starten Sie das Programm neu.  Wenden Sie sich an den technischen Kundendienst von Vestrane, wenn das Problem weiterhin besteht.</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
<context>
    <name>ReinstallScreenClass</name>
    <message>
        <source>Play</source>
        <translation>Spielen</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Handbuch</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
</context>
<context>
    <name>RelaunchDialog</name>
    <message>
        <source>Update Required</source>
        <translation>Aktualisierung erforderlich</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>Aktualisierung verfügbar</translation>
    </message>
    <message>
        <source>Restart Launcher</source>
        <translation>Launcher neu starten</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
</context>
<context>
    <name>RelaunchDialogClass</name>
    <message>
        <source>Update Required</source>
        <comment>allcaps</comment>
        <translation>Aktualisierung erforderlich</translation>
    </message>
    <message>
        <source>A critical update is available for the %1 launcher. Please restart the launcher to automatically apply the update.</source>
        <translation>Für den %1-Launcher ist eine wichtige Aktualisierung verfügbar. Bitte starten Sie den Launcher neu, um sie automatisch zu installieren.</translation>
    </message>
    <message>
        <source>An update is available for the %1 launcher. The update will be installed automatically the next time you start the launcher.</source>
        <translation>Für den %1-Launcher ist eine Aktualisierung verfügbar. Sie wird beim nächsten Start des Launchers automatisch installiert.</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source> Bytes</source>
        <translation> Byte</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
</context>
</TS>
