const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Keeps the "dark" class on the root element in step with the system's colour scheme. */
export function followColorScheme(root: HTMLElement = document.documentElement): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const apply = (dark: boolean) => root.classList.toggle("dark", dark);
  apply(query.matches);
  const onChange = (event: MediaQueryListEvent) => apply(event.matches);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
