/*
 * Swaps selected translations for the portal's wording and reduces launch errors to one of two
 * messages. The translation path looks the key up in a fixed table and replaces the text only if
 * it still equals the stock wording; the error path does not use the table.
 */
#include "common/orvo_wording.h"

#include <QHash>

namespace velmora {
namespace {

// The stock text is the condition for the swap, the portal text its result.
struct Wording {
    QString stock;
    QString portal;
};

// Built on the first call and shared afterwards; the language makes that initialization
// thread-safe, and the table is const.
const QHash<QString, Wording> &table() {
    static const QHash<QString, Wording> t{
        {QStringLiteral("Control Actions"), {QStringLiteral("控制操作"), QStringLiteral("遠端操作")}},
        {QStringLiteral("Insert Ctrl + Alt + Del"),
         {QStringLiteral("插入 Ctrl + Alt + Del"), QStringLiteral("傳送 Ctrl + Alt + Del")}},
        {QStringLiteral("Restart remote device"),
         {QStringLiteral("重新啟動遠端裝置"), QStringLiteral("重新啟動遠端電腦")}},
        {QStringLiteral("Request Elevation"), {QStringLiteral("請求權限提升"), QStringLiteral("要求系統管理員權限")}},
        {QStringLiteral("Send clipboard keystrokes"),
         {QStringLiteral("傳送剪貼簿按鍵"), QStringLiteral("用鍵盤輸入剪貼簿文字")}},
        {QStringLiteral("Reset canvas"), {QStringLiteral("重設畫布"), QStringLiteral("重設畫面位置")}},
        {QStringLiteral("Good image quality"), {QStringLiteral("最佳化畫面品質"), QStringLiteral("畫質優先")}},
        {QStringLiteral("Optimize reaction time"), {QStringLiteral("最佳化反應時間"), QStringLiteral("速度優先")}},
        {QStringLiteral("Codec"), {QStringLiteral("編解碼器"), QStringLiteral("影像編碼")}},
        {QStringLiteral("ScrollEdge"), {QStringLiteral("邊緣滾動"), QStringLiteral("邊緣捲動")}},
        {QStringLiteral("Show quality monitor"), {QStringLiteral("顯示品質監測"), QStringLiteral("顯示連線品質")}},
        {QStringLiteral("Show displays as individual windows"),
         {QStringLiteral("在各別的視窗開啟螢幕畫面"), QStringLiteral("每個螢幕各開一個視窗")}},
        {QStringLiteral("Use all my displays for the remote session"),
         {QStringLiteral("使用所有的螢幕用於遠端連線"), QStringLiteral("用我所有的螢幕顯示遠端畫面")}},
        {QStringLiteral("Lock after session end"),
         {QStringLiteral("工作階段結束後鎖定電腦"), QStringLiteral("中斷連線後鎖定遠端電腦")}},
        {QStringLiteral("View Mode"), {QStringLiteral("瀏覽模式"), QStringLiteral("僅檢視（不操作）")}},
        {QStringLiteral("Plug out all"), {QStringLiteral("拔出所有"), QStringLiteral("全部移除")}},
        {QStringLiteral("Map mode"), {QStringLiteral("1:1 傳輸模式"), QStringLiteral("1:1 對應模式")}},
    };
    return t;
}

// Serves as both the pattern to find and the message returned, so a changed character here stops
// the match.
const QString kCoreExpiry = QStringLiteral("ORVO authorization expired; please reconnect from My computers");

} // namespace

QString orvoTranslation(const QString &key, const QString &translated) {
    const auto it = table().constFind(key);
    // "Codec" arriving as "編解碼器" becomes "影像編碼"; arriving as "Codec" it stays "Codec". A stock
    // entry that differs by even a space never applies.
    if (it != table().constEnd() && translated == it->stock) return it->portal;
    return translated;
}

QString orvoLaunchError(const QString &error) {
    // A prefix such as "start failed, " is cut off and the bare sentence returned. Text after the
    // sentence defeats the match and leads to the generic hint.
    if (error == kCoreExpiry || error.endsWith(QStringLiteral(", ") + kCoreExpiry)) return kCoreExpiry;
    return QStringLiteral("登入或授權已失效，請回到 ORVO 首頁重試。");
}

} // namespace velmora
