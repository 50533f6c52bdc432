<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>ConnectionInfoDialog</name>
    <message>
        <source>Completed: %1 of %2 ( %3% )</source>
        <translation>완료: %1 / %2 ( %3% )</translation>
    </message>
    <message>
        <source>Downloaded: %1</source>
        <translation>다운로드: %1</translation>
    </message>
    <message>
        <source>Download Rate: %1/s</source>
        <translation>다운로드 속도: %1/s</translation>
    </message>
    <message>
        <source>Local Address: %1</source>
        <translation>로컬 주소: %1</translation>
    </message>
    <message>
        <source>Public Address: %1</source>
        <translation>공인 주소: %1</translation>
    </message>
    <message>
        <source>Uploaded: %1</source>
        <translation>업로드: %1</translation>
    </message>
    <message>
        <source>Upload Rate: %1/s</source>
        <translation>업로드 속도: %1/s</translation>
    </message>
    <message>
        <source>Couldn&apos;t get download connection information.</source>
        <translation>다운로드 연결 정보를 가져오지 못했습니다.</translation>
    </message>
    <message>
        <source>There is no download in progress.</source>
        <translation>진행 중인 다운로드가 없습니다.</translation>
    </message>
    <message>
        <source>P2P Downloaded: %1</source>
        <translation>P2P 다운로드: %1</translation>
    </message>
    <message>
        <source>P2P Download Rate: %1/s</source>
        <translation>P2P 다운로드 속도: %1/s</translation>
    </message>
    <message>
        <source>Direct Downloaded: %1</source>
        <translation>직접 다운로드: %1</translation>
    </message>
    <message>
        <source>Direct Download Rate: %1/s</source>
        <translation>직접 다운로드 속도: %1/s</translation>
    </message>
</context>
<context>
    <name>ConnectionInfoDialogClass</name>
    <message>
        <source>Connection Information</source>
        <translation>연결 정보</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>Corvana::FlowController</name>
    <message>
        <source>An internal error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>내부 오류가 발생했습니다. 다시 시작해 주십시오.  문제가 계속되면 고객 지원팀에 문의하십시오.</translation>
    </message>
    <message>
        <source>A communication error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>통신 오류가 발생했습니다. 다시 시작해 주십시오.  문제가 계속되면 고객 지원팀에 문의하십시오.</translation>
    </message>
    <message>
        <source>Failed To Read.</source>
        <translation>읽지 못했습니다.</translation>
    </message>
    <message>
        <source>Failed To Write.</source>
        <translation>쓰지 못했습니다.</translation>
    </message>
    <message>
        <source>Failed To Download.</source>
        <translation>다운로드하지 못했습니다.</translation>
    </message>
    <message>
        <source>File or Folder Locked.</source>
        <translation>파일 또는 폴더가 잠겨 있습니다.</translation>
    </message>
    <message>
        <source>Failed To Set Permissions.</source>
        <translation>권한을 설정하지 못했습니다.</translation>
    </message>
    <message>
        <source>Failed To Create Thread.</source>
        <translation>스레드를 만들지 못했습니다.</translation>
    </message>
    <message>
        <source>Decryption Error.</source>
        <translation>암호 해독 오류입니다.</translation>
    </message>
    <message>
        <source>Source File Mismatch.</source>
        <translation>원본 파일이 일치하지 않습니다.</translation>
    </message>
    <message>
        <source>Failed to Execute.</source>
        <translation>실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occurred; please restart.</source>
        <translation>알 수 없는 오류( %1 )가 발생했습니다. 다시 시작해 주십시오.</translation>
    </message>
    <message>
        <source>If problems persist contact customer support.</source>
        <translation>문제가 계속되면 고객 지원팀에 문의하십시오.</translation>
    </message>
    <message>
        <source>%1 cannot be installed from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>다음 문자 중 하나가 들어 있는 폴더에서는 %1을(를) 설치할 수 없습니다: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>%1 cannot be launched from a folder that has one of the following characters: *&gt;&lt;|?</source>
        <translation>다음 문자 중 하나가 들어 있는 폴더에서는 %1을(를) 실행할 수 없습니다: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>Failed to update tools.</source>
        <translation>도구를 업데이트하지 못했습니다.</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>도구</translation>
    </message>
    <message>
        <source>The path to the installer scrivel %1 has one of the following invalid characters: *&gt;&lt;|?</source>
        <translation>설치 스크리벨 %1의 경로에 다음 잘못된 문자 중 하나가 들어 있습니다: *&gt;&lt;|?</translation>
    </message>
    <message>
        <source>The disc was ejected.  We could not find: %1</source>
        <translation>디스크가 꺼내졌습니다.  다음을 찾을 수 없습니다: %1</translation>
    </message>
    <message>
        <source>You do not have permissions to read the installer scrivel file: %1</source>
        <translation>설치 스크리벨 파일을 읽을 권한이 없습니다: %1</translation>
    </message>
    <message>
        <source>Missing installer scrivel file: %1</source>
        <translation>설치 스크리벨 파일이 없습니다: %1</translation>
    </message>
    <message>
        <source>Unknown Scrivel Path Error( %1 )</source>
        <translation>알 수 없는 스크리벨 경로 오류( %1 )</translation>
    </message>
    <message>
        <source>Failed to download required install data file: %1. Please check your internet configuration.</source>
        <translation>필요한 설치 데이터 파일 %1을(를) 다운로드하지 못했습니다. 인터넷 설정을 확인해 주십시오.</translation>
    </message>
    <message>
        <source>Unknown install setup error ( %1 ).</source>
        <translation>알 수 없는 설치 준비 오류( %1 )입니다.</translation>
    </message>
    <message>
        <source>Failed to retrieve %1 properties.</source>
        <translation>%1 속성을 가져오지 못했습니다.</translation>
    </message>
    <message>
        <source>%1: Failed to resolve install data URL from %2.  Please check your internet connection.</source>
        <translation>%1: %2에서 설치 데이터 URL을 확인하지 못했습니다.  인터넷 연결을 확인해 주십시오.</translation>
    </message>
    <message>
        <source>%1 is already running.</source>
        <translation>%1이(가) 이미 실행 중입니다.</translation>
    </message>
    <message>
        <source>The Vestrane Launcher must be in the same folder as a Vestrane game.</source>
        <translation>Vestrane 런처는 Vestrane 게임과 같은 폴더에 있어야 합니다.</translation>
    </message>
    <message>
        <source>Installed game directory was not found.</source>
        <translation>설치된 게임 폴더를 찾을 수 없습니다.</translation>
    </message>
    <message>
        <source>Game is already running.</source>
        <translation>게임이 이미 실행 중입니다.</translation>
    </message>
    <message>
        <source>Game failed to launch.</source>
        <translation>게임을 실행하지 못했습니다.</translation>
    </message>
</context>
<context>
    <name>Corvana::MainWindow</name>
    <message>
        <source>Options</source>
        <translation>옵션</translation>
    </message>
    <message>
        <source>Reset Game Preferences</source>
        <translation>게임 설정 초기화</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>다운로더 설정</translation>
    </message>
    <message>
        <source>Parental Controls</source>
        <translation>자녀 보호 기능</translation>
    </message>
    <message>
        <source>Download Public Test</source>
        <translation>공개 테스트 다운로드</translation>
    </message>
    <message>
        <source>Play Public Test</source>
        <translation>공개 테스트 플레이</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>연결 정보</translation>
    </message>
    <message>
        <source>Community Website</source>
        <translation>커뮤니티 웹사이트</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>포럼</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>Technical Support</source>
        <translation>기술 지원</translation>
    </message>
    <message>
        <source>Are you sure you want to reset all game preferences?</source>
        <translation>모든 게임 설정을 초기화하시겠습니까?</translation>
    </message>
    <message>
        <source>Please run the game launcher from your game directory.</source>
        <translation>게임 폴더에서 런처를 실행해 주십시오.</translation>
    </message>
    <message>
        <source>Product code ( %1 ) not recognized.</source>
        <translation>제품 코드( %1 )를 인식할 수 없습니다.</translation>
    </message>
</context>
<context>
    <name>Corvana::UIController</name>
    <message>
        <source>The launcher could not be restarted. Please start it again.</source>
        <translation>런처를 다시 시작하지 못했습니다. 런처를 다시 실행해 주십시오.</translation>
    </message>
    <message>
        <source>Failed to launch the game.</source>
        <translation>게임을 실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>The link could not be opened.  Please open this address in your web browser:
%1</source>
        <translation>링크를 열지 못했습니다.  웹 브라우저에서 이 주소를 열어 주십시오:
%1</translation>
    </message>
</context>
<context>
    <name>CorvanaCommon</name>
    <message>
        <source>Vestrane Launcher</source>
        <translation>Vestrane 런처</translation>
    </message>
</context>
<context>
    <name>DownloaderPreferenceDialogClass</name>
    <message>
        <source>Downloader Preferences</source>
        <comment>allcaps</comment>
        <translation>다운로더 설정</translation>
    </message>
    <message>
        <source>Allow quick play regardless of network speed</source>
        <translation>네트워크 속도와 관계없이 빠른 플레이 허용</translation>
    </message>
    <message>
        <source>Enable Peer-to-Peer Transfer</source>
        <translation>P2P 전송 사용</translation>
    </message>
    <message>
        <source>In some situations, you may need to disable Peer-to-Peer Transfer.</source>
        <translation>경우에 따라 P2P 전송을 꺼야 할 수도 있습니다.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>By checking this option you can start to play more quickly and continue to download game data while you play. If you have low bandwidth your game performance may suffer.</source>
        <translation>이 옵션을 선택하면 더 빨리 게임을 시작하고 플레이하는 동안 게임 데이터를 계속 내려받을 수 있습니다. 대역폭이 낮으면 게임 성능이 떨어질 수 있습니다.</translation>
    </message>
    <message>
        <source>Download the rest of the game while playing</source>
        <translation>플레이하는 동안 나머지 게임 내려받기</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading while the game runs.</source>
        <translation>게임이 실행되는 동안 남은 게임 데이터를 계속 내려받습니다.</translation>
    </message>
    <message>
        <source>Download the rest of the game after quitting</source>
        <translation>게임을 종료한 후 나머지 게임 내려받기</translation>
    </message>
    <message>
        <source>The remaining game data keeps downloading after the game has closed.</source>
        <translation>게임을 종료한 후에도 남은 게임 데이터를 계속 내려받습니다.</translation>
    </message>
</context>
<context>
    <name>DriverCheck</name>
    <message>
        <source>We have detected that your video driver may be out of date which may cause performance issues when playing %1.</source>
        <translation>비디오 드라이버가 오래되어 %1을(를) 플레이할 때 성능 문제가 생길 수 있습니다.</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be incompatible with %1.</source>
        <translation>비디오 드라이버가 %1과(와) 호환되지 않을 수 있습니다.</translation>
    </message>
    <message>
        <source>We have detected that your video driver is not compatible with %1.</source>
        <translation>비디오 드라이버가 %1과(와) 호환되지 않습니다.</translation>
    </message>
    <message>
        <source>We have detected that your video card is not supported by %1.</source>
        <translation>비디오 카드가 %1에서 지원되지 않습니다.</translation>
    </message>
    <message>
        <source>Your system does not meet our minimum recommended specs for %1 and the gameplay experience may be poor.</source>
        <translation>시스템이 %1의 최소 권장 사양을 충족하지 않아 게임 환경이 좋지 않을 수 있습니다.</translation>
    </message>
    <message>
        <source>Do you want to visit the Vestrane support site for more information?</source>
        <translation>자세한 내용을 보려면 Vestrane 지원 사이트를 방문하시겠습니까?</translation>
    </message>
    <message>
        <source>Operating System</source>
        <translation>운영 체제</translation>
    </message>
    <message>
        <source>: </source>
        <translation>: </translation>
    </message>
    <message>
        <source>Video Card</source>
        <translation>비디오 카드</translation>
    </message>
</context>
<context>
    <name>InstallScreenClass</name>
    <message>
        <source>Install</source>
        <translation>설치</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>설명서</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>종료</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialog</name>
    <message>
        <source>Please choose at least one language.</source>
        <translation>언어를 하나 이상 선택하십시오.</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialogClass</name>
    <message>
        <source>Choose Languages</source>
        <comment>allcaps</comment>
        <translation>언어 선택</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialog</name>
    <message>
        <source>Below Minimum Specifications</source>
        <translation>최소 사양 미달</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialogClass</name>
    <message>
        <source>Unable to Install</source>
        <comment>allcaps</comment>
        <translation>설치할 수 없음</translation>
    </message>
    <message>
        <source>Required Specifications:</source>
        <translation>필수 사양:</translation>
    </message>
    <message>
        <source>More Information</source>
        <translation>자세한 정보</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>OptionScreenClass</name>
    <message>
        <source>Install Directory</source>
        <translation>설치 폴더</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>변경</translation>
    </message>
    <message>
        <source>You must scroll to the end of the agreement to continue.</source>
        <translation>계속하려면 약관의 끝까지 스크롤해야 합니다.</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>동의</translation>
    </message>
</context>
<context>
    <name>OptionsScreen</name>
    <message>
        <source>%1 required</source>
        <comment>8GB required</comment>
        <translation>%1 필요</translation>
    </message>
    <message>
        <source>Choose a Folder</source>
        <translation>폴더 선택</translation>
    </message>
    <message>
        <source>Ashgrave</source>
        <comment>Install folder name</comment>
        <translation>Ashgrave</translation>
    </message>
    <message>
        <source>Could not install.</source>
        <translation>설치할 수 없습니다.</translation>
    </message>
    <message>
        <source>There is already a folder named %1 in this location.  The existing folder will be replaced and any files in it will be deleted.  Is this ok?</source>
        <translation>이 위치에 %1 폴더가 이미 있습니다.  기존 폴더가 대체되고 그 안의 모든 파일이 삭제됩니다.  계속하시겠습니까?</translation>
    </message>
    <message>
        <source>The selected folder is invalid.</source>
        <translation>선택한 폴더가 올바르지 않습니다.</translation>
    </message>
    <message>
        <source>There is not enough space on the chosen disk.</source>
        <translation>선택한 디스크에 공간이 부족합니다.</translation>
    </message>
    <message>
        <source>Please choose another location.</source>
        <translation>다른 위치를 선택하십시오.</translation>
    </message>
    <message>
        <source>Disk ejected. Please reinsert disk.</source>
        <translation>디스크가 꺼내졌습니다. 디스크를 다시 넣으십시오.</translation>
    </message>
    <message>
        <source>No network was detected.</source>
        <translation>네트워크가 감지되지 않았습니다.</translation>
    </message>
    <message>
        <source>The selected folder is owned by the Operating System.</source>
        <translation>선택한 폴더는 운영 체제 소유입니다.</translation>
    </message>
    <message>
        <source>User does not have permissions for the selected folder.</source>
        <translation>사용자에게 선택한 폴더에 대한 권한이 없습니다.</translation>
    </message>
    <message>
        <source>Invalid installation options. Please try again.</source>
        <translation>설치 옵션이 올바르지 않습니다. 다시 시도하십시오.</translation>
    </message>
</context>
<context>
    <name>ProductAG</name>
    <message>
        <source>Ashgrave</source>
        <translation>애쉬그레이브</translation>
    </message>
    <message>
        <source>Ashgrave Beta</source>
        <translation>Ashgrave 베타</translation>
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
        <translation>설치</translation>
    </message>
    <message>
        <source>PLAYABLE</source>
        <comment>allcaps</comment>
        <translation>플레이 가능</translation>
    </message>
    <message>
        <source>OPTIMAL</source>
        <comment>allcaps</comment>
        <translation>최적</translation>
    </message>
    <message>
        <source>TOTAL DOWNLOAD REMAINING:</source>
        <translation>남은 다운로드:</translation>
    </message>
    <message>
        <source>/s</source>
        <translation>/초</translation>
    </message>
    <message>
        <source>UPDATING FILES</source>
        <translation>파일 업데이트 중</translation>
    </message>
    <message>
        <source>Game is up to date</source>
        <translation>게임이 최신 상태입니다</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>설치 중...</translation>
    </message>
    <message>
        <source>Install complete</source>
        <translation>설치 완료</translation>
    </message>
    <message>
        <source>Canceling...</source>
        <translation>취소 중...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>초기화 중...</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>실행 중...</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>제거 중...</translation>
    </message>
    <message>
        <source>Updating %1 ( %2% )</source>
        <translation>%1 업데이트 중 ( %2% )</translation>
    </message>
    <message>
        <source>Recalibrating...</source>
        <translation>다시 계산 중...</translation>
    </message>
    <message>
        <source>Install not complete.  Are you sure you wish to cancel?</source>
        <translation>설치가 완료되지 않았습니다.  정말 취소하시겠습니까?</translation>
    </message>
    <message>
        <source>There is not enough disk space to continue. Please free up space to continue.</source>
        <translation>디스크 공간이 부족합니다. 계속하려면 공간을 확보하십시오.</translation>
    </message>
    <message>
        <source>The installation disk has been ejected. Please reinsert the disk to continue.</source>
        <translation>설치 디스크가 꺼내졌습니다. 계속하려면 디스크를 다시 넣으십시오.</translation>
    </message>
    <message>
        <source>The network has been disconnected. Please reconnect to continue.</source>
        <translation>네트워크 연결이 끊어졌습니다. 계속하려면 다시 연결하십시오.</translation>
    </message>
    <message>
        <source>An unknown error( %1 ) has occured when attempting to download data.</source>
        <translation>데이터를 다운로드하는 중 알 수 없는 오류( %1 )가 발생했습니다.</translation>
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
        <translation>플레이</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Ok</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>PromptClass</name>
    <message>
        <source>An unknown error occurred.  Please restart the program.  Contact Vestrane Technical Support if the problem persists.</source>
        <translation>알 수 없는 오류가 발생했습니다.  프로그램을 다시 시작하십시오.  문제가 계속되면 Vestrane 기술 지원팀에 문의하십시오.</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>예</translation>
    </message>
    <message>
        <source>No</source>
        <translation>아니요</translation>
    </message>
</context>
<context>
    <name>ReinstallScreenClass</name>
    <message>
        <source>Play</source>
        <translation>플레이</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>설치</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>설명서</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>종료</translation>
    </message>
</context>
<context>
    <name>RelaunchDialog</name>
    <message>
        <source>Update Required</source>
        <translation>업데이트 필요</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>업데이트 가능</translation>
    </message>
    <message>
        <source>Restart Launcher</source>
        <translation>런처 다시 시작</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>다시 시작</translation>
    </message>
</context>
<context>
    <name>RelaunchDialogClass</name>
    <message>
        <source>Update Required</source>
        <comment>allcaps</comment>
        <translation>업데이트 필요</translation>
    </message>
    <message>
        <source>A critical update is available for the %1 launcher. Please restart the launcher to automatically apply the update.</source>
        <translation>%1 런처의 중요 업데이트가 있습니다. 런처를 다시 시작하면 업데이트가 자동으로 적용됩니다.</translation>
    </message>
    <message>
        <source>An update is available for the %1 launcher. The update will be installed automatically the next time you start the launcher.</source>
        <translation>%1 런처의 업데이트가 있습니다. 다음에 런처를 시작할 때 자동으로 설치됩니다.</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>다시 시작</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>건너뛰기</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source> Bytes</source>
        <translation>바이트</translation>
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
