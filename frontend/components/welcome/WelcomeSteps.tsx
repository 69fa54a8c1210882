"use client";

import * as D from "@radix-ui/react-dialog";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useState } from "react";
import { open_external_url } from "@/lib/bridge";
import { privacyUrl, termsUrl } from "@/lib/frame/notices";
import { changeLanguage, fill, LANGUAGES, useLanguage, useT } from "@/lib/i18n";
import { localModelTask, type LocalModels } from "@/lib/local-models";
import { collapseLineBreaks, RECOMMENDED_GROUPS } from "@/lib/welcome";
import { Button } from "@/lib/ui/button";
import { Checkbox } from "@/lib/ui/checkbox";
import { cn } from "@/lib/ui/cn";
import { ProductMark } from "@/shell/ProductMark";
import { RemoteAddressField } from "@/components/account/RemoteAddressField";
import { RemoteCredentialField } from "@/components/account/RemoteCredentialField";
import { RemoteModelsList } from "@/components/account/RemoteModelsList";
import { RecommendedModelRow } from "./RecommendedModelRow";

export interface NoticeDocument {
  version?: string;
  title?: string;
  body?: string;
  images?: string[];
  updated_at?: string;
}

export function StepIndicator({ n }: { n: number }) {
  const t = useT();
  return <span className="text-xs text-muted-foreground">{fill(t.onbStepIndicator, { n, total: 3 })}</span>;
}

function Header() {
  const t = useT();
  return (
    <div className="flex items-center gap-3">
      <ProductMark size={36} />
      <D.Title className="text-lg font-semibold">{t.welDefaultTitle}</D.Title>
    </div>
  );
}

export function WelcomeStep0({ body, consent, onConsent, onNext }: { body: string | null; consent: boolean; onConsent: (v: boolean) => void; onNext: () => void }) {
  const t = useT();
  const lang = useLanguage();
  const open = (url: string) => void open_external_url(url).catch(() => {});
  return (
    <div className="space-y-4">
      <Header />
      <p className="custom-scrollbar max-h-[28vh] overflow-y-auto whitespace-pre-line text-sm text-muted-foreground" data-testid="welcome-body">
        {collapseLineBreaks(body ?? t.welDefaultBody)}
      </p>
      <div className="rounded-md border p-3 text-center">
        <div className="flex flex-wrap justify-center gap-2">
          {LANGUAGES.map((l) => (
            <button
              key={l.code}
              type="button"
              className={cn("rounded-full border px-3 py-1 text-sm", l.code === lang ? "border-primary bg-primary text-primary-foreground" : "hover:bg-muted")}
              aria-pressed={l.code === lang}
              onClick={() => changeLanguage(l.code)}
            >
              {l.label}
            </button>
          ))}
        </div>
        <p className="mt-2 text-xs text-muted-foreground">{t.welChooseLanguage}</p>
      </div>
      <div className="flex flex-wrap items-center justify-center gap-1 text-xs">
        <Checkbox checked={consent} onCheckedChange={(v) => onConsent(v === true)} aria-label={t.welConsentCheck} data-testid="consent" />
        <span>{t.welConsentCheck}</span>
        <button type="button" className="text-primary underline-offset-2 hover:underline" onClick={() => open(termsUrl(lang))}>{t.welTermsLink}</button>
        <span>{t.welConsentJoin}</span>
        <button type="button" className="text-primary underline-offset-2 hover:underline" onClick={() => open(privacyUrl(lang))}>{t.welPrivacyLink}</button>
      </div>
      <div className="flex items-center justify-end gap-3">
        <StepIndicator n={1} />
        <Button disabled={!consent} onClick={onNext}>{t.onbNext}</Button>
      </div>
    </div>
  );
}

export function WelcomeStep1(props: {
  notices: NoticeDocument[];
  remoteOn: boolean;
  serverUrl: string;
  isDefault: boolean;
  autoTest: boolean;
  onAutoTest: () => void;
  onRemote: (v: boolean) => void;
  dontShow: boolean;
  onDontShow: (v: boolean) => void;
  lm: LocalModels;
  onBack: () => void;
  onNext: () => void;
}) {
  const t = useT();
  const lang = useLanguage();
  const [index, setIndex] = useState(0);
  // A new address or credential: the connection is tested and the models are read again.
  const [changes, setChanges] = useState(0);
  const shown = Math.min(index, Math.max(0, props.notices.length - 1));
  const doc = props.notices[shown];
  const noAsr = !props.lm.models.some((m) => m.installed === true && localModelTask(m.id) === "asr");
  return (
    <div className="space-y-4">
      <Header />
      {doc ? (
        <div className="space-y-2 rounded-md border p-3" data-testid="notices">
          <div className="flex items-center justify-between gap-2">
            <span className="text-sm font-semibold">{t.welNoticesTitle}</span>
            <div className="flex items-center gap-1">
              {props.notices.length > 1 ? (
                <Button size="icon" variant="ghost" className="h-7 w-7" aria-label={t.comPrev} disabled={shown === 0} onClick={() => setIndex(shown - 1)}>
                  <ChevronLeft />
                </Button>
              ) : null}
              <span className="text-xs text-muted-foreground">{fill(t.onbStepIndicator, { n: shown + 1, total: props.notices.length })}</span>
              {props.notices.length > 1 ? (
                <Button size="icon" variant="ghost" className="h-7 w-7" aria-label={t.comNext} disabled={shown === props.notices.length - 1} onClick={() => setIndex(shown + 1)}>
                  <ChevronRight />
                </Button>
              ) : null}
            </div>
          </div>
          <div className="text-sm font-medium">{doc.title}</div>
          {doc.updated_at ? <div className="text-xs text-muted-foreground">{new Date(doc.updated_at).toLocaleString(lang === "en" ? "en-US" : undefined)}</div> : null}
          {(doc.images ?? []).map((src, i) => (
            // eslint-disable-next-line @next/next/no-img-element
            <img key={`${src}-${i}`} src={src} alt={`${doc.title ?? ""} ${i + 1}`} className="max-h-56 w-full object-contain text-xs text-muted-foreground" />
          ))}
          <p className="whitespace-pre-line text-sm text-muted-foreground">{doc.body}</p>
        </div>
      ) : null}
      <div className="space-y-2 rounded-md border p-3">
        <div className="text-sm font-semibold">{t.onbRemoteTitle}</div>
        <p className="text-xs text-muted-foreground">{t.onbRemoteDesc}</p>
        <label className="flex items-center gap-2 text-sm">
          <Checkbox checked={props.remoteOn} onCheckedChange={(v) => props.onRemote(v === true)} aria-label={t.onbRemoteEnable} />
          {t.onbRemoteEnable}
        </label>
        <RemoteAddressField serverUrl={props.serverUrl} isDefault={props.isDefault} autoTest={props.autoTest} onAutoTest={props.onAutoTest}
          onSaved={() => setChanges((k) => k + 1)} retestKey={changes} />
        {props.remoteOn ? (
          <>
            <RemoteCredentialField onSaved={() => setChanges((k) => k + 1)} />
            <RemoteModelsList enabled reloadKey={changes} />
          </>
        ) : null}
      </div>
      {noAsr && !props.remoteOn ? <p className="text-sm text-amber-700" data-testid="no-asr-hint">{t.welNoAsrHint}</p> : null}
      <div className="flex flex-wrap items-center justify-between gap-3">
        <label className="flex items-center gap-2 text-sm">
          <Checkbox checked={props.dontShow} onCheckedChange={(v) => props.onDontShow(v === true)} aria-label={t.welDontShowAgain} />
          {t.welDontShowAgain}
        </label>
        <div className="flex items-center gap-3">
          <Button variant="outline" onClick={props.onBack}>{t.onbBack}</Button>
          <StepIndicator n={2} />
          <Button onClick={props.onNext}>{t.onbNext}</Button>
        </div>
      </div>
    </div>
  );
}

export function WelcomeStep2({ lm, modelsDir, onChangeDir, onBack, onFinish }: { lm: LocalModels; modelsDir: string; onChangeDir: () => void; onBack: () => void; onFinish: () => void }) {
  const t = useT();
  const [open, setOpen] = useState<Record<string, boolean>>({});
  return (
    <div className="space-y-4">
      <div>
        <D.Title className="text-lg font-semibold">{t.onbStepLocalModelsTitle}</D.Title>
        <p className="text-sm text-muted-foreground">{t.onbStepLocalModelsDesc}</p>
      </div>
      <div className="flex items-center gap-2 rounded-md border p-3 text-sm">
        <span className="shrink-0 font-medium">{t.setModelDir}</span>
        <span className="min-w-0 flex-1 truncate text-muted-foreground" title={modelsDir}>{modelsDir || t.comLoading}</span>
        <Button size="sm" variant="outline" onClick={onChangeDir}>{t.setModelDirChange}</Button>
      </div>
      <div className="custom-scrollbar max-h-[48vh] space-y-3 overflow-y-auto">
        {RECOMMENDED_GROUPS.map((g) => (
          <div key={g.heading} className="space-y-2">
            <h3 className="text-sm font-semibold">{t[g.heading]}</h3>
            {g.rows.map((row) => (
              <RecommendedModelRow key={row.ids.join("+")} row={row} lm={lm} linksOpen={open[row.ids[0]] === true}
                onToggleLinks={() => setOpen((o) => ({ ...o, [row.ids[0]]: !o[row.ids[0]] }))} />
            ))}
          </div>
        ))}
      </div>
      <div className="flex items-center justify-between gap-3">
        <Button variant="outline" onClick={onBack}>{t.onbBack}</Button>
        <div className="flex items-center gap-3">
          <StepIndicator n={3} />
          <Button onClick={onFinish}>{t.onbFinish}</Button>
        </div>
      </div>
    </div>
  );
}
