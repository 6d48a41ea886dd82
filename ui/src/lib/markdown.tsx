// The one Markdown renderer of the interface: documents, model answers, summaries and notes all
// go through it, so there is one place that decides what untrusted text may turn into.
//
// - GitHub Flavored Markdown (tables, task lists, strikethrough, autolinks, footnotes).
// - Raw HTML in model output shows as literal text, never as markup; documents may carry it, and then it passes a
//   sanitiser that keeps only the safe default set plus the redaction span classes.
// - Images are never fetched (the program stays offline and leaks nothing): their alt text shows.
// - Only http, https and mailto links are live, and they open outside the window. Any other target
//   (a citation or a time link of the caller's own) goes to `onInternalLink`; a target nobody
//   claims is shown as plain text. A `javascript:` link can never reach the page.
import type { ComponentProps, MouseEvent, ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { openUrl } from "../ipc/shell";
import { cn } from "./cn";

export const REDACTION_CLASSES = [
  "transcript-redacted-confirmed",
  "transcript-redacted-suggested",
] as const;

// Link targets are judged by the link component below (so that the caller's own targets survive);
// every other attribute keeps the sanitiser's default protocol rules.
const { href: _href, ...otherProtocols } = defaultSchema.protocols ?? {};
const SCHEMA: SanitizeSchema = {
  ...defaultSchema,
  protocols: otherProtocols,
  attributes: {
    ...defaultSchema.attributes,
    span: [...(defaultSchema.attributes?.span ?? []), ["className", ...REDACTION_CLASSES]],
  },
};

export interface MarkdownProps {
  text: string;
  className?: string;
  /** Documents only: raw HTML in the text is kept after sanitising. Never for model output. */
  allowHtml?: boolean;
  /** Claims a link target that is not a web or mail address; return null to leave it inert. */
  onInternalLink?: (href: string) => (() => void) | null;
}

const EXTERNAL = /^(https?:\/\/|mailto:)/i;

/** How a link target is treated: opened outside, an in-page anchor, handed to the caller, or none. */
export function linkKind(href: string | undefined): "external" | "anchor" | "internal" | "none" {
  const target = (href ?? "").trim();
  if (target === "") return "none";
  if (EXTERNAL.test(target)) return "external";
  if (target.startsWith("#")) return "anchor";
  // Scripting and data targets are never handed to anyone, whatever their case or padding.
  if (/^\s*(javascript|vbscript|data|file):/i.test(target.replace(/[\u0000-\u001f\s]+/g, "")))
    return "none";
  return "internal";
}

function stop(event: MouseEvent) {
  event.preventDefault();
  event.stopPropagation();
}

function makeComponents(onInternalLink: MarkdownProps["onInternalLink"]): Components {
  return {
    a({ href, children, node: _node, ...rest }: ComponentProps<"a"> & { node?: unknown }) {
      const kind = linkKind(href);
      const url = (href ?? "").trim();
      if (kind === "external") {
        return (
          <a
            {...rest}
            href={url}
            title={url}
            className="text-(--ink) underline"
            onClick={(event) => {
              stop(event);
              void openUrl(url).catch((error: unknown) =>
                console.error("[markdown] open link failed:", error),
              );
            }}
          >
            {children}
          </a>
        );
      }
      if (kind === "anchor") {
        const id = decodeURIComponent(url.slice(1));
        return (
          <a
            {...rest}
            href={url}
            className="text-(--ink) underline"
            onClick={(event) => {
              stop(event);
              document.getElementById(id)?.scrollIntoView({ block: "center" });
            }}
          >
            {children}
          </a>
        );
      }
      const action = kind === "internal" && onInternalLink ? onInternalLink(url) : null;
      const title = typeof rest.title === "string" && rest.title !== "" ? rest.title : undefined;
      if (!action) {
        return (
          <span
            className="markdown-inert-link"
            title={title}
            data-target={kind === "internal" ? url : undefined}
          >
            {children}
          </span>
        );
      }
      return (
        <a
          href="#"
          role="link"
          title={title}
          data-target={url}
          className="text-(--ink) underline"
          onClick={(event) => {
            stop(event);
            action();
          }}
        >
          {children}
        </a>
      );
    },
    img({ alt }: ComponentProps<"img">) {
      return alt ? <span className="markdown-image-alt">{`[${alt}]`}</span> : null;
    },
  };
}

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Model output: raw HTML is shown as the literal text it is, never parsed. */
function htmlAsText() {
  const walk = (node: MdNode) => {
    if (node.type === "html") node.type = "text";
    node.children?.forEach(walk);
  };
  return walk;
}

interface HastNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

function isConfirmed(node: HastNode): boolean {
  const classes = node.properties?.className;
  return Array.isArray(classes) && classes.includes(REDACTION_CLASSES[0]);
}

function holdsConfirmed(node: HastNode): boolean {
  return (node.children ?? []).some((child) => isConfirmed(child) || holdsConfirmed(child));
}

/** A link inside or around a confirmed redaction becomes plain text: nothing to focus or open. */
function inertRedactedLinks() {
  const walk = (node: HastNode, redacted: boolean) => {
    const inside = redacted || isConfirmed(node);
    if (node.tagName === "a" && (inside || holdsConfirmed(node))) {
      node.tagName = "span";
      node.properties = { className: ["markdown-inert-link"] };
    }
    node.children?.forEach((child) => walk(child, inside));
  };
  return (tree: HastNode) => walk(tree, false);
}

/** Keeps every URL as written; the link component above decides what each may do. */
function keepUrl(url: string): string {
  return url;
}

export function Markdown({
  text,
  className,
  allowHtml = false,
  onInternalLink,
}: MarkdownProps): ReactNode {
  return (
    <div className={cn("markdown-body", className)}>
      <ReactMarkdown
        remarkPlugins={allowHtml ? [remarkGfm] : [remarkGfm, htmlAsText]}
        rehypePlugins={
          allowHtml
            ? [rehypeRaw, [rehypeSanitize, SCHEMA], inertRedactedLinks]
            : [[rehypeSanitize, SCHEMA]]
        }
        urlTransform={keepUrl}
        components={makeComponents(onInternalLink)}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}

export interface RedactionRange {
  start: number;
  end: number;
  confirmed: boolean;
}

// A Markdown link or autolink: `[label](target "title")` or `<scheme:address>`.
const LINK = /\[(?:[^[\]\\]|\\.)*\]\((?:[^()\\]|\\.)*\)|<[a-z][a-z0-9+.-]*:[^<>\s]*>/gi;

/** The links of a Markdown text: where each starts, where its target starts and where it ends. */
function linkSpans(text: string): { start: number; target: number; end: number }[] {
  return Array.from(text.matchAll(LINK), (match) => {
    const start = match.index;
    const label = match[0].startsWith("[") ? match[0].lastIndexOf("](") + 1 : 0;
    return { start, target: start + label, end: start + match[0].length };
  });
}

/** A range that reaches into a link's target covers the whole link, which then stays a link. */
function coverLinks(range: RedactionRange, links: ReturnType<typeof linkSpans>): RedactionRange {
  let { start, end } = range;
  for (const link of links) {
    if (start < link.end && end > link.target) {
      start = Math.min(start, link.start);
      end = Math.max(end, link.end);
    }
  }
  return { ...range, start, end };
}

/**
 * Wraps redacted ranges (UTF-16 offsets into `text`) in their span classes before rendering.
 * Ranges are taken in order of their start; an empty one, or one that starts before the end of
 * the previous one, is skipped. A range inside a link's target would break the link's syntax and
 * show the rest of the address, so it covers the whole link instead.
 */
export function markRedactions(text: string, ranges: readonly RedactionRange[]): string {
  const links = linkSpans(text);
  const sorted = ranges
    .filter((range) => range.end > range.start)
    .map((range) => coverLinks(range, links))
    .sort((a, b) => a.start - b.start || Number(b.confirmed) - Number(a.confirmed));
  let out = "";
  let at = 0;
  for (const range of sorted) {
    const start = Math.max(0, Math.min(range.start, text.length));
    const end = Math.max(0, Math.min(range.end, text.length));
    if (end <= start || start < at) continue;
    const cls = range.confirmed ? REDACTION_CLASSES[0] : REDACTION_CLASSES[1];
    out += `${text.slice(at, start)}<span class="${cls}">${text.slice(start, end)}</span>`;
    at = end;
  }
  return out + text.slice(at);
}
