const BARS: readonly [number, number][] = [
  [0, 8],
  [4.25, 14],
  [8.5, 10],
  [12.75, 14],
  [17, 9],
];

/** The product mark: a level glyph in a primary-coloured circle (24 px in the title bar). */
export function ProductMark({ size = 24 }: { size?: number }) {
  const large = size >= 36;
  return (
    <span data-ql-drag-region className="flex shrink-0 items-center justify-center rounded-full bg-primary" style={{ width: size, height: size }}>
      <svg width={large ? 18 : 13} height={large ? 13 : 10} viewBox="0 0 20 14" aria-hidden="true">
        {BARS.map(([x, h]) => (
          <rect key={x} x={x} y={14 - h} width="3" height={h} rx="1" fill="#fff" />
        ))}
      </svg>
    </span>
  );
}
