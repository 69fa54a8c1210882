// The floating ball's menu texts, one set per interface language.
import type { Language } from "@/lib/i18n/languages";

export interface BallTexts {
  unmute: string;
  mute: string;
  muted: string;
  subtitlesOn: string;
  subtitlesOnTip: string;
  subtitlesOff: string;
  subtitlesOffTip: string;
  main: string;
}

export const BALL_TEXTS: Record<Language, BallTexts> = {
  zh: { unmute: "开启麦克风", mute: "麦克风静音", muted: "麦克风已静音", subtitlesOn: "开启桌面字幕", subtitlesOnTip: "桌面字幕", subtitlesOff: "关闭桌面字幕", subtitlesOffTip: "关闭字幕", main: "主窗口" },
  "zh-Hant": { unmute: "開啟麥克風", mute: "麥克風靜音", muted: "麥克風已靜音", subtitlesOn: "開啟桌面字幕", subtitlesOnTip: "桌面字幕", subtitlesOff: "關閉桌面字幕", subtitlesOffTip: "關閉字幕", main: "主視窗" },
  en: { unmute: "Unmute microphone", mute: "Mute microphone", muted: "Microphone muted", subtitlesOn: "Show desktop subtitles", subtitlesOnTip: "Subtitles", subtitlesOff: "Hide desktop subtitles", subtitlesOffTip: "Hide subtitles", main: "Main window" },
  ko: { unmute: "마이크 켜기", mute: "마이크 음소거", muted: "마이크 음소거됨", subtitlesOn: "데스크톱 자막 켜기", subtitlesOnTip: "자막", subtitlesOff: "데스크톱 자막 끄기", subtitlesOffTip: "자막 끄기", main: "메인 창" },
  ja: { unmute: "マイクをオン", mute: "マイクをミュート", muted: "マイクはミュート中", subtitlesOn: "デスクトップ字幕を表示", subtitlesOnTip: "字幕", subtitlesOff: "デスクトップ字幕を閉じる", subtitlesOffTip: "字幕を閉じる", main: "メインウィンドウ" },
};
