<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>ConnectionInfoDialog</name>
    <message>
        <source>Completed: %1 of %2 ( %3% )</source>
        <translation>已完成：%1 / %2（ %3% ）</translation>
    </message>
    <message>
        <source>Downloaded: %1</source>
        <translation>已下載：%1</translation>
    </message>
    <message>
        <source>Download Rate: %1/s</source>
        <translation>下載速度：%1/s</translation>
    </message>
    <message>
        <source>Local Address: %1</source>
        <translation>本機位址：%1</translation>
    </message>
    <message>
        <source>Public Address: %1</source>
        <translation>公用位址：%1</translation>
    </message>
    <message>
        <source>Uploaded: %1</source>
        <translation>已上傳：%1</translation>
    </message>
    <message>
        <source>Upload Rate: %1/s</source>
        <translation>上傳速度：%1/s</translation>
    </message>
    <message>
        <source>Couldn&apos;t get download connection information.</source>
        <translation>無法取得下載連線資訊。</translation>
    </message>
    <message>
        <source>There is no download in progress.</source>
        <translation>目前沒有進行中的下載。</translation>
    </message>
    <message>
        <source>P2P Downloaded: %1</source>
        <translation>點對點已下載：%1</translation>
    </message>
    <message>
        <source>P2P Download Rate: %1/s</source>
        <translation>點對點下載速度：%1/s</translation>
    </message>
    <message>
        <source>Direct Downloaded: %1</source>
        <translation>直接已下載：%1</translation>
    </message>
    <message>
        <source>Direct Download Rate: %1/s</source>
        <translation>直接下載速度：%1/s</translation>
    </message>
</context>
<context>
    <name>ConnectionInfoDialogClass</name>
    <message>
        <source>Connection Information</source>
        <translation>連線資訊</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>Corvana::FlowController</name>
    <message>
        <source>An internal error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>發生內部錯誤，請重新啟動。如果問題仍然存在，請聯絡客戶支援。</translation>
    </message>
    <message>
        <source>A communication error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>發生通訊錯誤，請重新啟動。如果問題仍然存在，請聯絡客戶支援。</translation>
    </message>
    <message>
        <source>Failed To Read.</source>
        <translation>讀取失敗。</translation>
    </message>
    <message>
        <source>Failed To Write.</source>
        <translation>寫入失敗。</translation>
    </message>
    <message>
        <source>Failed To Download.</source>
        <translation>下載失敗。</translation>
    </message>
    <message>
        <source>File or Folder Locked.</source>
        <translation>檔案或資料夾已鎖定。</translation>
    </message>
    <message>
        <source>Failed To Set Permissions.</source>
        <translation>無法設定權限。</translation>
    </message>
    <message>
        <source>Failed To Create Thread.</source>
        <translation>無法建立執行緒。</translation>
    </message>
    <message>
        <source>Decryption Error.</source>
        <translation>解密錯誤。</translation>
    </message>
    <message>
        <source>Source File Mismatch.</source>
        <translation>來源檔案不符。</translation>
    </message>
    <message>
        <source>Failed to Execute.</source>
        <translation>執行失敗。</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occurred; please restart.</source>
        <translation>發生未知的錯誤( %1 )，請重新啟動。</translation>
    </message>
    <message>
        <source>If problems persist contact customer support.</source>
        <translation>如果問題仍然存在，請聯絡客戶支援。</translation>
    </message>
    <message>
        <source>%1 cannot be installed from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>無法從名稱含有下列任一字元的資料夾安裝 %1：*&gt;&lt;|?</translation>
    </message>
    <message>
        <source>%1 cannot be launched from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>無法從名稱含有下列任一字元的資料夾啟動 %1：*&gt;&lt;|?</translation>
    </message>
    <message>
        <source>Failed to update tools.</source>
        <translation>無法更新工具。</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>The path to the installer scrivel %1 has one of the following invalid characters: *&gt;&lt;|?</source>
        <translation>安裝 Scrivel %1 的路徑含有下列任一無效字元：*&gt;&lt;|?</translation>
    </message>
    <message>
        <source>The disc was ejected.  We could not find: %1</source>
        <translation>光碟已退出。找不到：%1</translation>
    </message>
    <message>
        <source>You do not have permissions to read the installer scrivel file: %1</source>
        <translation>您沒有讀取安裝 Scrivel 檔案的權限：%1</translation>
    </message>
    <message>
        <source>Missing installer scrivel file: %1</source>
        <translation>缺少安裝 Scrivel 檔案：%1</translation>
    </message>
    <message>
        <source>Unknown Scrivel Path Error( %1 )</source>
        <translation>未知的 Scrivel 路徑錯誤( %1 )</translation>
    </message>
    <message>
        <source>Failed to download required install data file: %1. Please check your internet configuration.</source>
        <translation>無法下載必要的安裝資料檔案：%1。請檢查您的網際網路設定。</translation>
    </message>
    <message>
        <source>Unknown install setup error ( %1 ).</source>
        <translation>未知的安裝設定錯誤 ( %1 )。</translation>
    </message>
    <message>
        <source>Failed to retrieve %1 properties.</source>
        <translation>無法取得 %1 的內容。</translation>
    </message>
    <message>
        <source>%1: Failed to resolve install data URL from %2.  Please check your internet connection.</source>
        <translation>%1：無法從 %2 取得安裝資料的網址。請檢查您的網際網路連線。</translation>
    </message>
    <message>
        <source>%1 is already running.</source>
        <translation>%1 已在執行中。</translation>
    </message>
    <message>
        <source>The Vestrane Launcher must be in the same folder as a Vestrane game.</source>
        <translation>Vestrane 啟動器必須與 Vestrane 遊戲位於同一個資料夾中。</translation>
    </message>
    <message>
        <source>Installed game directory was not found.</source>
        <translation>找不到已安裝的遊戲資料夾。</translation>
    </message>
    <message>
        <source>Game is already running.</source>
        <translation>遊戲已在執行中。</translation>
    </message>
    <message>
        <source>Game failed to launch.</source>
        <translation>無法啟動遊戲。</translation>
    </message>
</context>
<context>
    <name>Corvana::MainWindow</name>
    <message>
        <source>Options</source>
        <translation>選項</translation>
    </message>
    <message>
        <source>Reset Game Preferences</source>
        <translation>重設遊戲偏好設定</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>下載程式偏好設定</translation>
    </message>
    <message>
        <source>Parental Controls</source>
        <translation>家長監護</translation>
    </message>
    <message>
        <source>Download Public Test</source>
        <translation>下載公開測試版</translation>
    </message>
    <message>
        <source>Play Public Test</source>
        <translation>進行公開測試</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>資訊</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>連線資訊</translation>
    </message>
    <message>
        <source>Community Website</source>
        <translation>社群網站</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>論壇</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>說明</translation>
    </message>
    <message>
        <source>Technical Support</source>
        <translation>技術支援</translation>
    </message>
    <message>
        <source>Are you sure you want to reset all game preferences?</source>
        <translation>確定要重設所有遊戲偏好設定嗎?</translation>
    </message>
    <message>
        <source>Please run the game launcher from your game directory.</source>
        <translation>請從遊戲資料夾執行遊戲啟動器。</translation>
    </message>
    <message>
        <source>Product code ( %1 ) not recognized.</source>
        <translation>無法識別產品代碼（ %1 ）。</translation>
    </message>
</context>
<context>
    <name>Corvana::UIController</name>
    <message>
        <source>The launcher could not be restarted. Please start it again.</source>
        <translation>無法重新啟動啟動器。請再次啟動它。</translation>
    </message>
    <message>
        <source>Failed to launch the game.</source>
        <translation>無法啟動遊戲。</translation>
    </message>
    <message>
        <source>The link could not be opened.  Please open this address in your web browser:
%1</source>
        <translation>無法開啟連結。請在網頁瀏覽器中開啟此網址：
%1</translation>
    </message>
</context>
<context>
    <name>CorvanaCommon</name>
    <message>
        <source>Vestrane Launcher</source>
        <translation>Vestrane 啟動器</translation>
    </message>
</context>
<context>
    <name>DownloaderPreferenceDialogClass</name>
    <message>
        <source>Downloader Preferences</source>
        <comment>allcaps</comment>
        <translation>下載程式偏好設定</translation>
    </message>
    <message>
        <source>Allow quick play regardless of network speed</source>
        <translation>無論網路速度如何都允許快速遊玩</translation>
    </message>
    <message>
        <source>Enable Peer-to-Peer Transfer</source>
        <translation>啟用點對點傳輸</translation>
    </message>
    <message>
        <source>In some situations, you may need to disable Peer-to-Peer Transfer.</source>
        <translation>在某些情況下，您可能需要停用點對點傳輸。</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>By checking this option you can start to play more quickly and continue to download game data while you play. If you have low bandwidth your game performance may suffer.</source>
        <translation>勾選此選項即可更快開始遊戲，並在遊戲時繼續下載遊戲資料。若您的頻寬較低，遊戲效能可能會受影響。</translation>
    </message>
    <message>
        <source>Download the rest of the game while playing</source>
        <translation>遊戲時下載其餘的遊戲內容</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading while the game runs.</source>
        <translation>遊戲執行時會繼續下載其餘的遊戲資料。</translation>
    </message>
    <message>
        <source>Download the rest of the game after quitting</source>
        <translation>結束遊戲後下載其餘的遊戲內容</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading after the game has closed.</source>
        <translation>遊戲關閉後會繼續下載其餘的遊戲資料。</translation>
    </message>
</context>
<context>
    <name>DriverCheck</name>
    <message>
        <source>We have detected that your video driver may be out of date which may cause performance issues when playing %1.</source>
        <translation>我們偵測到您的顯示卡驅動程式可能已過時，遊玩 %1 時可能會造成效能問題。</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be incompatible with %1.</source>
        <translation>我們偵測到您的顯示卡驅動程式可能與 %1 不相容。</translation>
    </message>
    <message>
        <source>We have detected that your video driver is not compatible with %1.</source>
        <translation>我們偵測到您的顯示卡驅動程式與 %1 不相容。</translation>
    </message>
    <message>
        <source>We have detected that your video card is not supported by %1.</source>
        <translation>我們偵測到 %1 不支援您的顯示卡。</translation>
    </message>
    <message>
        <source>Your system does not meet our minimum recommended specs for %1 and the gameplay experience may be poor.</source>
        <translation>您的系統未達到 %1 的最低建議規格，遊戲體驗可能不佳。</translation>
    </message>
    <message>
        <source>Do you want to visit the Vestrane support site for more information?</source>
        <translation>是否要前往 Vestrane 支援網站以取得更多資訊？</translation>
    </message>
    <message>
        <source>Operating System</source>
        <translation>作業系統</translation>
    </message>
    <message>
        <source>: </source>
        <translation>：</translation>
    </message>
    <message>
        <source>Video Card</source>
        <translation>顯示卡</translation>
    </message>
</context>
<context>
    <name>InstallScreenClass</name>
    <message>
        <source>Install</source>
        <translation>安裝</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>手冊</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>離開</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialog</name>
    <message>
        <source>Please choose at least one language.</source>
        <translation>請至少選擇一種語言。</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialogClass</name>
    <message>
        <source>Choose Languages</source>
        <comment>allcaps</comment>
        <translation>選擇語言</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialog</name>
    <message>
        <source>Below Minimum Specifications</source>
        <translation>低於最低規格</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialogClass</name>
    <message>
        <source>Unable to Install</source>
        <comment>allcaps</comment>
        <translation>無法安裝</translation>
    </message>
    <message>
        <source>Required Specifications:</source>
        <translation>需求規格：</translation>
    </message>
    <message>
        <source>More Information</source>
        <translation>更多資訊</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>OptionScreenClass</name>
    <message>
        <source>Install Directory</source>
        <translation>安裝目錄</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>變更</translation>
    </message>
    <message>
        <source>You must scroll to the end of the agreement to continue.</source>
        <translation>您必須捲動至合約結尾才能繼續。</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>同意</translation>
    </message>
</context>
<context>
    <name>OptionsScreen</name>
    <message>
        <source>%1 required</source>
        <comment>8GB required</comment>
        <translation>需要 %1</translation>
    </message>
    <message>
        <source>Choose a Folder</source>
        <translation>選擇資料夾</translation>
    </message>
    <message>
        <source>Ashgrave</source>
        <comment>Install folder name</comment>
        <translation>Ashgrave</translation>
    </message>
    <message>
        <source>Could not install.</source>
        <translation>無法安裝。</translation>
    </message>
    <message>
        <source>There is already a folder named %1 in this location.  The existing folder will be replaced and any files in it will be deleted.  Is this ok?</source>
        <translation>此位置已有名為 %1 的資料夾。  現有資料夾將被取代,其中的所有檔案都將被刪除。  確定嗎?</translation>
    </message>
    <message>
        <source>The selected folder is invalid.</source>
        <translation>所選資料夾無效。</translation>
    </message>
    <message>
        <source>There is not enough space on the chosen disk.</source>
        <translation>所選磁碟空間不足。</translation>
    </message>
    <message>
        <source>Please choose another location.</source>
        <translation>請選擇其他位置。</translation>
    </message>
    <message>
        <source>Disk ejected. Please reinsert disk.</source>
        <translation>光碟已退出。請重新放入光碟。</translation>
    </message>
    <message>
        <source>No network was detected.</source>
        <translation>未偵測到網路。</translation>
    </message>
    <message>
        <source>The selected folder is owned by the Operating System.</source>
        <translation>所選資料夾屬於作業系統。</translation>
    </message>
    <message>
        <source>User does not have permissions for the selected folder.</source>
        <translation>使用者沒有所選資料夾的權限。</translation>
    </message>
    <message>
        <source>Invalid installation options. Please try again.</source>
        <translation>安裝選項無效。請再試一次。</translation>
    </message>
</context>
<context>
    <name>ProductAG</name>
    <message>
        <source>Ashgrave</source>
        <translation>灰墳</translation>
    </message>
    <message>
        <source>Ashgrave Beta</source>
        <translation>Ashgrave 測試版</translation>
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
        <translation>設定</translation>
    </message>
    <message>
        <source>PLAYABLE</source>
        <comment>allcaps</comment>
        <translation>可遊玩</translation>
    </message>
    <message>
        <source>OPTIMAL</source>
        <comment>allcaps</comment>
        <translation>最佳</translation>
    </message>
    <message>
        <source>TOTAL DOWNLOAD REMAINING:</source>
        <translation>剩餘下載量：</translation>
    </message>
    <message>
        <source>/s</source>
        <translation>/秒</translation>
    </message>
    <message>
        <source>UPDATING FILES</source>
        <translation>正在更新檔案</translation>
    </message>
    <message>
        <source>Game is up to date</source>
        <translation>遊戲已是最新版本</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>安裝中...</translation>
    </message>
    <message>
        <source>Install complete</source>
        <translation>安裝完成</translation>
    </message>
    <message>
        <source>Canceling...</source>
        <translation>取消中...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>初始化中...</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>啟動中...</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>解除安裝中...</translation>
    </message>
    <message>
        <source>Updating %1 ( %2% )</source>
        <translation>正在更新 %1 ( %2% )</translation>
    </message>
    <message>
        <source>Recalibrating...</source>
        <translation>重新計算中...</translation>
    </message>
    <message>
        <source>Install not complete.  Are you sure you wish to cancel?</source>
        <translation>安裝尚未完成。  確定要取消嗎？</translation>
    </message>
    <message>
        <source>There is not enough disk space to continue. Please free up space to continue.</source>
        <translation>磁碟空間不足。請釋放空間以繼續。</translation>
    </message>
    <message>
        <source>The installation disk has been ejected. Please reinsert the disk to continue.</source>
        <translation>安裝光碟已退出。請重新放入光碟以繼續。</translation>
    </message>
    <message>
        <source>The network has been disconnected. Please reconnect to continue.</source>
        <translation>網路連線已中斷。請重新連線以繼續。</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occured when attempting to download data.</source>
        <translation>下載資料時發生未知的錯誤( %1 )。</translation>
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
        <translation>開始遊戲</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>PromptClass</name>
    <message>
        <source>An unknown error occurred.  Please restart the program.  Contact Vestrane Technical Support if the problem persists.</source>
        <translation>發生未知的錯誤。請重新啟動程式。如果問題仍然存在，請聯絡 Vestrane 技術支援。</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
<context>
    <name>ReinstallScreenClass</name>
    <message>
        <source>Play</source>
        <translation>開始遊戲</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>安裝</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>手冊</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>離開</translation>
    </message>
</context>
<context>
    <name>RelaunchDialog</name>
    <message>
        <source>Update Required</source>
        <translation>需要更新</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>有可用的更新</translation>
    </message>
    <message>
        <source>Restart Launcher</source>
        <translation>重新啟動啟動器</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>重新啟動</translation>
    </message>
</context>
<context>
    <name>RelaunchDialogClass</name>
    <message>
        <source>Update Required</source>
        <comment>allcaps</comment>
        <translation>需要更新</translation>
    </message>
    <message>
        <source>A critical update is available for the %1 launcher. Please restart the launcher to automatically apply the update.</source>
        <translation>%1 啟動器有重要更新。請重新啟動啟動器以自動套用更新。</translation>
    </message>
    <message>
        <source>An update is available for the %1 launcher. The update will be installed automatically the next time you start the launcher.</source>
        <translation>%1 啟動器有可用的更新。下次啟動啟動器時將自動安裝更新。</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>重新啟動</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>略過</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source> Bytes</source>
        <translation> 位元組</translation>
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
