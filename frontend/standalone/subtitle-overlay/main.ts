// The subtitle overlay window: polls the native subtitle buffer and the recording flag, draws
// the lines and keeps the window as tall as the chosen number of lines needs.
import { skipWhileBusy } from "../poll";
import {
  atBottom,
  DEFAULT_STYLE,
  dragBegins,
  FONT_FAMILIES,
  overlayHeight,
  parseStyle,
  STYLE_KEY,
  translationSize,
  type FontFamilyKey,
  type OverlayStyle,
} from "./style";
import { OVERLAY_TEXTS, type OverlayTexts } from "./texts";
import { followWindowLanguage } from "../window-language";

interface Segment {
  sequence_id: number;
  text?: string | null;
  is_partial?: boolean;
  translation?: string | null;
}

type Internals = { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };

function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const shell = (window as unknown as { __QL_INTERNALS__?: Internals }).__QL_INTERNALS__;
  if (!shell) return Promise.resolve(undefined);
  return shell.invoke(cmd, args);
}

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const panel = $("panel");
const bar = $("bar");
const dot = $("dot");
const list = $("list");
const jump = $("jump");
const gear = $("gear");
const closeButton = $("close");
const settings = $("settings");
const linesSelect = $<HTMLSelectElement>("lines");
const sizeSlider = $<HTMLInputElement>("size");
const familySelect = $<HTMLSelectElement>("family");
const opacitySlider = $<HTMLInputElement>("opacity");

let lastText = "";
let recording = false;
let followNewest = true;
let lastHeight = 0;
let press: { x: number; y: number } | null = null;
let dragging = false;
let style: OverlayStyle = { ...DEFAULT_STYLE };
let texts: OverlayTexts = OVERLAY_TEXTS.en;

for (const f of FONT_FAMILIES) familySelect.add(new Option(f.key, f.key));

function label(id: string, text: string): void {
  $(id).textContent = text;
}

function applyTexts(): void {
  document.title = texts.title;
  label("title", texts.title);
  for (const [el, text] of [[gear, texts.settings], [closeButton, texts.close]] as const) {
    el.title = text;
    el.setAttribute("aria-label", text);
  }
  jump.textContent = texts.jump;
  jump.title = texts.jumpTip;
  label("lines-label", texts.lines);
  label("size-label", texts.fontSize);
  label("family-label", texts.font);
  label("opacity-label", texts.opacity);
  label("reset", texts.reset);
  for (const option of Array.from(linesSelect.options)) option.text = texts.lineCount(Number(option.value));
  for (const option of Array.from(familySelect.options)) option.text = texts.families[option.value as FontFamilyKey];
}

function loadStyle(): OverlayStyle {
  try {
    return parseStyle(localStorage.getItem(STYLE_KEY));
  } catch {
    return { ...DEFAULT_STYLE };
  }
}

function saveStyle(): void {
  try {
    localStorage.setItem(STYLE_KEY, JSON.stringify(style));
  } catch {
    // The style then lasts for this window only.
  }
}

function currentSizes(): { size: number; trSize: number } {
  const root = document.documentElement.style;
  return { size: parseFloat(root.getPropertyValue("--fs")) || 14, trSize: parseFloat(root.getPropertyValue("--trs")) || 12 };
}

function syncHeight(): void {
  const { size, trSize } = currentSizes();
  const withTranslation = Array.from(list.children).slice(-5).some((c) => c.querySelector(".seg-tr") !== null);
  const height = overlayHeight(size, trSize, withTranslation, style.lines);
  if (height === lastHeight) return;
  lastHeight = height;
  // A failed resize is not retried until the height changes again.
  call("set_subtitle_overlay_height", { height }).catch(() => {});
}

function applyStyle(): void {
  const root = document.documentElement.style;
  root.setProperty("--fs", `${style.fontSize}px`);
  root.setProperty("--trs", `${translationSize(style.fontSize)}px`);
  root.setProperty("--ff", FONT_FAMILIES.find((f) => f.key === style.fontFamily)?.css ?? FONT_FAMILIES[0].css);
  root.setProperty("--bg-opacity", String(style.bgOpacity / 100));
  linesSelect.value = String(style.lines);
  sizeSlider.value = String(style.fontSize);
  familySelect.value = style.fontFamily;
  opacitySlider.value = String(style.bgOpacity);
  $("lines-value").textContent = texts.lineCount(style.lines);
  $("size-value").textContent = `${style.fontSize}px`;
  $("opacity-value").textContent = `${style.bgOpacity}%`;
  syncHeight();
}

function changeStyle(patch: Partial<OverlayStyle>): void {
  style = { ...style, ...patch };
  applyStyle();
  saveStyle();
}

function updateJump(): void {
  const away = !atBottom(list.scrollHeight, list.scrollTop, list.clientHeight);
  jump.classList.toggle("shown", away && list.scrollHeight > list.clientHeight);
}

function scrollToNewest(): void {
  list.scrollTop = list.scrollHeight;
}

function draw(segments: Segment[]): void {
  const fromBottom = list.scrollHeight - list.scrollTop;
  list.replaceChildren();
  if (segments.length === 0) {
    const placeholder = document.createElement("div");
    placeholder.className = "placeholder";
    placeholder.textContent = recording ? texts.waiting : texts.notRecording;
    list.append(placeholder);
    dot.classList.toggle("live", recording);
    return;
  }
  dot.classList.add("live");
  for (const seg of segments) {
    const item = document.createElement("div");
    item.className = "seg";
    const line = document.createElement("div");
    line.className = seg.is_partial === true ? "seg-text partial" : "seg-text";
    line.textContent = seg.text ?? "";
    item.append(line);
    if (seg.translation) {
      const tr = document.createElement("div");
      tr.className = "seg-tr";
      tr.textContent = seg.translation;
      item.append(tr);
    }
    list.append(item);
  }
  if (followNewest) scrollToNewest();
  else list.scrollTop = Math.max(0, list.scrollHeight - fromBottom);
  syncHeight();
  updateJump();
}

async function pollSegments(): Promise<void> {
  try {
    const answer = await call("get_subtitle_segments");
    const segments = Array.isArray(answer) ? (answer as Segment[]) : [];
    const text = JSON.stringify(segments);
    if (text === lastText) return;
    lastText = text;
    draw(segments);
  } catch (error) {
    console.error("[Subtitle] pollSegments failed:", error);
  }
}

async function pollRecording(): Promise<void> {
  const before = recording;
  try {
    recording = (await call("is_recording")) === true;
  } catch {
    recording = false;
  }
  // An empty list says what the flag says: a window opened before the recording (and kept
  // hidden since) would otherwise say that no recording runs through a recording until its first line.
  if (recording !== before && lastText === "[]") draw([]);
}

list.addEventListener("scroll", () => {
  followNewest = atBottom(list.scrollHeight, list.scrollTop, list.clientHeight);
  updateJump();
});

jump.addEventListener("click", (e) => {
  e.stopPropagation();
  followNewest = true;
  scrollToNewest();
  jump.classList.remove("shown");
});

bar.addEventListener("mousedown", (e) => {
  if (e.button !== 0) return;
  press = { x: e.screenX, y: e.screenY };
  dragging = false;
});
document.addEventListener("mousemove", (e) => {
  if (!press || dragging) return;
  if (!dragBegins(press, { x: e.screenX, y: e.screenY })) return;
  dragging = true;
  press = null;
  call("start_subtitle_drag").catch(() => {});
});
document.addEventListener("mouseup", () => {
  press = null;
  dragging = false;
});

closeButton.addEventListener("click", (e) => {
  e.stopPropagation();
  call("hide_subtitle_window").catch(() => {});
});

function setSettingsOpen(open: boolean): void {
  settings.classList.toggle("open", open);
  gear.classList.toggle("active", open);
  panel.classList.toggle("settings-open", open);
}
gear.addEventListener("click", (e) => {
  e.stopPropagation();
  setSettingsOpen(!settings.classList.contains("open"));
});
document.addEventListener("mousedown", (e) => {
  if (!settings.classList.contains("open")) return;
  const target = e.target as Node;
  if (settings.contains(target) || gear.contains(target)) return;
  setSettingsOpen(false);
});

sizeSlider.addEventListener("input", () => changeStyle({ fontSize: Number(sizeSlider.value) }));
opacitySlider.addEventListener("input", () => changeStyle({ bgOpacity: Number(opacitySlider.value) }));
familySelect.addEventListener("change", () => changeStyle({ fontFamily: familySelect.value as FontFamilyKey }));
linesSelect.addEventListener("change", () => {
  changeStyle({ lines: Number(linesSelect.value) });
  followNewest = true;
  scrollToNewest();
  updateJump();
});
$("reset").addEventListener("click", () => {
  style = { ...DEFAULT_STYLE };
  applyStyle();
  saveStyle();
});

async function start(): Promise<void> {
  style = loadStyle();
  followWindowLanguage((language) => {
    texts = OVERLAY_TEXTS[language];
    applyTexts();
    $("lines-value").textContent = texts.lineCount(style.lines);
    if (lastText === "[]") draw([]);
  });
  applyStyle();
  const recordingTick = skipWhileBusy(pollRecording);
  const segmentsTick = skipWhileBusy(pollSegments);
  await recordingTick();
  await segmentsTick();
  setInterval(() => void recordingTick(), 1000);
  setInterval(() => void segmentsTick(), 200);
}

void start();
