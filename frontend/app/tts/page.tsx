import { SpeechPage } from "@/components/tts/SpeechPage";

export default function Page() {
  return <SpeechPage />;
}
