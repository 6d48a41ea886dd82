// The drawn pieces of a paragraph's text: plain runs as text nodes patched in place, decorated
// runs as spans carrying what they mark.
import { memo, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { markData } from "../privacy/marks";
import type { Piece } from "./decorate";
import { patchText } from "./textNode";

/** The pieces of a text as drawn; `drawn` is the text with the offsets the pieces cut at. */
export function TextPieces({ pieces, drawn }: { pieces: Piece[]; drawn: string }) {
  if (pieces.length === 0) return <br />;
  return pieces.map((piece) => {
    const text = drawn.slice(piece.start, piece.end);
    if (piece.classes.length === 0 && !piece.word)
      return <PlainText key={piece.start} text={text} />;
    return (
      <span
        key={piece.start}
        className={piece.classes.length > 0 ? piece.classes.join(" ") : undefined}
        style={pieceStyle(piece)}
        {...(piece.word
          ? { "data-word-start": piece.word.start, "data-word-end": piece.word.end }
          : {})}
        {...(piece.aiEdit !== undefined ? { "data-ai-edit": piece.aiEdit } : {})}
        {...(piece.aiTail !== undefined ? { "data-ai-new": piece.aiTail } : {})}
        {...(piece.pii ? markData(piece.pii) : {})}
      >
        {text}
      </span>
    );
  });
}

/** Undecorated text in a text node of its own, changed in place where it differs: the web view
 * then lays out again the lines around the change, where a new text set whole had it lay out
 * every line of a long paragraph on each keystroke. */
const PlainText = memo(function PlainText({ text }: { text: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  // React draws the first text and never changes it; later texts are patched in.
  const [first] = useState(text);
  useLayoutEffect(() => {
    const node = ref.current?.firstChild;
    if (node instanceof Text) patchText(node, text);
  }, [text]);
  return <span ref={ref}>{first}</span>;
});

function pieceStyle(piece: Piece): CSSProperties | undefined {
  if (!piece.color && !piece.pii) return undefined;
  return {
    ...(piece.color ? { backgroundColor: piece.color } : {}),
    ...(piece.pii ? { "--pii-color": piece.pii.color } : {}),
  } as CSSProperties;
}
