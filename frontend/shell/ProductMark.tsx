const BARS: readonly [number, number][] = [
  [0, 8],
  [4.25, 14],
  [8.5, 10],
  [12.75, 14],
  [17, 9],
];

/** The product mark: a level glyph in a primary-coloured circle. */
export function ProductMark() {
  return (
    <span data-ql-drag-region className="flex h-6 w-6 items-center justify-center rounded-full bg-primary">
      <svg width="13" height="10" viewBox="0 0 20 14" aria-hidden="true">
        {BARS.map(([x, h]) => (
          <rect key={x} x={x} y={14 - h} width="3" height={h} rx="1" fill="#fff" />
        ))}
      </svg>
    </span>
  );
}
