// What the welcome dialog reads and records: its opening rule, the consent, completion and
// the remote-service state it shows. Everything persists in the native settings table.
import {
  api_get_settings,
  api_save_setting,
  get_build_info,
  get_remote_config,
  get_remote_enabled,
  set_remote_enabled,
} from "@/lib/bridge";
import { broadcastRemoteConfigChanged, CONSENT_SETTING_KEY } from "@/lib/frame/notices";

export const WELCOME_DISABLED_KEY = "welcome.disabled";
export const WELCOME_SEEN_BUILD_KEY = "welcome.seen_build";
export const ONBOARDING_COMPLETED_KEY = "onboarding.completed";
export const OPEN_WELCOME_EVENT = "zel:open-welcome";

type Settings = Record<string, unknown>;

/** A key counts as set when it holds a non-empty value. */
export function isSet(settings: Settings, key: string): boolean {
  const v = settings[key];
  return v !== undefined && v !== null && v !== "";
}

async function readSettings(): Promise<Settings | null> {
  try {
    const s = await api_get_settings<Settings>();
    return s && typeof s === "object" ? s : {};
  } catch {
    return null;
  }
}

export async function isWelcomeDisabled(): Promise<boolean> {
  return isSet((await readSettings()) ?? {}, WELCOME_DISABLED_KEY);
}

export async function setWelcomeDisabled(flag: boolean): Promise<void> {
  await api_save_setting(WELCOME_DISABLED_KEY, flag ? "true" : null).catch(() => {});
}

/** The running executable's modification time in whole seconds as text; "" when unknown. */
export async function buildStamp(): Promise<string> {
  try {
    const info = await get_build_info<{ exeModifiedUnix?: number | null }>();
    const v = info?.exeModifiedUnix;
    return typeof v === "number" && Number.isFinite(v) ? String(Math.trunc(v)) : "";
  } catch {
    return "";
  }
}

export interface WelcomeStart {
  open: boolean;
  disabled: boolean;
  firstRun: boolean;
  pendingStamp: string | null;
}

/** Decides once per document whether the dialog opens by itself. */
export async function decideWelcomeOpening(): Promise<WelcomeStart> {
  const settings = await readSettings();
  if (settings === null) return { open: false, disabled: false, firstRun: false, pendingStamp: null };
  const disabled = isSet(settings, WELCOME_DISABLED_KEY);
  const stamp = await buildStamp();
  const seen = isSet(settings, WELCOME_SEEN_BUILD_KEY) ? String(settings[WELCOME_SEEN_BUILD_KEY]) : null;
  const newBuild = stamp !== "" && stamp !== seen;
  const firstRun = !isSet(settings, ONBOARDING_COMPLETED_KEY);
  return { open: !disabled || newBuild, disabled, firstRun, pendingStamp: newBuild ? stamp : null };
}

export interface RemoteState {
  enabled: boolean;
  serverUrl: string;
  isDefault: boolean;
}

/** The switch shows on during the first run, and the service is then switched on. */
export async function loadRemoteState(firstRun: boolean): Promise<RemoteState> {
  const [enabled, config] = await Promise.all([
    get_remote_enabled<boolean>().then((v) => v === true, () => false),
    get_remote_config().catch(() => null),
  ]);
  if (firstRun && !enabled) {
    try {
      await set_remote_enabled(true);
      broadcastRemoteConfigChanged({ enabled: true });
    } catch {
      // The switch stays shown on; the next load tries again.
    }
  }
  return { enabled: enabled || firstRun, serverUrl: config?.serverUrl ?? "", isDefault: config?.isDefault !== false };
}

/** Stores the time of the first consent; later consents keep it. */
export async function recordConsent(now: Date = new Date()): Promise<void> {
  const settings = await readSettings();
  if (settings === null || isSet(settings, CONSENT_SETTING_KEY)) return;
  await api_save_setting(CONSENT_SETTING_KEY, now.toISOString()).catch(() => {});
}

export async function recordFinished(pendingStamp: string | null): Promise<void> {
  await api_save_setting(ONBOARDING_COMPLETED_KEY, "true").catch(() => {});
  await api_save_setting(WELCOME_DISABLED_KEY, "true").catch(() => {});
  if (pendingStamp) await api_save_setting(WELCOME_SEEN_BUILD_KEY, pendingStamp).catch(() => {});
}

/** Every run of two or more line breaks becomes one. */
export function collapseLineBreaks(text: string): string {
  return text.replace(/(\r?\n){2,}/g, "\n");
}

export interface RecommendedRow {
  ids: string[];
  titleKey?: "onbOpusPairTitle";
}

export const RECOMMENDED_GROUPS: { heading: "setGroupAsr" | "setGroupTranslate" | "setGroupSummary"; rows: RecommendedRow[] }[] = [
  { heading: "setGroupAsr", rows: [{ ids: ["r-aro-480ms"] }, { ids: ["sense-voice"] }] },
  { heading: "setGroupTranslate", rows: [{ ids: ["opus-mt-zh-en", "opus-mt-en-zh"], titleKey: "onbOpusPairTitle" }, { ids: ["hy-mt2-1.8b-q4_k_m"] }] },
  {
    heading: "setGroupSummary",
    rows: [{ ids: ["qwen2.5-3b-instruct-q4_k_m"] }, { ids: ["qwen3-4b-instruct-2507-q4_k_m"] }, { ids: ["gemma-3-4b-it-q4_k_m"] }],
  },
];
