// The floating ball window: shows whether a recording runs and for how long, and opens a small
// arc menu. It learns every change by polling and moves its window only through the program.
import { documentAnimations, stepHeldAnimations } from "@/lib/frame/held-animations";
import { skipWhileBusy } from "../poll";
import { followWindowLanguage } from "../window-language";
import { arcOffsets, BallGesture, BRAND, clockAction, ElapsedClock, formatElapsed, micPair } from "./logic";
import { BALL_TEXTS, type BallTexts } from "./texts";

type Internals = { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
const shell = () => (window as unknown as { __QL_INTERNALS__?: Internals }).__QL_INTERNALS__;

function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const s = shell();
  if (!s) return Promise.resolve(undefined);
  try {
    return s.invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}
const fire = (cmd: string, args?: Record<string, unknown>) => void call(cmd, args).catch(() => {});

const ball = document.getElementById("ball") as HTMLElement;
const label = document.getElementById("label") as HTMLElement;
const tip = document.getElementById("tip") as HTMLElement;
const items = Array.from(document.querySelectorAll<HTMLButtonElement>(".item"));
const item = (action: string) => items.find((i) => i.dataset.action === action) as HTMLButtonElement;
const brandText = label.textContent || BRAND;

let menuOpen = false;
let recording = false;
let muted = false;
let subtitlesShown = false;
let texts: BallTexts = BALL_TEXTS.en;
let tickTimer: ReturnType<typeof setInterval> | null = null;
const clock = new ElapsedClock();
const diagSent = new Set<string>();

function diag(kind: string, msg: string): void {
  if (diagSent.has(kind)) return;
  diagSent.add(kind);
  fire("floating_ball_diag", { msg });
}

// ---- menu

function setMenu(open: boolean): void {
  fire("set_floating_ball_compact", { compact: !open });
  menuOpen = open;
  document.body.classList.toggle("expanded", open);
  const offsets = arcOffsets(items.length);
  items.forEach((el, i) => {
    el.style.setProperty("--dx", `${open ? offsets[i].x : 0}px`);
    el.style.setProperty("--dy", `${open ? offsets[i].y : 0}px`);
    el.classList.toggle("shown", open);
  });
  if (!open) tip.classList.remove("shown");
}

function renderMic(): void {
  const pair = micPair(recording, muted);
  for (const [action, state] of Object.entries(pair)) {
    const el = item(action);
    el.classList.toggle("disabled", !state.enabled);
    el.classList.toggle("current", state.current);
    el.disabled = !state.enabled;
  }
  ball.classList.toggle("muted", muted);
}

function renderSubtitle(): void {
  const el = item("subtitle");
  el.classList.toggle("on", subtitlesShown);
  el.dataset.tip = subtitlesShown ? texts.subtitlesOffTip : texts.subtitlesOnTip;
  el.title = subtitlesShown ? texts.subtitlesOff : texts.subtitlesOn;
}

function applyTexts(): void {
  for (const [action, text] of [["unmute", texts.unmute], ["mute", texts.mute], ["main", texts.main]] as const) {
    const el = item(action);
    el.dataset.tip = text;
    el.title = text;
  }
  (document.getElementById("mute-mark") as HTMLElement).title = texts.muted;
  renderSubtitle();
}

// The bars' pulse (in CSS: twelve held steps of 50 ms) is drawn every 100 ms: each step of the
// window is a repaint round of both processes. At every step each bar shows where its own pulse
// is then, so the five change together and keep their delays, period and curve; the two that
// start half a step off (0.15 and 0.25 s) turn at the curve's neighbouring held values, within
// 4 % of the full and of the 35 % height.
const BAR_STEP_MS = 100;
const BAR_PULSE: ReadonlySet<string> = new Set(["pulse"]);
const heldBars = new Map<Animation, number>();
let barTimer: ReturnType<typeof setInterval> | null = null;

function followBars(): void {
  if (recording && barTimer === null) {
    barTimer = setInterval(() => stepHeldAnimations(documentAnimations, heldBars, BAR_PULSE), BAR_STEP_MS);
  } else if (!recording && barTimer !== null) {
    clearInterval(barTimer);
    barTimer = null;
    // Not played again: without the recording class the bars have no pulse, and a played one
    // would go on by itself.
    heldBars.clear();
  }
}

function setRecording(value: boolean): void {
  recording = value;
  document.body.classList.toggle("recording", value);
  followBars();
  renderMic();
}

function setMuted(value: boolean): void {
  muted = value;
  renderMic();
}

// ---- elapsed time

function drawClock(): void {
  const shown = formatElapsed(clock.elapsed(Date.now()));
  label.textContent = shown.text;
  label.classList.toggle("small", shown.small);
}

function tick(): void {
  if (tickTimer !== null) clearInterval(tickTimer);
  tickTimer = setInterval(drawClock, 1000);
  drawClock();
}

function stopClock(): void {
  if (tickTimer !== null) clearInterval(tickTimer);
  tickTimer = null;
  clock.stop();
  label.textContent = brandText;
  label.classList.remove("small");
}

// ---- state sync

const sync = skipWhileBusy(() => Promise.allSettled([
  call("is_recording").then((r) => {
    setRecording(r === true);
    if (r !== true) setMuted(false);
  }, () => {}),
  call("get_recording_state").then((state) => {
    const action = clockAction(state as Record<string, unknown>);
    if (!action) return;
    if (action.kind === "stop") {
      setRecording(false);
      setMuted(false);
      stopClock();
      return;
    }
    setRecording(true);
    if (action.kind === "freeze") {
      if (tickTimer !== null) clearInterval(tickTimer);
      tickTimer = null;
      clock.freeze(action.base);
      drawClock();
    } else {
      clock.startFrom(action.base, Date.now());
      tick();
    }
  }, () => {}),
  call("get_mic_mute").then((m) => setMuted(m === true), () => setMuted(false)),
  call("get_subtitle_window_state").then((v) => {
    subtitlesShown = v === true;
    renderSubtitle();
  }, () => {
    subtitlesShown = false;
    renderSubtitle();
  }),
]));

// ---- pointer

const gesture = new BallGesture({
  call: (cmd, args) => fire(cmd, args),
  requestFrame: (run) => requestAnimationFrame(run),
  now: () => Date.now(),
  toggleMenu: () => setMenu(!menuOpen),
  closeMenu: () => {
    if (menuOpen) setMenu(false);
  },
});

ball.addEventListener("mouseenter", () => diag("mouseenter", "mouseenter #ball"));
ball.addEventListener("mousedown", (e) => {
  diag("mousedown", `mousedown #ball button=${e.button}`);
  if (e.button !== 0) return;
  gesture.down(e.screenX, e.screenY);
});
document.addEventListener("mousemove", (e) => {
  diag("mousemove", "mousemove document");
  gesture.move(e.screenX, e.screenY, e.buttons);
});
document.addEventListener("mouseup", () => gesture.up());
ball.addEventListener("click", (e) => {
  diag("click", "click #ball");
  e.stopPropagation();
  gesture.click();
});

for (const el of items) {
  el.addEventListener("mouseenter", () => {
    if (!el.classList.contains("shown")) return;
    tip.textContent = el.dataset.tip ?? "";
    tip.classList.add("shown");
  });
  el.addEventListener("mouseleave", () => tip.classList.remove("shown"));
  el.addEventListener("click", (e) => {
    e.stopPropagation();
    if (el.classList.contains("disabled")) return;
    const action = el.dataset.action;
    if (action === "main") fire("focus_main_window");
    else if (action === "mute" || action === "unmute") {
      void call("toggle_mic_mute").then((m) => setMuted(m === true), (error) => console.error("[FloatingBall] toggle_mic_mute failed:", error));
    } else if (action === "subtitle") {
      void call("toggle_subtitle_window").then((v) => {
        subtitlesShown = v === true;
        renderSubtitle();
      }, (error) => console.error("[FloatingBall] toggle_subtitle_window failed:", error));
    }
    setMenu(false);
  });
}

document.addEventListener("click", () => {
  if (menuOpen) setMenu(false);
});

// An open menu closes once the pointer has been away from it for a moment, or when the ball
// window loses the focus: left open, its square covers whatever lies beneath.
const MENU_LEAVE_MS = 700;
let leaveTimer: ReturnType<typeof setTimeout> | null = null;
function cancelMenuLeave(): void {
  if (leaveTimer !== null) clearTimeout(leaveTimer);
  leaveTimer = null;
}
document.documentElement.addEventListener("mouseleave", () => {
  cancelMenuLeave();
  if (menuOpen) leaveTimer = setTimeout(() => {
    leaveTimer = null;
    if (menuOpen) setMenu(false);
  }, MENU_LEAVE_MS);
});
document.documentElement.addEventListener("mouseenter", cancelMenuLeave);
window.addEventListener("blur", () => {
  cancelMenuLeave();
  if (menuOpen) setMenu(false);
});

window.addEventListener("focus", () => diag("focus", "window focus"));
window.addEventListener("blur", () => diag("blur", "window blur"));

function reportLayout(): void {
  const r = ball.getBoundingClientRect();
  const box = `(${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)})`;
  diag(
    "load",
    `load viewport=${window.innerWidth}x${window.innerHeight} dpr=${window.devicePixelRatio} ball=${box} bodyClass="${document.body.className}" invoke=${shell() ? "ok" : "MISSING"}`,
  );
}

renderMic();
followWindowLanguage((language) => {
  texts = BALL_TEXTS[language];
  applyTexts();
});
void sync();
fire("set_floating_ball_compact", { compact: true });
setTimeout(() => setInterval(() => void sync(), 2000), 500);
if (document.readyState === "complete") reportLayout();
else window.addEventListener("load", reportLayout, { once: true });
