/*
 * Keeps the toast texts of five interface languages in one constant table and hands out a row by
 * reference, so a caller may hold it for the life of the program.
 */
#include "notifications/notification_texts.h"

namespace ql::notifications {
namespace {

// In the order of shared::InterfaceLanguage.
constexpr NotificationTexts NOTIFICATION_TEXTS[] = {
    {"Recording has started. Please inform others in the meeting that you are recording.",
     "Recording started for meeting: ", "Recording has been stopped and saved", "Recording has stopped",
     "Recording paused", "Recording resumed", "This is a test notification to verify the system is working correctly"},
    {"录音已开始。请告知会议中的其他人您正在录音。", "已开始录制会议：", "录音已停止并保存", "录音已停止",
     "录音已暂停", "录音已继续", "这是一条测试通知，用于确认通知功能正常"},
    {"錄音已開始。請告知會議中的其他人您正在錄音。", "已開始錄製會議：", "錄音已停止並儲存", "錄音已停止",
     "錄音已暫停", "錄音已繼續", "這是一則測試通知，用於確認通知功能正常"},
    {"録音を開始しました。会議の参加者に録音中であることを伝えてください。", "会議の録音を開始しました：",
     "録音を停止して保存しました", "録音を停止しました", "録音を一時停止しました", "録音を再開しました",
     "通知機能が正しく動作しているか確認するためのテスト通知です"},
    {"녹음이 시작되었습니다. 회의 참석자에게 녹음 중임을 알려 주세요.", "회의 녹음을 시작했습니다: ",
     "녹음이 중지되고 저장되었습니다", "녹음이 중지되었습니다", "녹음이 일시 중지되었습니다", "녹음이 다시 시작되었습니다",
     "알림 기능이 제대로 작동하는지 확인하는 테스트 알림입니다"},
};

}  // namespace

const NotificationTexts& notification_texts(shared::InterfaceLanguage language) {
    // The enumerator's numeric value is the row index and is not range-checked, so it must lie in
    // 0 to 4. A new language needs its row here at the same position as in the enum.
    return NOTIFICATION_TEXTS[static_cast<int>(language)];
}

}  // namespace ql::notifications
