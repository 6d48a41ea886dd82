import { useId } from "react";

export type MarkVariant = "gradient" | "mono-dark" | "mono-light";

const COLORS: Record<Exclude<MarkVariant, "gradient">, { body: string; wave: string }> = {
  "mono-dark": { body: "#0B1220", wave: "#F5F6F7" },
  "mono-light": { body: "#F5F6F7", wave: "#0B1220" },
};

/** Three rings around a disc crossed by one wave. */
export function BrandMark({
  size = 96,
  variant = "gradient",
}: {
  size?: number;
  variant?: MarkVariant;
}) {
  const id = useId();
  const gradientId = `${id}-fill`;
  const clipId = `${id}-clip`;
  const ring = variant === "gradient" ? "oklch(0.62 0.19 220)" : COLORS[variant].body;
  const disc = variant === "gradient" ? `url(#${gradientId})` : COLORS[variant].body;
  const wave = variant === "gradient" ? "#F5F6F7" : COLORS[variant].wave;
  return (
    <svg width={size} height={size} viewBox="0 0 80 80" aria-hidden="true" data-variant={variant}>
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor="oklch(0.78 0.16 195)" />
          <stop offset="55%" stopColor="oklch(0.68 0.17 220)" />
          <stop offset="100%" stopColor="oklch(0.58 0.20 275)" />
        </linearGradient>
        <clipPath id={clipId}>
          <circle cx="40" cy="40" r="18" />
        </clipPath>
      </defs>
      <circle cx="40" cy="40" r="36" fill="none" stroke={ring} strokeWidth="1" opacity="0.16" />
      <circle cx="40" cy="40" r="30" fill="none" stroke={ring} strokeWidth="1" opacity="0.34" />
      <circle cx="40" cy="40" r="24" fill="none" stroke={ring} strokeWidth="1" opacity="0.62" />
      <circle cx="40" cy="40" r="18" fill={disc} />
      <path
        d="M22 42 Q31 36 40 42 T58 42"
        fill="none"
        stroke={wave}
        strokeWidth="2.52"
        strokeLinecap="round"
        clipPath={`url(#${clipId})`}
      />
    </svg>
  );
}

export function Wordmark({
  markSize = 32,
  textSize = 18,
}: {
  markSize?: number;
  textSize?: number;
}) {
  return (
    <span className="inline-flex items-center select-none" style={{ gap: markSize * 0.4 }}>
      <BrandMark size={markSize} />
      <span
        className="font-brand"
        style={{ fontSize: textSize, letterSpacing: "-0.01em", lineHeight: 1 }}
      >
        <span style={{ fontWeight: 400, color: "var(--mute-col)" }}>Tolvanmere</span>
        <span style={{ fontWeight: 500, color: "var(--slate)", marginLeft: textSize * 0.32 }}>
          Vornik
        </span>
      </span>
    </span>
  );
}
