// Backspace and Delete take away one character as a reader sees it: a family emoji, a flag, a
// letter with its accents or a Hangul syllable of jamo goes whole, not one code point of it.
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";
import { Extension } from "@tiptap/react";
import { nextCluster, previousCluster } from "../lib/graphemes";

/** Stands for an inline node (a line break) in a text block's text: one position, one unit. */
const LEAF = "\ufffc";

/** The deletion of the character before (or after) an empty selection inside a text block, when
 * that character is more than one code unit; null where the editor's own key serves. */
export function clusterDeletion(state: EditorState, backward: boolean): Transaction | null {
  const { $from, empty } = state.selection;
  if (!empty || !$from.parent.isTextblock) return null;
  const parent = $from.parent;
  const offset = $from.parentOffset;
  if (backward ? offset === 0 : offset === parent.content.size) return null;
  const text = parent.textBetween(0, parent.content.size, undefined, LEAF);
  if (text.length !== parent.content.size) return null;
  const other = backward ? previousCluster(text, offset) : nextCluster(text, offset);
  if (Math.abs(other - offset) <= 1) return null;
  const start = $from.start();
  const [from, to] = backward ? [other, offset] : [offset, other];
  return state.tr.delete(start + from, start + to).scrollIntoView();
}

export const ClusterKeys = Extension.create({
  name: "clusterKeys",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("clusterKeys"),
        props: {
          handleKeyDown(view, event) {
            if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
            if (event.key !== "Backspace" && event.key !== "Delete") return false;
            const tr = clusterDeletion(view.state, event.key === "Backspace");
            if (!tr) return false;
            view.dispatch(tr);
            return true;
          },
        },
      }),
    ];
  },
});
