import { api_get_settings } from "@/lib/bridge";

/** The setting keys whose sealed values another part of a page reads or replaces. */
export const REMOTE_CREDENTIAL_KEY = "remote.service_credential";
export const SUMMARY_CREDENTIAL_KEYS = ["summary.api_config", "summary.api_key"] as const;

/**
 * The credential keys the settings listing names as held by a locked keyring ("lockedKeys");
 * none when the listing has no such member or it is not a list of names.
 */
export function lockedKeysOf(settings: unknown): string[] {
  if (typeof settings !== "object" || settings === null) return [];
  const v = (settings as Record<string, unknown>).lockedKeys;
  return Array.isArray(v) ? v.filter((k): k is string => typeof k === "string") : [];
}

/** Whether any of `keys` is locked away; a failed listing says nothing is. */
export async function anyKeyLocked(keys: readonly string[]): Promise<boolean> {
  try {
    const locked = lockedKeysOf(await api_get_settings());
    return keys.some((k) => locked.includes(k));
  } catch {
    return false;
  }
}
