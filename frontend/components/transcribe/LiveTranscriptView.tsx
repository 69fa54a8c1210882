"use client";

import { Mic } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import { useT } from "@/lib/i18n";
import { recordingStore, type TranscriptLine } from "@/lib/recording/store";
import { groupLines, minutesSeconds } from "@/lib/recording/transcript";
import { useStore } from "@/lib/store";
import { cn } from "@/lib/ui/cn";

function Translation({ line }: { line: TranscriptLine }) {
  const enabled = useStore(recordingStore, (s) => s.translateEnabled);
  const final = useStore(recordingStore, (s) => s.translations[line.sequence_id]);
  const partial = useStore(recordingStore, (s) => s.partialTranslations[line.sequence_id]);
  if (!enabled) return null;
  if (final !== undefined) {
    return <div className={cn("mt-0.5 border-l-2 border-blue-400 pl-2 text-sm text-blue-600", line.is_partial && "italic opacity-70")}>{final}</div>;
  }
  if (partial) return <div className="mt-0.5 text-sm italic text-blue-400">{partial}</div>;
  return null;
}

export function LiveTranscriptView() {
  const t = useT();
  const transcripts = useStore(recordingStore, (s) => s.transcripts);
  const starts = useStore(recordingStore, (s) => s.paragraphStarts);
  const speaking = useStore(recordingStore, (s) => s.vadSpeaking);
  const translations = useStore(recordingStore, (s) => s.translations);
  const partials = useStore(recordingStore, (s) => s.partialTranslations);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [transcripts, translations, partials, speaking]);

  if (transcripts.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-center text-muted-foreground">
        {speaking ? (
          <>
            <span className="h-3 w-3 animate-pulse rounded-full bg-blue-500" />
            <p className="font-medium">{t.recRecognizing}</p>
            <p className="text-xs">{t.recRecognizingHint}</p>
          </>
        ) : (
          <>
            <Mic className="h-8 w-8" />
            <p className="font-medium">{t.emptyTitle}</p>
            <p className="text-xs">{t.emptyHint}</p>
          </>
        )}
      </div>
    );
  }
  return (
    <div ref={box} className="custom-scrollbar h-full overflow-y-auto pr-2 [overflow-anchor:none]" data-testid="live-transcript">
      {groupLines(transcripts).map((group) =>
        group.paragraph !== null ? (
          <div key={group.lines[0].id} className="mb-3" data-testid="paragraph">
            <div className="text-xs text-muted-foreground/70">
              {starts[group.paragraph] !== undefined
                ? new Date(starts[group.paragraph]).toLocaleTimeString()
                : minutesSeconds(group.lines[0].audio_start_time)}
            </div>
            {group.lines.map((line) => (
              <div key={line.id} data-testid="line">
                <span className={line.is_partial ? "italic text-muted-foreground" : ""}>{line.text}</span>
                <Translation line={line} />
              </div>
            ))}
          </div>
        ) : (
          <div key={group.lines[0].id} className="mb-2 flex gap-3" data-testid="line">
            {!group.lines[0].is_partial && (
              <span className="min-w-[50px] text-right font-mono text-xs text-muted-foreground/60">{minutesSeconds(group.lines[0].audio_start_time)}</span>
            )}
            <div>
              <span className={group.lines[0].is_partial ? "italic text-muted-foreground" : ""}>{group.lines[0].text}</span>
              <Translation line={group.lines[0]} />
            </div>
          </div>
        ),
      )}
      {speaking && (
        <div className="flex items-center gap-2 text-xs italic text-muted-foreground">
          <span className="h-2 w-2 animate-pulse rounded-full bg-blue-500" />
          {t.recRecognizing}
        </div>
      )}
    </div>
  );
}
