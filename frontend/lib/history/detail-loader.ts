// A recording's detail read in pieces: its row alone, then its segments page by page, so no
// single answer carries a whole long transcript. The first page is small and shown as soon as it
// is in; the rest comes in larger pages, each a query that skips what came before, so a
// million-line transcript takes tens of requests instead of hundreds.
import { api_get_recording_metadata, api_get_recording_segments } from "@/lib/bridge";
import type { Recording, RecordingWithSegments, Segment } from "./format";

export const SEGMENT_PAGE_SIZE = 2000;
export const SEGMENT_BULK_PAGE_SIZE = 20000;

interface SegmentPage {
  segments?: Segment[];
  total_count?: number;
  has_more?: boolean;
}

/**
 * The recording and all its segments in start order. `wanted` is asked between pages: once it
 * answers false the loading stops and null comes back (the user chose another recording).
 * `onPartial` gets the detail so far (marked `partial`) after each page but the last.
 */
export async function loadRecordingDetail(
  id: string,
  wanted: () => boolean = () => true,
  onPartial?: (detail: RecordingWithSegments) => void,
): Promise<RecordingWithSegments | null> {
  const meta = await api_get_recording_metadata<Recording>(id);
  const segments: Segment[] = [];
  for (let offset = 0; ; ) {
    if (!wanted()) return null;
    const size = offset === 0 ? SEGMENT_PAGE_SIZE : SEGMENT_BULK_PAGE_SIZE;
    const page = await api_get_recording_segments<SegmentPage>(id, size, offset, null);
    const got = Array.isArray(page?.segments) ? page.segments : [];
    for (const s of got) segments.push(s);
    offset += size;
    // A page that brings nothing ends it too: the list shrank while it was read.
    if (page?.has_more !== true || got.length === 0) break;
    if (onPartial && wanted()) onPartial({ ...meta, segments: segments.slice(), partial: true });
  }
  return wanted() ? { ...meta, segments } : null;
}
