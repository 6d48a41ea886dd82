// Asking before transcript text leaves this computer: one dialog for every feature that sends it
// to a language model (summary, translation, chat, AI suggestions). A provider is asked about once
// while the program runs; "Don't ask again" stores the answer for good.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useRef, useState, type ReactNode } from "react";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { getActiveLlmProviderId, getAnalyzeSettings, setRemoteConsent } from "../ipc/commands";
import { queryKeys } from "../queryKeys";

export const PROVIDER_NAMES: Record<string, string> = {
  openai_compatible: "the OpenAI-compatible endpoint",
  anthropic: "Anthropic",
  gemini: "Google Gemini",
};
/** Providers whose prompts stay on this computer. */
export const LOCAL_PROVIDERS = new Set(["local_llama", "disabled"]);

// The providers the user let through in this run of the program.
const allowedThisRun = new Set<string>();

/** Forgets the answers given in this run (for tests). */
export function forgetRemoteConsent() {
  allowedThisRun.clear();
}

// Asks before the transcript goes to a remote provider; "Don't ask again" stores the consent.
export function ConsentDialog({
  providerId,
  onCancel,
  onContinue,
}: {
  providerId: string | null;
  onCancel: () => void;
  onContinue: (remember: boolean) => void;
}) {
  const [remember, setRemember] = useState(false);
  const name = PROVIDER_NAMES[providerId ?? ""] ?? providerId;
  return (
    <Dialog open={providerId !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent>
        <DialogTitle>{`Send transcript to ${name}?`}</DialogTitle>
        <DialogDescription>
          The text and any meeting notes go to <b>{name}</b>. Audio stays on this device.
        </DialogDescription>
        <p className="text-sm">To stay offline, pick a local model in Settings.</p>
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={remember}
            onChange={(e) => setRemember(e.target.checked)}
          />
          {`Don't ask again for ${name}`}
        </label>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button onClick={() => onContinue(remember)}>Continue</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/**
 * `ask(send)` runs `send` at once for a local provider or one the user already let through;
 * otherwise it shows the dialog, and `send` runs only on Continue. Nothing runs on Cancel.
 * `confirm()` is the same question as a promise: true when the text may go.
 */
export function useRemoteConsent(): {
  ask: (send: () => void) => void;
  confirm: () => Promise<boolean>;
  dialog: ReactNode;
} {
  const queryClient = useQueryClient();
  const [asking, setAsking] = useState<string | null>(null);
  const waiting = useRef<{ send: () => void; cancel?: () => void } | null>(null);

  const question = useCallback(
    (send: () => void, cancel?: () => void) => {
      // Read before deciding: a provider not known yet is never taken for a local one.
      void Promise.all([
        queryClient.fetchQuery({
          queryKey: queryKeys.activeLlmProvider,
          queryFn: () => getActiveLlmProviderId(),
        }),
        queryClient.fetchQuery({
          queryKey: queryKeys.analyzeSettings,
          queryFn: () => getAnalyzeSettings(),
        }),
      ]).then(
        ([provider, settings]) => {
          const id = provider ?? null;
          const stored = (settings as { remote_consent?: Record<string, boolean> } | null)
            ?.remote_consent;
          if (!id || LOCAL_PROVIDERS.has(id) || allowedThisRun.has(id) || stored?.[id] === true) {
            send();
            return;
          }
          waiting.current?.cancel?.();
          waiting.current = { send, cancel };
          setAsking(id);
        },
        (error: unknown) => {
          console.error("[llm] provider or consent unreadable; nothing sent", error);
          cancel?.();
        },
      );
    },
    [queryClient],
  );
  const ask = useCallback((send: () => void) => question(send), [question]);
  const confirm = useCallback(
    () =>
      new Promise<boolean>((resolve) =>
        question(
          () => resolve(true),
          () => resolve(false),
        ),
      ),
    [question],
  );

  const dialog = (
    <ConsentDialog
      key={asking ?? ""}
      providerId={asking}
      onCancel={() => {
        const cancel = waiting.current?.cancel;
        waiting.current = null;
        setAsking(null);
        cancel?.();
      }}
      onContinue={(remember) => {
        const id = asking;
        const send = waiting.current?.send;
        waiting.current = null;
        setAsking(null);
        if (id) {
          allowedThisRun.add(id);
          if (remember) {
            void setRemoteConsent({ providerId: id, granted: true }).finally(
              () => void queryClient.invalidateQueries({ queryKey: queryKeys.analyzeSettings }),
            );
          }
        }
        send?.();
      }}
    />
  );
  return { ask, confirm, dialog };
}
