/*
 * Turns the keys the app uses for its texts into wording, in English or Traditional Chinese. The
 * rows of one constant table feed both exits: wordingOf finds a single row through a map built on
 * first use, and wordingTablesJson writes the whole table out as JSON. A single lookup tries the
 * key as it stands, then with the value in its braces taken out, and only after a hit does it
 * settle the language from the "lang" option or the caller's locale. A key without a row comes
 * back unchanged, so an unknown text still shows as itself. The table and the map are not changed
 * once built; no language choice is kept between calls.
 */
#include "wording.h"

#include "peer_option_access.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>

namespace velmora::core {
namespace {

// One row of the table. The pointers refer to string literals, which live as long as the program,
// so a row owns nothing and may be pointed at freely. All three must be given: a row written with
// only two strings leaves zhTw null, and both wordingOf and wordingTablesJson build strings from
// these pointers, which a null pointer does not allow.
struct Wording {
    // Matched byte for byte, case and punctuation included: "Ok" and "OK" are two separate rows.
    // Changing a key here without changing it where it is asked for makes the lookup miss, and the
    // raw key is then shown. Empty braces in a key, as in "Continue with {}", mark the place where
    // callers put a value.
    const char *key;
    // Not always the same as the key, even where the key reads like English: "denied" gives "The
    // sign-in was denied", and "input note here" gains a capital letter. English users therefore
    // need the lookup too. Spaces at the end count, as in "length ≥ ", which comes back with its
    // last space.
    const char *en;
    // Used for Hong Kong and Macau locales as well as Taiwan. Where the key has a "{}", this text
    // needs one too, though it may stand elsewhere in the sentence. The literals hold non-ASCII
    // characters and have to reach the program as UTF-8, since the JSON library's dump() throws on
    // a string that is not valid UTF-8.
    const char *zhTw;
};

// Texts the app writes in English are keys and their own English wording;
// the snake- and kebab-case keys get wording of their own.
const Wording kWordings[] = {
    // Home page, status line and connection entry
    {"Your Desktop", "Your Desktop", "你的桌面"},
    {"desk_tip", "Your desktop can be reached with this ID and password.", "他人可以用這組 ID 和密碼連線到你的桌面。"},
    {"ID", "ID", "ID"},
    {"One-time Password", "One-time Password", "一次性密碼"},
    {"Refresh Password", "Refresh Password", "重新產生密碼"},
    {"Change Password", "Change Password", "變更密碼"},
    {"Generating ...", "Generating ...", "產生中…"},
    {"Copied", "Copied", "已複製"},
    {"Settings", "Settings", "設定"},
    {"Home", "Home", "首頁"},
    {"Ready", "Ready", "就緒"},
    {"connecting_status", "Connecting to the network...", "正在連線到網路…"},
    {"not_ready_status", "Not ready. Please check your network connection.", "尚未就緒，請檢查網路連線。"},
    {"Service is not running", "Service is not running", "服務未執行"},
    {"Start service", "Start service", "啟動服務"},
    {"setup_server_tip", "for a faster connection, set up your own server", "想要更快的連線，可以架設自己的伺服器"},
    {"Tarrow Remote Desktop", "Control Remote Desktop", "控制遠端桌面"},
    {"id_input_tip", "Enter the ID of the remote device, or its IP address or domain name with an optional port.",
     "輸入遠端裝置的 ID，或它的 IP 位址、網域名稱（可加上連接埠）。"},
    {"Enter Remote ID", "Enter Remote ID", "輸入遠端 ID"},
    {"Connect", "Connect", "連線"},
    {"More", "More", "更多"},
    {"Transfer file", "Transfer file", "傳輸檔案"},
    // The states of a file-transfer job.
    {"Waiting", "Waiting", "等待中"},
    {"Finished", "Finished", "已完成"},
    {"Error", "Error", "錯誤"},
    {"Skipped", "Skipped", "已略過"},
    // The job list's buttons and its empty card.
    {"Resume", "Resume", "繼續"},
    {"Delete", "Delete", "刪除"},
    {"No transfers in progress", "No transfers in progress", "目前沒有傳輸"},
    // Overwrite, delete and rename questions of file transfer.
    {"Overwrite", "Overwrite", "覆寫"},
    {"This file exists, skip or overwrite this file?", "This file exists, skip or overwrite this file?",
     "檔案已存在，要略過還是覆寫這個檔案？"},
    {"identical_file_tip", "This file is identical to the one on the other side.", "這個檔案與另一端的檔案完全相同。"},
    {"Do this for all conflicts", "Do this for all conflicts", "套用到所有衝突"},
    {"Skip", "Skip", "略過"},
    {"Are you sure you want to delete this file?", "Are you sure you want to delete this file?",
     "確定要刪除這個檔案嗎？"},
    {"Not an empty directory", "Not an empty directory", "資料夾不是空的"},
    {"Are you sure you want to delete this empty directory?", "Are you sure you want to delete this empty directory?",
     "確定要刪除這個空資料夾嗎？"},
    {"Are you sure you want to delete the file of this directory?",
     "Are you sure you want to delete the file of this directory?", "確定要刪除這個資料夾中的檔案嗎？"},
    {"This is irreversible!", "This is irreversible!", "此操作無法復原！"},
    {"Already exists", "Already exists", "名稱已存在"},
    {"Invalid file name", "Invalid file name", "檔案名稱無效"},
    {"Invalid folder name", "Invalid folder name", "資料夾名稱無效"},
    // A file pane's toolbar, location bar and header.
    {"Local Computer", "Local Computer", "本機"},
    {"Remote Computer", "Remote Computer", "遠端電腦"},
    {"Send", "Send", "傳送"},
    {"Receive", "Receive", "接收"},
    {"Search", "Search", "搜尋"},
    {"Clear", "Clear", "清除"},
    {"Create Folder", "Create Folder", "建立資料夾"},
    {"Please enter the folder name", "Please enter the folder name", "請輸入資料夾名稱"},
    {"Ok", "Ok", "確定"},
    {"Show Hidden Files", "Show Hidden Files", "顯示隱藏檔案"},
    {"Select All", "Select All", "全選"},
    {"Unselect All", "Unselect All", "取消全選"},
    {"This PC", "This PC", "這台電腦"},
    {"Modified", "Modified", "修改時間"},
    {"Size", "Size", "大小"},
    {"View camera", "View camera", "檢視攝影機"},
    {"Terminal", "Terminal", "終端機"},
    {"TCP tunneling", "TCP tunneling", "TCP 通道"},
    // The terminal window.
    {"New tab", "New tab", "新分頁"},
    {"Keep terminal sessions on disconnect", "Keep terminal sessions on disconnect", "中斷連線時保留終端機工作階段"},
    {"terminal-clipboard-write-tip", "A program in the remote terminal wants to copy text to your clipboard.",
     "遠端終端機中的程式想要將文字複製到您的剪貼簿。"},
    {"Enable", "Enable", "啟用"},
    {"Decline", "Decline", "拒絕"},
    {"Dismiss", "Dismiss", "略過"},
    {"Copy to clipboard", "Copy to clipboard", "複製到剪貼簿"},
    {"New Connection", "New Connection", "新連線"},
    // The note of an audited connection.
    {"Note", "Note", "備註"},
    {"input note here", "Input note here", "在此輸入備註"},
    {"Are you sure to close the connection?", "Are you sure to close the connection?", "確定要關閉連線嗎？"},
    {"note-at-conn-end-tip", "Ask for a note at the end of the connection", "連線結束時詢問備註"},
    // What the peer hands over: print jobs and screenshots.
    {"Incoming Print Job", "Incoming Print Job", "傳入的列印工作"},
    {"print-incoming-job-confirm-tip", "The remote computer wants to print a document on this computer.",
     "遠端電腦想要在這台電腦上列印文件。"},
    {"use-the-default-printer-tip", "Use the default printer", "使用預設印表機"},
    {"use-the-selected-printer-tip", "Use the printer selected below", "使用下方選取的印表機"},
    {"save-settings-tip", "Save settings", "儲存設定"},
    {"dont-show-again-tip", "Don't show this again", "不再顯示"},
    {"Take screenshot", "Take screenshot", "擷取畫面"},
    {"screenshot-action-tip", "The screenshot is ready. What would you like to do with it?",
     "畫面已擷取完成，您想要如何處理？"},
    {"Save as", "Save as", "另存新檔"},

    // The toolbar's control and keyboard menus, and the remote tab's face and menu.
    {"Control Actions", "Control Actions", "控制操作"},
    {"Send clipboard keystrokes", "Send clipboard keystrokes", "以按鍵輸入剪貼簿內容"},
    {"Note", "Note", "備註"},
    {"Insert Ctrl + Alt + Del", "Insert Ctrl + Alt + Del", "插入 Ctrl + Alt + Del"},
    {"Insert Lock", "Insert Lock", "鎖定遠端畫面"},
    {"Block user input", "Block user input", "封鎖使用者輸入"},
    {"Unblock user input", "Unblock user input", "解除封鎖使用者輸入"},
    {"Refresh", "Refresh", "重新整理"},
    {"Taking screenshot", "Taking screenshot", "正在擷取畫面"},
    {"screenshot-merged-screen-not-supported-tip",
     "A screenshot of all displays at once is not supported yet; show one display and try again.",
     "目前無法同時擷取所有顯示器的畫面，請只顯示一個顯示器後再試一次。"},
    {"wayland-keyboard-input-reset-choice-tip", "Ask again before typing on this Wayland peer",
     "在這個 Wayland 遠端輸入前再次詢問"},
    {"wayland-keyboard-input-disabled-tip", "Typed input to a Wayland peer", "向 Wayland 遠端輸入文字"},
    {"wayland-keyboard-input-consent-tip",
     "The remote computer runs Wayland, where typed input goes through a remote-desktop portal. Allow typing the "
     "clipboard's text on it?",
     "遠端電腦使用 Wayland，輸入的文字需經由遠端桌面入口傳送。要允許將剪貼簿的文字輸入到遠端嗎？"},
    {"Why this happens", "Why this happens", "為什麼會這樣"},
    {"Keyboard Settings", "Keyboard Settings", "鍵盤設定"},
    {"Legacy mode", "Legacy mode", "傳統模式"},
    {"Map mode", "Map mode", "對應模式"},
    {"Translate mode", "Translate mode", "轉譯模式"},
    {"Local keyboard type", "Local keyboard type", "本機鍵盤類型"},
    {"View Mode", "View Mode", "僅檢視模式"},
    {"Show my cursor", "Show my cursor", "顯示我的游標"},
    {"input_source_1_tip", "Input source 1", "輸入來源 1"},
    {"input_source_2_tip", "Input source 2", "輸入來源 2"},
    {"Back", "Back", "返回"},
    {"Apps", "Apps", "應用程式"},
    {"Volume up", "Volume up", "調高音量"},
    {"Volume down", "Volume down", "調低音量"},
    {"Power", "Power", "電源"},
    {"Fingerprint", "Fingerprint", "指紋"},
    {"Move tab to new window", "Move tab to new window", "將分頁移到新視窗"},
    {"Copy Fingerprint", "Copy Fingerprint", "複製指紋"},
    {"remember-wayland-keyboard-choice-tip", "Remember my choice for this peer", "記住我對這個遠端的選擇"},

    // Help cards
    {"Status", "Status", "狀態"},
    {"new-version-of-{Velmora}-tip", "A new version of Velmora is available", "Velmora 有新版本可用"},
    {"Update", "Update", "更新"},
    {"Download", "Download", "下載"},
    {"Changelog", "Changelog", "更新記錄"},
    {"Permissions", "Permissions", "權限"},
    {"config_screen", "Allow screen recording so that the remote side can see this screen.",
     "請允許螢幕錄製，遠端才能看到這個畫面。"},
    {"config_acc", "Allow accessibility control so that the remote side can use the mouse and keyboard here.",
     "請允許輔助使用控制，遠端才能操作這裡的滑鼠和鍵盤。"},
    {"config_input", "Allow input monitoring so that keys typed on the remote side reach this computer.",
     "請允許輸入監控，遠端輸入的按鍵才能傳到這台電腦。"},
    {"Configure", "Configure", "設定"},
    {"Help", "Help", "說明"},
    {"doc_mac_permission", "https://velmora.example/docs/permissions", "https://velmora.example/docs/permissions"},
    {"install_daemon_tip", "Install the system service so that Velmora starts with the computer.",
     "請安裝系統服務，讓 Velmora 隨電腦一起啟動。"},
    {"Install", "Install", "安裝"},
    {"Quit", "Quit", "結束"},
    {"powered_by_me", "Powered by Velmora", "由 Velmora 提供技術支援"},
    {"network_error_tip", "Please check your network connection, then click retry.",
     "請檢查網路連線，然後按「重試」。"},
    {"preset_password_warning",
     "This build comes with a preset password. Anyone who knows it can take control of your device.",
     "這個版本內建預設密碼，任何知道它的人都能控制你的裝置。"},

    // Settings and the permanent password
    {"General", "General", "一般"},
    {"Security", "Security", "安全"},
    {"Network", "Network", "網路"},
    {"Display", "Display", "顯示"},
    {"Account", "Account", "帳戶"},
    {"Printer", "Printer", "印表機"},
    {"About", "About", "關於"},
    {"Set permanent password", "Set permanent password", "設定固定密碼"},
    {"Set Password", "Set Password", "設定密碼"},
    {"Password", "Password", "密碼"},
    {"Confirmation", "Confirmation", "確認密碼"},
    {"Enter your password", "Enter your password", "請輸入密碼"},
    {"The confirmation is not identical.", "The confirmation is not identical.", "兩次輸入的密碼不一致。"},
    {"password-hidden-tip", "A permanent password is set (hidden).", "已設定固定密碼（已隱藏）。"},
    {"preset-password-in-use-tip", "The preset password is in use.", "目前使用的是預設密碼。"},
    {"digit", "a digit", "數字"},
    {"uppercase", "an upper-case letter", "大寫字母"},
    {"lowercase", "a lower-case letter", "小寫字母"},
    {"length>=", "length ≥ ", "長度 ≥ "},
    {"length %min% to %max%", "%min% to %max% characters", "%min% 至 %max% 個字元"},
    {"Weak", "Weak", "弱"},
    {"Medium", "Medium", "中"},
    {"Strong", "Strong", "強"},
    {"Hide", "Hide", "隱藏"},
    {"Show", "Show", "顯示"},
    {"Remove", "Remove", "移除"},
    {"Prompt", "Prompt", "提示"},
    {"Failed", "Failed", "失敗"},
    {"2FA code", "2FA code", "雙重驗證碼"},
    {"2FA code must be 6 digits.", "2FA code must be 6 digits.", "雙重驗證碼必須是 6 位數字。"},

    // Session toolbar
    {"Pin Toolbar", "Pin Toolbar", "釘選工具列"},
    {"Unpin Toolbar", "Unpin Toolbar", "取消釘選工具列"},
    {"Hide Toolbar", "Hide Toolbar", "隱藏工具列"},
    {"Show Toolbar", "Show Toolbar", "顯示工具列"},
    {"Fullscreen", "Fullscreen", "全螢幕"},
    {"Exit Fullscreen", "Exit Fullscreen", "離開全螢幕"},
    {"Mobile Actions", "Mobile Actions", "行動裝置操作"},

    // Dialogs and message boxes
    {"OK", "OK", "確定"},
    {"Cancel", "Cancel", "取消"},
    {"Close", "Close", "關閉"},
    {"Continue", "Continue", "繼續"},
    {"Disconnect", "Disconnect", "中斷連線"},
    {"Reconnect", "Reconnect", "重新連線"},
    {"JumpLink", "Open link", "開啟連結"},
    {"Warning", "Warning", "警告"},
    {"Disconnect all devices?", "Disconnect all devices?", "要中斷所有裝置的連線嗎？"},
    {"Confirm before closing multiple tabs", "Confirm before closing multiple tabs", "關閉多個分頁前先確認"},
    {"Minimize", "Minimize", "最小化"},
    {"Maximize", "Maximize", "最大化"},
    {"Restore", "Restore", "還原"},

    // Sessions
    {"Connecting...", "Connecting...", "連線中…"},
    {"Connecting to the remote desktop...", "Connecting to the remote desktop...", "正在連線到遠端桌面…"},
    {"Successful", "Successful", "成功"},
    {"Connected, waiting for image...", "Connected, waiting for image...", "已連線，正在等待畫面…"},
    {"Connection Error", "Connection Error", "連線錯誤"},
    {"Remote desktop is offline", "Remote desktop is offline", "遠端桌面不在線上"},
    {"ID does not exist", "ID does not exist", "ID 不存在"},
    {"Connection reset by peer", "Connection reset by peer", "連線已被遠端重設"},
    {"Host maintenance in progress, reconnect manually later", "Host maintenance in progress, reconnect manually later",
     "主機維護中，請稍後再手動重新連線"},
    {"Invalid session id", "Invalid session id", "無效的工作階段 ID"},
    {"Empty peer id", "Empty peer id", "未填寫遠端 ID"},
    {"Password Required", "Password Required", "需要密碼"},
    {"Please enter your password", "Please enter your password", "請輸入密碼"},
    {"Password Error", "Password Error", "密碼錯誤"},
    {"Wrong Password", "Wrong Password", "密碼錯誤"},
    {"Remember password", "Remember password", "記住密碼"},
    {"2FA", "2FA", "雙重驗證"},
    {"enter-2fa-title", "Enter the two-factor authentication code", "請輸入雙重驗證碼"},
    {"Login Error", "Login Error", "登入錯誤"},
    {"Logging in...", "Logging in...", "登入中…"},
    {"Failed to log in", "Failed to log in", "登入失敗"},
    {"Retry", "Retry", "重試"},
    {"verify_velmora_password_tip", "Enter the password of the remote device to connect.",
     "請輸入遠端裝置的密碼以連線。"},
    {"Wrong 2FA Code", "Wrong 2FA Code", "雙重驗證碼錯誤"},
    {"Verification code", "Verification code", "驗證碼"},
    {"Trust this device", "Trust this device", "信任此裝置"},
    {"Username", "Username", "使用者名稱"},
    {"Empty Username", "Empty Username", "使用者名稱不可為空"},
    {"Empty Password", "Empty Password", "密碼不可為空"},
    {"terminal-admin-login-tip", "Enter the user name and password of an account on the remote computer.",
     "請輸入遠端電腦上帳戶的使用者名稱與密碼。"},
    {"Wrong user name or password", "Wrong user name or password", "使用者名稱或密碼錯誤"},
    // Connection outcomes and the remote machine's state
    {"Connect via relay", "Connect via relay", "透過中繼連線"},
    {"relay_hint_tip", "A direct connection may not be possible; you can try to connect via relay.",
     "可能無法直接連線，你可以嘗試透過中繼連線。"},
    {"Failed to connect directly", "Failed to connect directly", "無法直接連線"},
    {"Wait", "Wait", "等待"},
    {"wait_accept_uac_tip", "Please wait for the remote user to accept the privilege prompt.",
     "請等待遠端使用者接受權限提示。"},
    {"Request Elevation", "Request Elevation", "請求提升權限"},
    {"request_elevation_tip", "You can also ask for elevation if someone is on the remote side.",
     "若遠端有人，你也可以請求提升權限。"},
    {"Ask the remote user for authentication", "Ask the remote user for authentication", "請遠端使用者驗證"},
    {"Choose this if the remote account is administrator", "Choose this if the remote account is administrator",
     "遠端帳戶是管理員時選擇此項"},
    {"Transmit the username and password of administrator", "Transmit the username and password of administrator",
     "傳送管理員的使用者名稱與密碼"},
    {"still_click_uac_tip", "The remote user still needs to click OK on the privilege prompt.",
     "遠端使用者仍需在權限提示上按下確定。"},
    {"elevation_username_tip", "Enter a user name, or domain\\user name", "請輸入使用者名稱，或 網域\\使用者名稱"},
    {"Elevation Error", "Elevation Error", "提升權限錯誤"},
    {"No permission", "No permission", "沒有權限"},
    {"uac_tip", "The remote side is waiting for a privilege prompt to be answered; input is blocked.",
     "遠端正在等待回應權限提示，輸入已被封鎖。"},
    {"Waiting for the remote side to accept...", "Waiting for the remote side to accept...", "等待遠端接受…"},
    {"Multiple Windows sessions found", "Multiple Windows sessions found", "找到多個 Windows 工作階段"},
    {"Please select the session you want to connect to", "Please select the session you want to connect to",
     "請選擇要連線的工作階段"},
    {"Restart remote device", "Restart remote device", "重新啟動遠端裝置"},
    {"Are you sure you want to restart", "Are you sure you want to restart", "確定要重新啟動"},
    {"OS Password", "OS Password", "作業系統密碼"},
    {"Auto Login", "Auto Login", "自動登入"},
    {"Switch Sides", "Switch Sides", "切換控制方向"},
    {"Please confirm if you want to share your desktop?", "Please confirm if you want to share your desktop?",
     "請確認是否要分享你的桌面？"},
    {"Restarting remote device", "Restarting remote device", "正在重新啟動遠端裝置"},
    {"remote_restarting_tip", "The remote device is restarting. Close this message and reconnect in a moment.",
     "遠端裝置正在重新啟動，請關閉此訊息，稍後再重新連線。"},
    {"No Displays", "No Displays", "沒有顯示器"},
    {"display_is_plugged_out_msg", "The display was unplugged; switching to the first display.",
     "顯示器已拔除，切換到第一個顯示器。"},
    {"rel-mouse-permission-lost-tip", "Keyboard permission was lost; relative mouse mode has been turned off.",
     "鍵盤權限已失去，已關閉相對滑鼠模式。"},
    {"Network details", "Network details", "網路詳細資料"},
    {"Transfer speed", "Transfer speed", "傳輸速度"},
    {"Frame rate", "Frame rate", "影格率"},
    {"Latency", "Latency", "延遲"},
    {"Target bitrate", "Target bitrate", "目標位元率"},
    {"Video codec", "Video codec", "視訊編碼"},
    {"Color sampling", "Color sampling", "色彩取樣"},
    {"Current route", "Current route", "目前路由"},
    {"Transport protocol", "Transport protocol", "傳輸協定"},
    {"Relay endpoint", "Relay endpoint", "中繼端點"},
    {"Previous relay", "Previous relay", "上一個中繼"},
    {"Direct", "Direct", "直接連線"},
    {"Relay A", "Relay A", "中繼 A"},
    {"Relay B", "Relay B", "中繼 B"},
    {"Other relay", "Other relay", "其他中繼"},
    {"Direct and encrypted connection", "Direct and encrypted connection", "直接且加密的連線"},
    {"Relayed and encrypted connection", "Relayed and encrypted connection", "經中繼且加密的連線"},
    {"Direct and unencrypted connection", "Direct and unencrypted connection", "直接但未加密的連線"},
    {"Relayed and unencrypted connection", "Relayed and unencrypted connection", "經中繼且未加密的連線"},
    {"no fingerprints", "No fingerprint", "沒有指紋"},

    // Session adjustments and renaming
    {"Custom Image Quality", "Custom Image Quality", "自訂畫質"},
    {"Bitrate", "Bitrate", "位元率"},
    {"FPS", "FPS", "FPS"},
    {"Trackpad speed", "Trackpad speed", "觸控板速度"},
    {"Select local keyboard type", "Select local keyboard type", "選擇本機鍵盤類型"},
    {"Invalid format", "Invalid format", "格式無效"},
    {"Rename", "Rename", "重新命名"},
    {"Name", "Name", "名稱"},

    // Account sign-in
    {"Login", "Login", "登入"},
    {"or", "or", "或"},
    {"Username missed", "Please enter your user name", "請輸入使用者名稱"},
    {"Password missed", "Please enter your password", "請輸入密碼"},
    {"verification_tip", "A verification code has been sent to your e-mail address; enter it to continue.",
     "驗證碼已寄到你的電子郵件信箱，請輸入後繼續。"},
    {"Verify", "Verify", "驗證"},
    {"logout_tip", "Are you sure you want to sign out?", "確定要登出嗎？"},
    {"Continue with {}", "Continue with {}", "使用 {} 繼續"},
    {"Waiting account auth", "Waiting for the sign-in to start...", "正在等待登入開始…"},
    {"Requesting account auth", "Sign in in your browser to continue.", "請在瀏覽器中登入以繼續。"},
    {"Browser didn't open? Use the url below to sign in.", "Browser didn't open? Use the url below to sign in.",
     "瀏覽器沒有開啟？請使用下方網址登入。"},
    {"Copy to clipboard", "Copy to clipboard", "複製到剪貼簿"},
    {"Wrong user name or password", "Wrong user name or password", "使用者名稱或密碼錯誤"},
    {"Wrong verification code", "Wrong verification code", "驗證碼錯誤"},
    {"denied", "The sign-in was denied", "登入已被拒絕"},
    // Address books.
    {"pull_ab_failed_tip", "Failed to refresh the address book", "無法更新通訊錄"},
    {"exceed_max_devices", "You have reached the maximum number of managed devices.", "已達可管理裝置數量上限。"},
    {"My address book", "My address book", "我的通訊錄"},
    {"Legacy address book", "Legacy address book", "舊版通訊錄"},
    // Display menu of the session toolbar
    {"Display Settings", "Display Settings", "顯示設定"},
    {"Adjust Window", "Adjust Window", "調整視窗"},
    {"Scale original", "Scale original", "原始比例"},
    {"Scale adaptive", "Scale adaptive", "適應視窗"},
    {"Scale custom", "Scale custom", "自訂縮放"},
    {"Decrease", "Decrease", "減少"},
    {"Increase", "Increase", "增加"},
    {"Custom scale slider", "Custom scale slider", "自訂縮放滑桿"},
    {"ScrollAuto", "ScrollAuto", "自動捲動"},
    {"Scrollbar", "Scrollbar", "捲軸"},
    {"ScrollEdge", "ScrollEdge", "邊緣捲動"},
    {"Image Quality", "Image Quality", "畫質"},
    {"Good image quality", "Good image quality", "最佳畫質"},
    {"Balanced", "Balanced", "平衡"},
    {"Optimize reaction time", "Optimize reaction time", "最佳反應速度"},
    {"Custom", "Custom", "自訂"},
    {"Codec", "Codec", "編解碼器"},
    {"Auto", "Auto", "自動"},
    {"Resolution", "Resolution", "解析度"},
    {"resolution_original_tip", "Original resolution", "原始解析度"},
    {"resolution_fit_local_tip", "Fit local resolution", "符合本機解析度"},
    {"resolution_custom_tip", "Custom resolution", "自訂解析度"},
    {"Virtual display", "Virtual display", "虛擬顯示器"},
    {"Plug out all", "Plug out all", "全部拔除"},
    {"Show remote cursor", "Show remote cursor", "顯示遠端游標"},
    {"Follow remote cursor", "Follow remote cursor", "跟隨遠端游標"},
    {"Follow remote window focus", "Follow remote window focus", "跟隨遠端視窗焦點"},
    {"Zoom cursor", "Zoom cursor", "縮放游標"},
    {"Show quality monitor", "Show quality monitor", "顯示品質監測"},
    {"Mute", "Mute", "靜音"},
    {"Enable file copy and paste", "Enable file copy and paste", "啟用檔案複製貼上"},
    {"Disable clipboard", "Disable clipboard", "停用剪貼簿"},
    {"Lock after session end", "Lock after session end", "工作階段結束後鎖定"},
    {"Show displays as individual windows", "Show displays as individual windows", "以個別視窗顯示各顯示器"},
    {"Use all my displays for the remote session", "Use all my displays for the remote session",
     "遠端工作階段使用我所有的顯示器"},
    {"True color (4:4:4)", "True color (4:4:4)", "全彩 (4:4:4)"},
    {"Swap control-command key", "Swap control-command key", "交換 Control 與 Command 鍵"},
    {"Relative mouse mode", "Relative mouse mode", "相對滑鼠模式"},
    {"Reverse mouse wheel", "Reverse mouse wheel", "反轉滑鼠滾輪"},
    {"swap-left-right-mouse", "Swap left and right mouse buttons", "交換滑鼠左右鍵"},
    {"Privacy mode", "Privacy mode", "隱私模式"},
    {"privacy_mode_impl_mag_tip", "Mode 1", "模式 1"},
    {"privacy_mode_impl_virtual_display_tip", "Mode 2", "模式 2"},
    {"info", "Info", "提示"},
    {"Please switch to Display 1 first", "Please switch to Display 1 first", "請先切換到顯示器 1"},
};

// "zh-tw", "zh_TW", "zh-Hant", "zh-HK" and "zh-MO" choose Traditional Chinese.
bool isTraditionalChinese(std::string lang) {
    // lang was taken by value, so the caller's string is not altered. The lambda takes an unsigned
    // char because std::tolower is undefined for negative values, which a plain char can hold for
    // bytes outside ASCII.
    std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // System locales tend to use an underscore and language tags a hyphen. With one separator the
    // list below needs only one spelling of each code: "zh_TW" has become "zh-tw" by now.
    std::replace(lang.begin(), lang.end(), '_', '-');
    // The codes must stay lower-case and hyphenated, because the input has just been brought into
    // that form. rfind with position 0 can match only at the very start, so this is a prefix test:
    // "zh_TW.UTF-8" has become "zh-tw.utf-8" and matches "zh-tw", and "zh-Hant-TW" matches
    // "zh-hant". A code further along in the string does not count.
    for (const char *code : {"zh-tw", "zh-hant", "zh-hk", "zh-mo"})
        if (lang.rfind(code, 0) == 0) return true;
    // Plain "zh", "zh-CN" and "zh-Hans" end here as well, and so does an empty string. The caller
    // then takes the English column, the only other one there is.
    return false;
}

// Gives the lookup map from key to row. The rows stay in kWordings and the map holds pointers to
// them, so a hit leads to both languages at once. The table is made of literals and needs no
// set-up at run time, so it is ready whenever the first call comes.
const std::map<std::string, const Wording *> &index() {
    // A static local is initialised once, on the first call; if several threads arrive together,
    // the others wait until the map is complete. Later calls only read it, so they need no lock.
    // Adding to the map after this point would break that.
    static const std::map<std::string, const Wording *> byKey = [] {
        std::map<std::string, const Wording *> m;
        // The loop variable has to be a reference: with a copy, &w would point at a temporary row
        // that is gone after each round. emplace leaves an existing entry alone, so the first row
        // of a repeated key wins here, while wordingTablesJson keeps the last. "Note" and "Copy to
        // clipboard" do appear twice, with the same texts each time; repeated rows must stay
        // identical, or the two functions would disagree.
        for (const auto &w : kWordings) m.emplace(w.key, &w);
        return m;
    }();
    // The reference, and the iterators a caller gets from it, stay valid between calls, since the
    // map is static and nothing is inserted or erased after it is built. wordingOf relies on this
    // when it calls index() several times and compares the results.
    return byKey;
}

} // namespace

// Returns the wording of one key as a new string. locale is the language to use when the user has
// chosen none. An unknown key is returned before any language is looked at, so the result is then
// the same in both. Markers other than "{}" are passed through: "length %min% to %max%" comes back
// with %min% and %max% still in it.
std::string wordingOf(const std::string &key, const std::string &locale) {
    // The exact key goes first because braces do not always carry a value:
    // "new-version-of-{Velmora}-tip" is a row of its own. Emptying its braces first would look for
    // "new-version-of-{}-tip", which has no row, and the raw key would be shown.
    auto it = index().find(key);
    // A key may carry a value in braces ("Continue with {GitHub}"): its
    // wording is that of the key with empty braces, the value put in their place.
    std::string value;
    // Set only when the row was found through the emptied key. On an exact hit, such as "Continue
    // with {}" itself, it stays false and the braces remain in the returned text.
    bool carried = false;
    if (it == index().end()) {
        const auto open = key.find('{');
        // The search for the closing brace starts at the opening one, so a stray "}" earlier in
        // the key is not taken for its partner. Only the first pair is considered; a second pair
        // stays part of the key that is looked up.
        const auto close = open == std::string::npos ? std::string::npos : key.find('}', open);
        // With no "{", or one that is never closed, there is no value to take out, and the key
        // serves as its own text.
        if (close == std::string::npos) return key;
        // The first part keeps the "{" and the second starts at the "}", so the two join as empty
        // braces. In "Continue with {GitHub}" open is 14 and close is 21: the first 15 characters,
        // "Continue with {", plus "}" give the key "Continue with {}".
        it = index().find(key.substr(0, open + 1) + key.substr(close));
        // This second miss must return too, since the code below reads through the iterator. The
        // key goes back whole, with the value still in its braces.
        if (it == index().end()) return key;
        // The length leaves out both braces: with open at 14 and close at 21 it is 21 - 14 - 1 = 6
        // characters from position 15, which is "GitHub". The value is put into the text as it is
        // and is not looked up for a translation.
        value = key.substr(open + 1, close - open - 1);
        carried = true;
    }
    // An unset "lang" (or "default") follows the system's language.
    std::string lang = localOption("lang");
    // The option wins over the locale whenever it names something: "en" on a zh_TW system gives
    // English. A language without a column here, such as "fr", also gives English rather than
    // falling back to the locale. The comparison with "default" is exact, so another spelling
    // counts as a language name.
    if (lang.empty() || lang == "default") lang = locale;
    // Both misses have returned by now, so the iterator points at a row. The text is copied into a
    // string of its own because the value may still be written into it, and the table must not
    // change.
    std::string text = isTraditionalChinese(lang) ? it->second->zhTw : it->second->en;
    // The place is searched for in the chosen wording, not in the key, so each language can put
    // the value where its grammar wants it: "使用 {} 繼續" becomes "使用 GitHub 繼續". Just the first "{}"
    // is replaced, and the inserted value is not searched again. A wording without "{}" is
    // returned as it stands, without the value.
    if (carried)
        if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Writes out every row for both languages, whatever the "lang" option says. The entries are the
// plain table texts: the choice of language, the emptying of braces and the return of unknown keys
// happen in wordingOf, so a reader of this JSON has to do these steps itself to get the same
// results.
std::string wordingTablesJson() {
    // Both start as objects rather than as the default null, so they would print as {} even
    // without a single row.
    nlohmann::json en = nlohmann::json::object(), zh = nlohmann::json::object();
    for (const auto &w : kWordings) {
        // Assignment overwrites, so the last row of a repeated key counts here, unlike in index(),
        // where the first one does.
        en[w.key] = w.en;
        zh[w.key] = w.zhTw;
    }
    // In this brace form the library reads a list of pairs that each begin with a string as an
    // object, giving {"en":{...},"zh-tw":{...}} and not nested arrays. dump() without arguments
    // writes it on one line with no indentation. The two names are what a reader picks a table by;
    // "zh-tw" serves the other Traditional Chinese locales too, which have no table of their own.
    return nlohmann::json{{"en", en}, {"zh-tw", zh}}.dump();
}

} // namespace velmora::core
