/** An 8 px rounded track with a shimmering bar; no value counts as 0. */
export function ProgressBar({ value, className }: { value?: number | null; className?: string }) {
  const percent = Math.min(
    100,
    Math.max(0, typeof value === "number" && Number.isFinite(value) ? value : 0),
  );
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-valuetext={`${Math.round(percent)}%`}
      className={`relative h-2 w-full overflow-hidden rounded-full bg-secondary ${className ?? ""}`}
    >
      <div
        data-indicator
        className="progress-shimmer h-full w-full transition-transform duration-150"
        style={{ transform: `translateX(-${100 - percent}%)` }}
      />
    </div>
  );
}

/** A bar one third wide sliding back and forth, where no amount is known. */
export function IndeterminateBar({ className }: { className?: string }) {
  return (
    <div
      role="progressbar"
      aria-valuetext="In progress"
      className={`relative h-2 w-full overflow-hidden rounded-full bg-secondary ${className ?? ""}`}
    >
      <div className="animate-tolvanmere-progress h-full w-1/3 rounded-full bg-primary" />
    </div>
  );
}
