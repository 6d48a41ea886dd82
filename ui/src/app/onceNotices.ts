// Notices about the machine rather than a job (no usable graphics card, for one) hold for as long
// as the computer stays the same: each is shown once, and not again at later starts.
const SHOWN_KEY = "tolvanmere.shownNotices";

function shown(): string[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(SHOWN_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter((s): s is string => typeof s === "string") : [];
  } catch {
    return [];
  }
}

/** Whether a notice is to be shown: a job's notice always; one about the machine only the first
 * time (it is remembered as shown). */
export function takeNotice(message: string, jobId: string | null): boolean {
  if (jobId !== null) return true;
  const seen = shown();
  if (seen.includes(message)) return false;
  try {
    localStorage.setItem(SHOWN_KEY, JSON.stringify([...seen, message]));
  } catch {
    // A refused store shows it again at the next start.
  }
  return true;
}
