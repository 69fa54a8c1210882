"use client";

// The welcome dialog: greets at every start until finished or switched off, once more after
// each change of the executable, and whenever a page dispatches "zel:open-welcome" (counted by
// WelcomeDialogHost, which mounts this dialog once the first view is on screen).
import * as D from "@radix-ui/react-dialog";
import { useCallback, useEffect, useRef, useState } from "react";
import { dialog_open, fetch_notice_documents, fetch_welcome, set_models_directory_custom, set_remote_enabled, sherpa_onnx_get_models_directory } from "@/lib/bridge";
import { broadcastRemoteConfigChanged, onRemoteConfigChanged } from "@/lib/frame/notices";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useLanguage, useT } from "@/lib/i18n";
import { useLocalModels } from "@/lib/local-models";
import { DialogContent } from "@/lib/ui/dialog";
import { toast } from "@/lib/ui/toaster";
import { decideWelcomeOpening, loadRemoteState, recordConsent, recordFinished, setWelcomeDisabled } from "@/lib/welcome";
import { WelcomeStep0, WelcomeStep1, WelcomeStep2, type NoticeDocument } from "@/components/welcome/WelcomeSteps";

interface Remote {
  enabled: boolean;
  serverUrl: string;
  isDefault: boolean;
}

/** `openRequests`: how many times a page has asked for the dialog; each new request opens it. */
export function WelcomeDialog({ openRequests }: { openRequests: number }) {
  const t = useT();
  const lang = useLanguage();
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState(0);
  const [consent, setConsent] = useState(false);
  const [dontShow, setDontShow] = useState(false);
  const [content, setContent] = useState<{ title: string; body: string } | null>(null);
  const [notices, setNotices] = useState<NoticeDocument[]>([]);
  const [noticeKey, setNoticeKey] = useState(0);
  const [remote, setRemote] = useState<Remote>({ enabled: false, serverUrl: "", isDefault: true });
  const [autoTested, setAutoTested] = useState(false);
  const [modelsDir, setModelsDir] = useState("");
  const firstRun = useRef(false);
  const pendingStamp = useRef<string | null>(null);

  const loadRemote = useCallback(async () => {
    const r = await loadRemoteState(firstRun.current);
    setRemote(r);
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      const start = await decideWelcomeOpening();
      if (!live) return;
      firstRun.current = start.firstRun;
      pendingStamp.current = start.pendingStamp;
      setDontShow(start.disabled);
      if (start.open) setOpen(true);
      await loadRemote();
      const dir = await sherpa_onnx_get_models_directory<string>().catch(() => null);
      if (live && typeof dir === "string") setModelsDir(dir);
    })();
    const stopRemote = onRemoteConfigChanged((d) => {
      setRemote((r) => ({
        enabled: d.enabled ?? r.enabled,
        serverUrl: d.serverUrl ?? r.serverUrl,
        isDefault: d.isDefault ?? r.isDefault,
      }));
    });
    return () => {
      live = false;
      stopRemote();
    };
  }, [loadRemote]);

  useEffect(() => {
    if (openRequests === 0) return;
    setStep(0);
    void loadRemote();
    setOpen(true);
  }, [openRequests, loadRemote]);

  useEffect(() => {
    let live = true;
    void fetch_welcome<{ title?: string; body?: string }>(lang).then((w) => {
      if (live && w && (w.title || w.body)) setContent({ title: w.title ?? "", body: w.body ?? "" });
    }, () => {});
    void fetch_notice_documents<NoticeDocument>(lang).then((docs) => {
      if (live && docs.length > 0) {
        setNotices(docs);
        setNoticeKey((k) => k + 1);
      }
    }, () => {});
    return () => {
      live = false;
    };
  }, [lang]);

  const locked = step === 0 && !consent;

  const finish = () => {
    void recordFinished(pendingStamp.current);
    setDontShow(true);
    setOpen(false);
    setStep(0);
  };

  const tickConsent = (v: boolean) => {
    setConsent(v);
    if (v) void recordConsent();
  };

  const switchRemote = async (next: boolean) => {
    setRemote((r) => ({ ...r, enabled: next }));
    try {
      await set_remote_enabled(next);
      broadcastRemoteConfigChanged({ enabled: next });
    } catch (e) {
      setRemote((r) => ({ ...r, enabled: !next }));
      toast.error(fill(t.onbRemoteSaveFailed, { error: errorText(e) }));
    }
  };

  const changeDir = async () => {
    try {
      const picked = await dialog_open({ directory: true, title: t.setModelDir });
      const first = Array.isArray(picked) ? picked[0] : picked;
      if (!first) return;
      const now = await set_models_directory_custom<string>(first);
      setModelsDir(String(now));
    } catch {
      // The old folder stays.
    }
  };

  return (
    <D.Root open={open} onOpenChange={(next) => { if (!next && !locked) finish(); }}>
      <DialogContent
        hideClose={locked}
        className="custom-scrollbar max-h-[85vh] max-w-[672px] overflow-y-auto"
        onEscapeKeyDown={(e) => { if (locked) e.preventDefault(); }}
        onPointerDownOutside={(e) => { if (locked) e.preventDefault(); }}
        onInteractOutside={(e) => { if (locked) e.preventDefault(); }}
        aria-describedby={undefined}
        data-testid="welcome-dialog"
      >
        {open ? (
          <WelcomeBody
            step={step}
            setStep={setStep}
            body={content?.body ? content.body : null}
            consent={consent}
            onConsent={tickConsent}
            notices={notices}
            noticeKey={noticeKey}
            remote={remote}
            autoTest={!autoTested}
            onAutoTest={() => setAutoTested(true)}
            onRemote={(v) => void switchRemote(v)}
            dontShow={dontShow}
            onDontShow={(v) => { setDontShow(v); void setWelcomeDisabled(v); }}
            modelsDir={modelsDir}
            onChangeDir={() => void changeDir()}
            onFinish={finish}
          />
        ) : null}
      </DialogContent>
    </D.Root>
  );
}

// Mounted only while the dialog is open, so the local model list is read when it is shown.
function WelcomeBody(p: {
  step: number;
  setStep: (n: number) => void;
  body: string | null;
  consent: boolean;
  onConsent: (v: boolean) => void;
  notices: NoticeDocument[];
  noticeKey: number;
  remote: Remote;
  autoTest: boolean;
  onAutoTest: () => void;
  onRemote: (v: boolean) => void;
  dontShow: boolean;
  onDontShow: (v: boolean) => void;
  modelsDir: string;
  onChangeDir: () => void;
  onFinish: () => void;
}) {
  const lm = useLocalModels();
  if (p.step === 0) return <WelcomeStep0 body={p.body} consent={p.consent} onConsent={p.onConsent} onNext={() => p.consent && p.setStep(1)} />;
  if (p.step === 1) {
    return (
      <WelcomeStep1
        key={p.noticeKey}
        notices={p.notices}
        remoteOn={p.remote.enabled}
        serverUrl={p.remote.serverUrl}
        isDefault={p.remote.isDefault}
        autoTest={p.autoTest}
        onAutoTest={p.onAutoTest}
        onRemote={p.onRemote}
        dontShow={p.dontShow}
        onDontShow={p.onDontShow}
        lm={lm}
        onBack={() => p.setStep(0)}
        onNext={() => p.setStep(2)}
      />
    );
  }
  return <WelcomeStep2 lm={lm} modelsDir={p.modelsDir} onChangeDir={p.onChangeDir} onBack={() => p.setStep(1)} onFinish={p.onFinish} />;
}
