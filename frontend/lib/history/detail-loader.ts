// A recording's detail read in pieces: its row alone, then its segments page by page, so no
// single answer carries a whole long transcript.
import { api_get_recording_metadata, api_get_recording_segments } from "@/lib/bridge";
import type { Recording, RecordingWithSegments, Segment } from "./format";

export const SEGMENT_PAGE_SIZE = 2000;

interface SegmentPage {
  segments?: Segment[];
  total_count?: number;
  has_more?: boolean;
}

/**
 * The recording and all its segments in start order. `wanted` is asked between pages: once it
 * answers false the loading stops and null comes back (the user chose another recording).
 */
export async function loadRecordingDetail(id: string, wanted: () => boolean = () => true): Promise<RecordingWithSegments | null> {
  const meta = await api_get_recording_metadata<Recording>(id);
  const segments: Segment[] = [];
  for (let offset = 0; ; offset += SEGMENT_PAGE_SIZE) {
    if (!wanted()) return null;
    const page = await api_get_recording_segments<SegmentPage>(id, SEGMENT_PAGE_SIZE, offset, null);
    const got = Array.isArray(page?.segments) ? page.segments : [];
    for (const s of got) segments.push(s);
    // A page that brings nothing ends it too: the list shrank while it was read.
    if (page?.has_more !== true || got.length === 0) break;
  }
  return wanted() ? { ...meta, segments } : null;
}
