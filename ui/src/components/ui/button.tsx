import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn } from "../../lib/cn";

export type ButtonVariant =
  "default" | "destructive" | "outline" | "secondary" | "ghost" | "slate" | "light";
export type ButtonSize = "default" | "sm" | "icon";

const BASE =
  "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium " +
  "transition-[color,background-color,border-color,box-shadow,scale,opacity] duration-150 ease-out " +
  "active:scale-[0.98] motion-reduce:transition-none motion-reduce:active:scale-100 " +
  "outline-none focus-visible:ring-2 focus-visible:ring-ring " +
  "disabled:pointer-events-none disabled:opacity-50";

const VARIANTS: Record<ButtonVariant, string> = {
  default:
    "border border-primary bg-primary text-primary-foreground hover:bg-primary/90 " +
    "shadow-[inset_0_1px_0_rgb(255_255_255/0.22),0_1px_2px_rgb(11_18_32/0.18)]",
  destructive: "bg-destructive text-destructive-foreground hover:bg-destructive/90",
  outline:
    "border border-input bg-background shadow-hairline hover:bg-accent hover:text-accent-foreground",
  secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/80",
  ghost: "hover:bg-accent hover:text-accent-foreground",
  slate:
    "border border-(--strong-bg) bg-(--strong-bg) text-(--strong-fg) hover:opacity-90 " +
    "shadow-[inset_0_1px_0_rgb(255_255_255/0.16),0_1px_2px_rgb(11_18_32/0.2)]",
  light:
    "bg-destructive/10 text-red-700 dark:text-red-300 hover:bg-destructive/15 " +
    "dark:bg-red-950/40 dark:hover:bg-red-950/55",
};

const SIZES: Record<ButtonSize, string> = {
  default: "h-10 px-4 py-2",
  sm: "h-9 px-3",
  icon: "size-10",
};

export function buttonClass(
  variant: ButtonVariant = "default",
  size: ButtonSize = "default",
  className?: string,
): string {
  return cn(BASE, VARIANTS[variant], SIZES[size], className);
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant, size, className, type = "button", ...props },
  ref,
) {
  return (
    <button ref={ref} type={type} className={buttonClass(variant, size, className)} {...props} />
  );
});
