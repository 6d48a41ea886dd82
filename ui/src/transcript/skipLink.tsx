// The first stop of the keyboard on a project page: straight to the transcript, past the
// sidebar and the page's header.

/** The element the skip link leads to. */
export const TRANSCRIPT_TEXT_ID = "transcript-text";

export function SkipToTranscript() {
  return (
    <a
      href={`#${TRANSCRIPT_TEXT_ID}`}
      className="skip-link"
      onClick={(event) => {
        event.preventDefault();
        const text =
          document.getElementById(TRANSCRIPT_TEXT_ID) ??
          document.querySelector<HTMLElement>("[data-testid=document-preview]");
        if (!text) return;
        if (text.tabIndex < 0 && !text.isContentEditable) text.tabIndex = -1;
        text.focus();
      }}
    >
      Skip to transcript
    </a>
  );
}
