import { TranslatePage } from "@/components/translate/TranslatePage";

export default function Page() {
  return <TranslatePage />;
}
