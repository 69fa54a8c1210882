// The subtitle overlay's texts, one set per interface language.
import type { Language } from "@/lib/i18n/languages";
import type { FontFamilyKey } from "./style";

export interface OverlayTexts {
  title: string;
  settings: string;
  close: string;
  jump: string;
  jumpTip: string;
  waiting: string;
  notRecording: string;
  lines: string;
  lineCount: (n: number) => string;
  fontSize: string;
  font: string;
  opacity: string;
  reset: string;
  families: Record<FontFamilyKey, string>;
}

export const OVERLAY_TEXTS: Record<Language, OverlayTexts> = {
  zh: {
    title: "桌面字幕", settings: "字幕设置", close: "关闭字幕", jump: "↓ 最新", jumpTip: "回到最新字幕",
    waiting: "等待识别结果…", notRecording: "录音未开始", lines: "显示行数", lineCount: (n) => `${n} 行`,
    fontSize: "字幕字号", font: "字体", opacity: "背景不透明度", reset: "恢复默认",
    families: { default: "系统默认", heiti: "黑体（无衬线）", songti: "宋体（衬线）", kaiti: "楷体", arial: "Arial", mono: "等宽" },
  },
  "zh-Hant": {
    title: "桌面字幕", settings: "字幕設定", close: "關閉字幕", jump: "↓ 最新", jumpTip: "回到最新字幕",
    waiting: "等待辨識結果…", notRecording: "尚未開始錄音", lines: "顯示行數", lineCount: (n) => `${n} 行`,
    fontSize: "字幕字級", font: "字型", opacity: "背景不透明度", reset: "恢復預設",
    families: { default: "系統預設", heiti: "黑體（無襯線）", songti: "宋體（襯線）", kaiti: "楷體", arial: "Arial", mono: "等寬" },
  },
  en: {
    title: "Desktop subtitles", settings: "Subtitle settings", close: "Close subtitles", jump: "↓ Latest", jumpTip: "Back to the latest line",
    waiting: "Waiting for recognition…", notRecording: "Recording not started", lines: "Lines shown", lineCount: (n) => `${n} lines`,
    fontSize: "Font size", font: "Font", opacity: "Background opacity", reset: "Reset to defaults",
    families: { default: "System default", heiti: "Sans-serif (Hei)", songti: "Serif (Song)", kaiti: "Kai", arial: "Arial", mono: "Monospace" },
  },
  ko: {
    title: "데스크톱 자막", settings: "자막 설정", close: "자막 닫기", jump: "↓ 최신", jumpTip: "최신 자막으로 이동",
    waiting: "인식 결과를 기다리는 중…", notRecording: "녹음이 시작되지 않았습니다", lines: "표시 줄 수", lineCount: (n) => `${n}줄`,
    fontSize: "자막 글자 크기", font: "글꼴", opacity: "배경 불투명도", reset: "기본값으로 복원",
    families: { default: "시스템 기본값", heiti: "고딕 (산세리프)", songti: "명조 (세리프)", kaiti: "해서체", arial: "Arial", mono: "고정폭" },
  },
  ja: {
    title: "デスクトップ字幕", settings: "字幕の設定", close: "字幕を閉じる", jump: "↓ 最新", jumpTip: "最新の字幕に戻る",
    waiting: "認識結果を待っています…", notRecording: "録音は開始されていません", lines: "表示行数", lineCount: (n) => `${n} 行`,
    fontSize: "字幕の文字サイズ", font: "フォント", opacity: "背景の不透明度", reset: "既定に戻す",
    families: { default: "システム既定", heiti: "ゴシック（サンセリフ）", songti: "明朝（セリフ）", kaiti: "楷書", arial: "Arial", mono: "等幅" },
  },
};
