import type { ComponentProps } from "react";
import { Checkbox as C, RadioGroup as R, Switch as W } from "radix-ui";
import { Check } from "lucide-react";
import { cn } from "../../lib/cn";

export function Switch({ className, ...props }: ComponentProps<typeof W.Root>) {
  return (
    <W.Root
      className={cn(
        "inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors outline-none",
        "bg-(--switch-track) data-[state=checked]:bg-(--switch-track-on) focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50",
        className,
      )}
      {...props}
    >
      <W.Thumb className="block size-4 translate-x-0.5 rounded-full bg-(--switch-thumb) shadow transition-transform data-[state=checked]:translate-x-[18px] data-[state=checked]:bg-(--switch-thumb-on)" />
    </W.Root>
  );
}

export const RadioGroup = R.Root;

export function RadioItem({ className, ...props }: ComponentProps<typeof R.Item>) {
  return (
    <R.Item
      className={cn(
        "flex size-4 items-center justify-center rounded-full border border-(--control-border) outline-none",
        "data-[state=checked]:border-foreground focus-visible:ring-2 focus-visible:ring-ring",
        className,
      )}
      {...props}
    >
      <R.Indicator className="size-2 rounded-full bg-foreground" />
    </R.Item>
  );
}

export function Checkbox({ className, ...props }: ComponentProps<typeof C.Root>) {
  return (
    <C.Root
      className={cn(
        "flex size-4 items-center justify-center rounded-sm border border-(--control-border) outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1 focus-visible:ring-offset-background",
        "data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
        className,
      )}
      {...props}
    >
      <C.Indicator>
        <Check className="size-3" />
      </C.Indicator>
    </C.Root>
  );
}
