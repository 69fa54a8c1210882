import { TranslationModelsPage } from "@/components/translate/TranslationModelsPage";

export default function Page() {
  return <TranslationModelsPage />;
}
