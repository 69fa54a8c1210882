import { open_system_sound_settings } from "@/lib/bridge";
import { currentTexts } from "@/lib/i18n";
import { toast } from "@/lib/ui/toaster";
import { errorText } from "./subscriptions";

/** Opens the desktop's sound settings; says so when the desktop has none to open. */
export function openSoundSettings(): void {
  open_system_sound_settings().catch((e) => toast.error(currentTexts().setOpenSoundSettingsFailed, { description: errorText(e), duration: 10000 }));
}
