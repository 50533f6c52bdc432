<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ConnectionInfoDialog</name>
    <message>
        <source>Completed: %1 of %2 ( %3% )</source>
        <translation>Completed: %1 of %2 ( %3% )</translation>
    </message>
    <message>
        <source>Downloaded: %1</source>
        <translation>Downloaded: %1</translation>
    </message>
    <message>
        <source>Download Rate: %1/s</source>
        <translation>Download Rate: %1/s</translation>
    </message>
    <message>
        <source>Local Address: %1</source>
        <translation>Local Address: %1</translation>
    </message>
    <message>
        <source>Public Address: %1</source>
        <translation>Public Address: %1</translation>
    </message>
    <message>
        <source>Uploaded: %1</source>
        <translation>Uploaded: %1</translation>
    </message>
    <message>
        <source>Upload Rate: %1/s</source>
        <translation>Upload Rate: %1/s</translation>
    </message>
    <message>
        <source>Couldn&apos;t get download connection information.</source>
        <translation>Couldn&apos;t get download connection information.</translation>
    </message>
    <message>
        <source>There is no download in progress.</source>
        <translation>There is no download in progress.</translation>
    </message>
    <message>
        <source>P2P Downloaded: %1</source>
        <translation>P2P Downloaded: %1</translation>
    </message>
    <message>
        <source>P2P Download Rate: %1/s</source>
        <translation>P2P Download Rate: %1/s</translation>
    </message>
    <message>
        <source>Direct Downloaded: %1</source>
        <translation>Direct Downloaded: %1</translation>
    </message>
    <message>
        <source>Direct Download Rate: %1/s</source>
        <translation>Direct Download Rate: %1/s</translation>
    </message>
</context>
<context>
    <name>ConnectionInfoDialogClass</name>
    <message>
        <source>Connection Information</source>
        <translation>Connection Information</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
</context>
<context>
    <name>Corvana::FlowController</name>
    <message>
        <source>An internal error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>An internal error occurred, please restart.  If problems persist contact customer support.</translation>
    </message>
    <message>
        <source>A communication error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>A communication error occurred, please restart.  If problems persist contact customer support.</translation>
    </message>
    <message>
        <source>Failed To Read.</source>
        <translation>Failed To Read.</translation>
    </message>
    <message>
        <source>Failed To Write.</source>
        <translation>Failed To Write.</translation>
    </message>
    <message>
        <source>Failed To Download.</source>
        <translation>Failed To Download.</translation>
    </message>
    <message>
        <source>File or Folder Locked.</source>
        <translation>File or Folder Locked.</translation>
    </message>
    <message>
        <source>Failed To Set Permissions.</source>
        <translation>Failed To Set Permissions.</translation>
    </message>
    <message>
        <source>Failed To Create Thread.</source>
        <translation>Failed To Create Thread.</translation>
    </message>
    <message>
        <source>Decryption Error.</source>
        <translation>Decryption Error.</translation>
    </message>
    <message>
        <source>Source File Mismatch.</source>
        <translation>Source File Mismatch.</translation>
    </message>
    <message>
        <source>Failed to Execute.</source>
        <translation>Failed to Execute.</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occurred; please restart.</source>
        <translation>An unknown error( %1 ) has occurred; please restart.</translation>
    </message>
    <message>
        <source>If problems persist contact customer support.</source>
        <translation>If problems persist contact customer support.</translation>
    </message>
    <message>
        <source>%1 cannot be installed from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>%1 cannot be installed from a folder that has one of the following characters: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>%1 cannot be launched from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>%1 cannot be launched from a folder that has one of the following characters: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>Failed to update tools.</source>
        <translation>Failed to update tools.</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>The path to the installer scrivel %1 has one of the following invalid characters: *&gt;&lt;|?</source>
        <translation>The path to the installer scrivel %1 has one of the following invalid characters: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>The disc was ejected.  We could not find: %1</source>
        <translation>The disc was ejected.  We could not find: %1</translation>
    </message>
    <message>
        <source>You do not have permissions to read the installer scrivel file: %1</source>
        <translation>You do not have permissions to read the installer scrivel file: %1</translation>
    </message>
    <message>
        <source>Missing installer scrivel file: %1</source>
        <translation>Missing installer scrivel file: %1</translation>
    </message>
    <message>
        <source>Unknown Scrivel Path Error( %1 )</source>
        <translation>Unknown Scrivel Path Error( %1 )</translation>
    </message>
    <message>
        <source>Failed to download required install data file: %1. Please check your internet configuration.</source>
        <translation>Failed to download required install data file: %1. Please check your internet configuration.</translation>
    </message>
    <message>
        <source>Unknown install setup error ( %1 ).</source>
        <translation>Unknown install setup error ( %1 ).</translation>
    </message>
    <message>
        <source>Failed to retrieve %1 properties.</source>
        <translation>Failed to retrieve %1 properties.</translation>
    </message>
    <message>
        <source>%1: Failed to resolve install data URL from %2.  Please check your internet connection.</source>
        <translation>%1: Failed to resolve install data URL from %2.  Please check your internet connection.</translation>
    </message>
    <message>
        <source>%1 is already running.</source>
        <translation>%1 is already running.</translation>
    </message>
    <message>
        <source>The Vestrane Launcher must be in the same folder as a Vestrane game.</source>
        <translation>The Vestrane Launcher must be in the same folder as a Vestrane game.</translation>
    </message>
    <message>
        <source>Installed game directory was not found.</source>
        <translation>Installed game directory was not found.</translation>
    </message>
    <message>
        <source>Game is already running.</source>
        <translation>Game is already running.</translation>
    </message>
    <message>
        <source>Game failed to launch.</source>
        <translation>Game failed to launch.</translation>
    </message>
</context>
<context>
    <name>Corvana::MainWindow</name>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Reset Game Preferences</source>
        <translation>Reset Game Preferences</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>Downloader Preferences</translation>
    </message>
    <message>
        <source>Parental Controls</source>
        <translation>Parental Controls</translation>
    </message>
    <message>
        <source>Download Public Test</source>
        <translation>Download Public Test</translation>
    </message>
    <message>
        <source>Play Public Test</source>
        <translation>Play Public Test</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>Connection Information</translation>
    </message>
    <message>
        <source>Community Website</source>
        <translation>Community Website</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>Forums</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Technical Support</source>
        <translation>Technical Support</translation>
    </message>
    <message>
        <source>Are you sure you want to reset all game preferences?</source>
        <translation>Are you sure you want to reset all game preferences?</translation>
    </message>
    <message>
        <source>Please run the game launcher from your game directory.</source>
        <translation>Please run the game launcher from your game directory.</translation>
    </message>
    <message>
        <source>Product code ( %1 ) not recognized.</source>
        <translation>Product code ( %1 ) not recognized.</translation>
    </message>
</context>
<context>
    <name>Corvana::UIController</name>
    <message>
        <source>The launcher could not be restarted. Please start it again.</source>
        <translation>The launcher could not be restarted. Please start it again.</translation>
    </message>
    <message>
        <source>Failed to launch the game.</source>
        <translation>Failed to launch the game.</translation>
    </message>
    <message>
        <source>The link could not be opened.  Please open this address in your web browser:
%1</source>
        <translation>The link could not be opened.  Please open this address in your web browser:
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
        <translation>Downloader Preferences</translation>
    </message>
    <message>
        <source>Allow quick play regardless of network speed</source>
        <translation>Allow quick play regardless of network speed</translation>
    </message>
    <message>
        <source>Enable Peer-to-Peer Transfer</source>
        <translation>Enable Peer-to-Peer Transfer</translation>
    </message>
    <message>
        <source>In some situations, you may need to disable Peer-to-Peer Transfer.</source>
        <translation>In some situations, you may need to disable Peer-to-Peer Transfer.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>By checking this option you can start to play more quickly and continue to download game data while you play. If you have low bandwidth your game performance may suffer.</source>
        <translation>By checking this option you can start to play more quickly and continue to download game data while you play. If you have low bandwidth your game performance may suffer.</translation>
    </message>
    <message>
        <source>Download the rest of the game while playing</source>
        <translation>Download the rest of the game while playing</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading while the game runs.</source>
        <translation>The remaining game data keeps downloading while the game runs.</translation>
    </message>
    <message>
        <source>Download the rest of the game after quitting</source>
        <translation>Download the rest of the game after quitting</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading after the game has closed.</source>
        <translation>The remaining game data keeps downloading after the game has closed.</translation>
    </message>
</context>
<context>
    <name>DriverCheck</name>
    <message>
        <source>We have detected that your video driver may be out of date which may cause performance issues when playing %1.</source>
        <translation>We have detected that your video driver may be out of date which may cause performance issues when playing %1.</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be incompatible with %1.</source>
        <translation>We have detected that your video driver may be incompatible with %1.</translation>
    </message>
    <message>
        <source>We have detected that your video driver is not compatible with %1.</source>
        <translation>We have detected that your video driver is not compatible with %1.</translation>
    </message>
    <message>
        <source>We have detected that your video card is not supported by %1.</source>
        <translation>We have detected that your video card is not supported by %1.</translation>
    </message>
    <message>
        <source>Your system does not meet our minimum recommended specs for %1 and the gameplay experience may be poor.</source>
        <translation>Your system does not meet our minimum recommended specs for %1 and the gameplay experience may be poor.</translation>
    </message>
    <message>
        <source>Do you want to visit the Vestrane support site for more information?</source>
        <translation>Do you want to visit the Vestrane support site for more information?</translation>
    </message>
    <message>
        <source>Operating System</source>
        <translation>Operating System</translation>
    </message>
    <message>
        <source>: </source>
        <translation>: </translation>
    </message>
    <message>
        <source>Video Card</source>
        <translation>Video Card</translation>
    </message>
</context>
<context>
    <name>InstallScreenClass</name>
    <message>
        <source>Install</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialog</name>
    <message>
        <source>Please choose at least one language.</source>
        <translation>Please choose at least one language.</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialogClass</name>
    <message>
        <source>Choose Languages</source>
        <comment>allcaps</comment>
        <translation>Choose Languages</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialog</name>
    <message>
        <source>Below Minimum Specifications</source>
        <translation>Below Minimum Specifications</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialogClass</name>
    <message>
        <source>Unable to Install</source>
        <comment>allcaps</comment>
        <translation>Unable to Install</translation>
    </message>
    <message>
        <source>Required Specifications:</source>
        <translation>Required Specifications:</translation>
    </message>
    <message>
        <source>More Information</source>
        <translation>More Information</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
</context>
<context>
    <name>OptionScreenClass</name>
    <message>
        <source>Install Directory</source>
        <translation>Install Directory</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>You must scroll to the end of the agreement to continue.</source>
        <translation>You must scroll to the end of the agreement to continue.</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>Agree</translation>
    </message>
</context>
<context>
    <name>OptionsScreen</name>
    <message>
        <source>%1 required</source>
        <comment>8GB required</comment>
        <translation>%1 required</translation>
    </message>
    <message>
        <source>Choose a Folder</source>
        <translation>Choose a Folder</translation>
    </message>
    <message>
        <source>Ashgrave</source>
        <comment>Install folder name</comment>
        <translation>Ashgrave</translation>
    </message>
    <message>
        <source>Could not install.</source>
        <translation>Could not install.</translation>
    </message>
    <message>
        <source>There is already a folder named %1 in this location.  The existing folder will be replaced and any files in it will be deleted.  Is this ok?</source>
        <translation>There is already a folder named %1 in this location.  The existing folder will be replaced and any files in it will be deleted.  Is this ok?</translation>
    </message>
    <message>
        <source>The selected folder is invalid.</source>
        <translation>The selected folder is invalid.</translation>
    </message>
    <message>
        <source>There is not enough space on the chosen disk.</source>
        <translation>There is not enough space on the chosen disk.</translation>
    </message>
    <message>
        <source>Please choose another location.</source>
        <translation>Please choose another location.</translation>
    </message>
    <message>
        <source>Disk ejected. Please reinsert disk.</source>
        <translation>Disk ejected. Please reinsert disk.</translation>
    </message>
    <message>
        <source>No network was detected.</source>
        <translation>No network was detected.</translation>
    </message>
    <message>
        <source>The selected folder is owned by the Operating System.</source>
        <translation>The selected folder is owned by the Operating System.</translation>
    </message>
    <message>
        <source>User does not have permissions for the selected folder.</source>
        <translation>User does not have permissions for the selected folder.</translation>
    </message>
    <message>
        <source>Invalid installation options. Please try again.</source>
        <translation>Invalid installation options. Please try again.</translation>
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
        <translation>SETUP</translation>
    </message>
    <message>
        <source>PLAYABLE</source>
        <comment>allcaps</comment>
        <translation>PLAYABLE</translation>
    </message>
    <message>
        <source>OPTIMAL</source>
        <comment>allcaps</comment>
        <translation>OPTIMAL</translation>
    </message>
    <message>
        <source>TOTAL DOWNLOAD REMAINING:</source>
        <translation>TOTAL DOWNLOAD REMAINING:</translation>
    </message>
    <message>
        <source>/s</source>
        <translation>/s</translation>
    </message>
    <message>
        <source>UPDATING FILES</source>
        <translation>UPDATING FILES</translation>
    </message>
    <message>
        <source>Game is up to date</source>
        <translation>Game is up to date</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installing...</translation>
    </message>
    <message>
        <source>Install complete</source>
        <translation>Install complete</translation>
    </message>
    <message>
        <source>Canceling...</source>
        <translation>Canceling...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Initializing...</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>Launching...</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>Uninstalling...</translation>
    </message>
    <message>
        <source>Updating %1 ( %2% )</source>
        <translation>Updating %1 ( %2% )</translation>
    </message>
    <message>
        <source>Recalibrating...</source>
        <translation>Recalibrating...</translation>
    </message>
    <message>
        <source>Install not complete.  Are you sure you wish to cancel?</source>
        <translation>Install not complete.  Are you sure you wish to cancel?</translation>
    </message>
    <message>
        <source>There is not enough disk space to continue. Please free up space to continue.</source>
        <translation>There is not enough disk space to continue. Please free up space to continue.</translation>
    </message>
    <message>
        <source>The installation disk has been ejected. Please reinsert the disk to continue.</source>
        <translation>The installation disk has been ejected. Please reinsert the disk to continue.</translation>
    </message>
    <message>
        <source>The network has been disconnected. Please reconnect to continue.</source>
        <translation>The network has been disconnected. Please reconnect to continue.</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occured when attempting to download data.</source>
        <translation>An unknown error( %1 ) has occured when attempting to download data.</translation>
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
        <translation>Play</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>PromptClass</name>
    <message>
        <source>An unknown error occurred.  Please restart the program.  Contact Vestrane Technical Support if the problem persists.</source>
        <translation>An unknown error occurred.  Please restart the program.  Contact Vestrane Technical Support if the problem persists.</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>ReinstallScreenClass</name>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>RelaunchDialog</name>
    <message>
        <source>Update Required</source>
        <translation>Update Required</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>Update Available</translation>
    </message>
    <message>
        <source>Restart Launcher</source>
        <translation>Restart Launcher</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
</context>
<context>
    <name>RelaunchDialogClass</name>
    <message>
        <source>Update Required</source>
        <comment>allcaps</comment>
        <translation>Update Required</translation>
    </message>
    <message>
        <source>A critical update is available for the %1 launcher. Please restart the launcher to automatically apply the update.</source>
        <translation>A critical update is available for the %1 launcher. Please restart the launcher to automatically apply the update.</translation>
    </message>
    <message>
        <source>An update is available for the %1 launcher. The update will be installed automatically the next time you start the launcher.</source>
        <translation>An update is available for the %1 launcher. The update will be installed automatically the next time you start the launcher.</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source> Bytes</source>
        <translation> Bytes</translation>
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
