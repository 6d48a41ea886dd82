// Settings › Editor: the edited-paragraph marker and the paragraph style of new transcriptions.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { getDefaultParagraphStyle, setDefaultParagraphStyle } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { ParagraphStyle } from "../ipc/types";
import { preferenceStore, usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { Block, ChoiceSelect, ErrorLine, SwitchRow, type Choice } from "./SectionParts";

const STYLES: readonly Choice<ParagraphStyle>[] = [
  { value: "sentence", label: "One paragraph per sentence" },
  { value: "balanced", label: "Balanced (recommended)" },
  { value: "speaker", label: "One paragraph per speaker turn" },
];

const isStyle = (value: unknown): value is ParagraphStyle => STYLES.some((s) => s.value === value);

export default function EditorSection() {
  const showEditedMarker = usePreferences((p) => p.showEditedMarker);
  const queryClient = useQueryClient();
  const styleQuery = useQuery({
    queryKey: queryKeys.defaultParagraphStyle,
    queryFn: () => getDefaultParagraphStyle(),
  });
  const save = useMutation({
    mutationFn: (style: ParagraphStyle) => setDefaultParagraphStyle({ style }),
    onSuccess: (_reply, style) => queryClient.setQueryData(queryKeys.defaultParagraphStyle, style),
  });
  const style =
    save.isPending && save.variables
      ? save.variables
      : isStyle(styleQuery.data)
        ? styleQuery.data
        : "balanced";

  return (
    <>
      <Block title="Edited paragraphs">
        <SwitchRow
          label="Highlight edited paragraphs"
          hint="Marks the paragraphs you changed in the transcript editor."
          checked={showEditedMarker}
          onChange={(on) => preferenceStore.getState().setShowEditedMarker(on)}
        />
      </Block>
      <Block title="Paragraph formatting">
        <ChoiceSelect
          label="Paragraph formatting"
          value={style}
          choices={STYLES}
          disabled={styleQuery.isPending || save.isPending}
          onChange={(next) => save.mutate(next)}
        />
        <p className="text-xs text-muted-foreground">
          {style === "balanced" && "Splits long turns at sentence ends. "}
          For new transcriptions. Change an existing one in its Project settings.
        </p>
        {styleQuery.isError && <ErrorLine>{errorMessage(styleQuery.error)}</ErrorLine>}
        {save.isError && <ErrorLine>{errorMessage(save.error)}</ErrorLine>}
      </Block>
    </>
  );
}
