"use client";

import { useEffect, useRef, useState } from "react";
import { summary_get_config, summary_list_models, summary_save_config, summary_test_connection, type SummaryApiConfig } from "@/lib/bridge";
import { errorText } from "@/lib/frame/subscriptions";
import { fill, useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";
import { Input } from "@/lib/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { toast } from "@/lib/ui/toaster";

type Protocol = "openai" | "anthropic";
interface FormConfig {
  protocol: Protocol;
  endpoint: string;
  apiKey: string;
  model: string;
}

/** What every action sends: the endpoint and model trimmed, the key as typed (the mask keeps the stored key). */
export function configToSend(c: FormConfig): SummaryApiConfig {
  return { protocol: c.protocol, endpoint: c.endpoint.trim(), apiKey: c.apiKey, model: c.model.trim() };
}

/** The model after a fetch: kept when listed, else the first name. */
export function modelAfterFetch(current: string, names: readonly string[]): string {
  return names.length > 0 && !names.includes(current) ? names[0] : current;
}

export function CustomLlmForm() {
  const t = useT();
  const [config, setConfig] = useState<FormConfig>({ protocol: "openai", endpoint: "", apiKey: "", model: "" });
  const [names, setNames] = useState<string[]>([]);
  const [fetching, setFetching] = useState(false);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void summary_get_config<SummaryApiConfig | null>().then((c) => {
      // A reply after the tab was left is dropped; a "gateway" configuration leaves the defaults.
      if (!live.current || !c || (c.protocol !== "openai" && c.protocol !== "anthropic")) return;
      setConfig({ protocol: c.protocol, endpoint: c.endpoint ?? "", apiKey: c.apiKey ?? "", model: c.model ?? "" });
    }, () => {});
    return () => {
      live.current = false;
    };
  }, []);

  const set = (patch: Partial<FormConfig>) => setConfig((c) => ({ ...c, ...patch }));
  const noEndpoint = config.endpoint.trim() === "";

  const fetchModels = async () => {
    setFetching(true);
    try {
      const list = await summary_list_models<string[]>(configToSend(config));
      const got = Array.isArray(list) ? list : [];
      setNames(got);
      setConfig((c) => ({ ...c, model: modelAfterFetch(c.model, got) }));
    } catch (e) {
      toast.error(fill(t.sumFetchModelsFailed, { error: errorText(e) }));
    } finally {
      setFetching(false);
    }
  };

  const test = async () => {
    setTesting(true);
    try {
      await summary_test_connection(configToSend(config));
      toast.success(t.sumApiTestOk);
    } catch (e) {
      toast.error(fill(t.sumApiTestFailed, { error: errorText(e) }));
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await summary_save_config(configToSend(config));
      toast.success(t.sumApiSaved);
    } catch (e) {
      toast.error(fill(t.sumApiSaveFailed, { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="space-y-3" data-testid="custom-llm-form">
      <label className="block space-y-1 text-sm">
        <span className="font-medium">{t.sumApiProtocol}</span>
        <Select value={config.protocol} onValueChange={(v) => set({ protocol: v as Protocol })}>
          <SelectTrigger aria-label={t.sumApiProtocol}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="openai">{t.sumProtocolOpenAI}</SelectItem>
            <SelectItem value="anthropic">{t.sumProtocolAnthropic}</SelectItem>
          </SelectContent>
        </Select>
      </label>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">{t.sumApiEndpoint}</span>
        <Input value={config.endpoint} placeholder={t.sumEndpointPlaceholder} onChange={(e) => set({ endpoint: e.target.value })} />
      </label>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">{t.sumApiKey}</span>
        <Input type="password" autoComplete="off" value={config.apiKey} onChange={(e) => set({ apiKey: e.target.value })} />
        <span className="block text-xs text-muted-foreground">{t.sumApiKeyHint}</span>
      </label>
      <div className="space-y-1 text-sm">
        <label className="font-medium" htmlFor="custom-llm-model">{t.sumApiModel}</label>
        <div className="flex gap-2">
          <Input id="custom-llm-model" value={config.model} onChange={(e) => set({ model: e.target.value })} />
          <Button variant="outline" disabled={fetching || noEndpoint} onClick={() => void fetchModels()}>{fetching ? t.comLoading : t.sumApiFetchModels}</Button>
        </div>
        {names.length > 0 ? (
          <Select value={names.includes(config.model) ? config.model : undefined} onValueChange={(v) => set({ model: v })}>
            <SelectTrigger aria-label={t.sumApiModel} data-testid="fetched-models">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {names.map((n) => <SelectItem key={n} value={n}>{n}</SelectItem>)}
            </SelectContent>
          </Select>
        ) : null}
      </div>
      <div className="flex gap-2">
        <Button variant="outline" disabled={testing || noEndpoint} onClick={() => void test()}>{testing ? t.comLoading : t.sumApiTest}</Button>
        <Button disabled={saving || noEndpoint} onClick={() => void save()}>{saving ? t.comLoading : t.comSave}</Button>
      </div>
    </div>
  );
}
