import { useRef, type ComponentProps } from "react";
import { DropdownMenu as M } from "radix-ui";
import { Check } from "lucide-react";
import { cn } from "../../lib/cn";

export const Menu = M.Root;
export const MenuTrigger = M.Trigger;
export const MenuSub = M.Sub;

const PANEL = "z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-md";

export function MenuContent({
  className,
  sideOffset = 6,
  ...props
}: ComponentProps<typeof M.Content>) {
  return (
    <M.Portal>
      <M.Content sideOffset={sideOffset} className={cn(PANEL, className)} {...props} />
    </M.Portal>
  );
}

const ITEM =
  "relative flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none " +
  "data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground data-[disabled]:opacity-50";

export function MenuItem({ className, ...props }: ComponentProps<typeof M.Item>) {
  return <M.Item className={cn(ITEM, className)} {...props} />;
}

export function MenuSeparator({ className, ...props }: ComponentProps<typeof M.Separator>) {
  return <M.Separator className={cn("-mx-1 my-1 h-px bg-border", className)} {...props} />;
}

export function MenuSubTrigger({ className, ...props }: ComponentProps<typeof M.SubTrigger>) {
  return <M.SubTrigger className={cn(ITEM, className)} {...props} />;
}

export function MenuSubContent({ className, ...props }: ComponentProps<typeof M.SubContent>) {
  return (
    <M.Portal>
      <M.SubContent className={cn(PANEL, className)} {...props} />
    </M.Portal>
  );
}

/** An entry with a tick when `checked`. */
export function MenuCheckItem({
  className,
  children,
  ...props
}: ComponentProps<typeof M.CheckboxItem>) {
  return (
    <M.CheckboxItem className={cn(ITEM, "pr-8", className)} {...props}>
      {children}
      <M.ItemIndicator className="absolute right-2 inline-flex">
        <Check className="size-4" />
      </M.ItemIndicator>
    </M.CheckboxItem>
  );
}

/**
 * Runs an entry's follow-up once the menu has closed and would give the focus back to its
 * trigger: a field the follow-up opens then keeps the focus. Pass `onCloseAutoFocus` to the
 * menu's content and call `later` from the entry.
 */
export function useMenuFollowUp() {
  const pending = useRef<(() => void) | null>(null);
  return {
    later(action: () => void) {
      pending.current = action;
    },
    onCloseAutoFocus(event: Event) {
      const action = pending.current;
      if (!action) return;
      pending.current = null;
      event.preventDefault();
      action();
    },
  };
}
