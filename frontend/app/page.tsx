// The page body arrives with its own feature; until then the frame alone is drawn.
export default function TranscribePage() {
  return null;
}
