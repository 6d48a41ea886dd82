// Spots to check: the words and short phrases the speech engine was least sure of.
import type { EngineFamily } from "../ipc/types";
import type { Word } from "./text";

const STOP_WORDS = new Set(
  [
    // Dutch
    "de het een 't 'n d' ik je jij jou jouw u uw gij ge hij zij ze wij we jullie hen hun hem haar mij me mijn m'n zijn z'n ons onze zich men die dat deze dit wie wat welk welke waar hoe wanneer waarom er daar hier daarvan daarmee daarom daarin daarop ervan erop ermee erin eraan van in op aan met voor naar bij om uit over door tot te tegen na onder tussen zonder tijdens sinds vanaf binnen buiten langs rond achter boven naast per via volgens en of maar want dus als omdat toen terwijl zodat hoewel dan ofwel zowel ben bent is was waren geweest heb hebt heeft hebben had hadden gehad word wordt worden werd werden geworden zal zult zullen zou zouden ook wel nog al zo even eens toch nu nou hè he hé hoor zeg eigenlijk gewoon heel allee awel enfin goh enzo ofzo zo'n toe ja jawel jaja ok oké okay oke euh eh ehm uh uhm um hm hmm mm mhm ah oh oei",
    // English
    "the a an i me my mine myself you your yours yourself he him his himself she her hers herself it its itself we us our ours ourselves they them their theirs themselves this that these those who whom whose which what where when how why there here i'm i've i'll i'd you're you've you'll you'd he's he'd he'll she's she'd she'll it's it'll we're we've we'll we'd they're they've they'll they'd that's there's here's what's let's who's where's of in on at to for with from by about into onto over under through between after before during without within up down out off around across along against upon than as per via and or but so because if then though although while whether since unless am is are was were be been being have has had having do does did will would shall just also really very well too even still already quite like actually kind sort gonna wanna kinda sorta yeah yes yep ok okay oh ah uh um uhm erm er hm hmm mm mhm",
    // French
    "le la l' un une des du de d' au aux je j' tu il elle on nous vous ils elles me m' te t' se s' moi toi lui leur leurs eux y en ce c' ça cela ceci celui celle ceux celles qui que qu' quoi dont où mon ma mes ton ta tes sa ses notre nos votre vos cette cet ces c'est c'était j'ai j'étais qu'il qu'elle qu'on d'un d'une l'on s'il jusqu'à à dans sur sous avec pour par sans chez entre depuis pendant avant après contre et ou mais donc or ni si quand comme parce puisque lorsque suis es est sommes êtes sont était étais étaient été être ai as a avons avez ont avait avais avaient eu avoir oui ouais ben bah euh hein alors voilà enfin bref très aussi bien déjà encore là ici puis ensuite tout tous toute toutes d'accord ok okay ah oh",
    // German
    "der die das den dem des ein eine einen einem einer eines ich mich mir mein meine meinen meinem meiner du dich dir dein deine er ihn ihm seine seinen seinem seiner sie ihr ihre ihren ihrem ihrer es wir uns unser unsere euch euer eure sich wer was wo wie welche welcher welches dies diese dieser dieses diesem diesen in im ins an am ans auf aus bei beim mit nach seit von vom zu zum zur für durch gegen ohne um über unter vor hinter neben zwischen bis während trotz und oder aber denn sondern dass daß weil wenn ob als damit obwohl bin bist ist sind seid waren gewesen habe hast haben habt hatte hatten gehabt werde wirst wird werden werdet wurde wurden geworden würde würden ja doch noch schon auch nur eben wohl so also da dort dann jetzt ganz sehr eigentlich gerade genau naja na eh äh ähm hm okay ok",
  ].flatMap((list) => list.split(" ")),
);

const EDGE = /^[.,!?;:"“”„«»()[\]{}…\-–—¿¡*]+|[.,!?;:"“”„«»()[\]{}…\-–—¿¡*]+$/g;

export function isStopWord(word: string): boolean {
  return STOP_WORDS.has(word.replace(/’/g, "'").toLowerCase().replace(EDGE, ""));
}

export const CONTEXT_BEFORE = 0.5;
export const CONTEXT_AFTER = 0.3;

/** Parakeet scores its words lower than Whisper. */
export function thresholdFor(family: EngineFamily): number {
  return family === "parakeet" ? 0.9 : 0.6;
}

export function wordKey(w: { start: number; end: number }): string {
  return `${Math.round(w.start * 1000)}:${Math.round(w.end * 1000)}`;
}

export interface Span {
  first: number;
  last: number;
  low: number[];
  score: number;
}

/** Spans of one segment's words at threshold t. */
export function spansOf(words: Word[], t: number): Span[] {
  const rated = words.filter((w) => w.confidence !== undefined).length;
  const low: number[] = [];
  words.forEach((w, i) => {
    if (w.confidence !== undefined && w.confidence < t) low.push(i);
  });
  if (low.length === 0) return [];
  const whole = rated >= 4 && low.length >= 0.5 * rated;
  const runs: number[][] = whole ? [low] : [];
  if (!whole) {
    for (const i of low) {
      const run = runs[runs.length - 1];
      if (run && run[run.length - 1] === i - 1) run.push(i);
      else runs.push([i]);
    }
  }
  return runs
    .filter((run) => !run.every((i) => isStopWord(words[i].text)))
    .map((run) => ({
      first: whole ? 0 : run[0],
      last: whole ? words.length - 1 : run[run.length - 1],
      low: run,
      score: Math.min(...run.map((i) => words[i].confidence as number)),
    }));
}

export interface SpotRule {
  threshold: number;
  cutoff: number | null;
}

/** The threshold by engine and the score cutoff that keeps about three spots per minute. */
export function spotRule(wordLists: Word[][], family: EngineFamily): SpotRule {
  const threshold = thresholdFor(family);
  const scores = wordLists.flatMap((words) => spansOf(words, threshold).map((s) => s.score));
  // A loop, not a spread: a long transcript has more words than a call takes arguments.
  let length = 0;
  for (const words of wordLists) for (const w of words) if (w.end > length) length = w.end;
  const budget = Math.max(1, Math.ceil((3 * length) / 60));
  if (scores.length <= budget) return { threshold, cutoff: null };
  scores.sort((a, b) => a - b);
  return { threshold, cutoff: scores[budget - 1] };
}

export interface Spot {
  segmentId: number;
  paragraph: number;
  charStart: number;
  charEnd: number;
  start: number;
  end: number;
  marks: string[];
}

export interface SpotQueue {
  spots: Spot[];
  flagged: number;
}

/** The spots of one paragraph's words under a rule. */
export function spotsOfWords(
  words: Word[],
  rule: SpotRule,
  segmentId: number,
  paragraph: number,
): Spot[] {
  return spansOf(words, rule.threshold)
    .filter((s) => rule.cutoff === null || s.score <= rule.cutoff)
    .filter((s) => words[s.last].charEnd > words[s.first].charStart)
    .map((s) => ({
      segmentId,
      paragraph,
      charStart: words[s.first].charStart,
      charEnd: words[s.last].charEnd,
      start: words[s.first].start,
      end: words[s.last].end,
      marks: s.low.map((i) => wordKey(words[i])),
    }));
}

/** The spots still to check in document order, and how many were flagged in all. */
export function spotQueue(
  paragraphs: { id: number; words: Word[] }[],
  rule: SpotRule,
  checked: Set<string>,
  spotsOf: (words: Word[], id: number, index: number) => Spot[] = (words, id, index) =>
    spotsOfWords(words, rule, id, index),
): SpotQueue {
  const spots: Spot[] = [];
  let flagged = 0;
  paragraphs.forEach((p, index) => {
    for (const spot of spotsOf(p.words, p.id, index)) {
      flagged += 1;
      if (!spot.marks.every((m) => checked.has(m))) spots.push(spot);
    }
  });
  return { spots, flagged };
}

/** Seconds of audio that checking plays: the union of each spot with its context. */
export function listeningSeconds(spots: Spot[]): number {
  const intervals = spots
    .map((s) => [Math.max(0, s.start - CONTEXT_BEFORE), s.end + CONTEXT_AFTER] as const)
    .sort((a, b) => a[0] - b[0]);
  let total = 0;
  let current: [number, number] | null = null;
  for (const [a, b] of intervals) {
    if (current && a <= current[1]) current[1] = Math.max(current[1], b);
    else {
      if (current) total += current[1] - current[0];
      current = [a, b];
    }
  }
  if (current) total += current[1] - current[0];
  return total;
}

export function durationText(seconds: number): string {
  return seconds < 60 ? "under a minute" : `about ${Math.round(seconds / 60)} min`;
}

export interface Cursor {
  paragraph: number;
  offset: number;
}

export function nextSpot(spots: Spot[], cursor: Cursor | null): Spot | null {
  if (spots.length === 0) return null;
  if (!cursor) return spots[0];
  return (
    spots.find(
      (s) =>
        s.paragraph > cursor.paragraph ||
        (s.paragraph === cursor.paragraph && cursor.offset < s.charStart),
    ) ?? spots[0]
  );
}

export function previousSpot(spots: Spot[], cursor: Cursor | null): Spot | null {
  if (spots.length === 0) return null;
  if (!cursor) return spots[spots.length - 1];
  const before = spots.filter(
    (s) =>
      s.paragraph < cursor.paragraph ||
      (s.paragraph === cursor.paragraph && s.charStart < cursor.offset),
  );
  return before[before.length - 1] ?? spots[spots.length - 1];
}

/** The spot at the cursor: in the cursor's paragraph, its range holding the offset (ends included). */
export function spotAt(spots: Spot[], cursor: Cursor | null): Spot | null {
  if (!cursor) return null;
  return (
    spots.find(
      (s) =>
        s.paragraph === cursor.paragraph &&
        s.charStart <= cursor.offset &&
        cursor.offset <= s.charEnd,
    ) ?? null
  );
}

/** Keys of spots changed by an edit: a spot whose words lost their key or text counts as checked. */
export function marksCheckedByEdit(oldWords: Word[], newWords: Word[], rule: SpotRule): string[] {
  const kept = new Set(newWords.map((w) => `${wordKey(w)}|${w.text}`));
  const marks: string[] = [];
  for (const span of spansOf(oldWords, rule.threshold)) {
    const touched = oldWords
      .slice(span.first, span.last + 1)
      .some((w) => !kept.has(`${wordKey(w)}|${w.text}`));
    if (touched) marks.push(...span.low.map((i) => wordKey(oldWords[i])));
  }
  return marks;
}

/** The longest step between two time updates that still reads as playing on, not as a seek. */
export const PLAYING_STEP = 3;

/**
 * What playing a spot with its context does at a time update `t`, the update before it having
 * been at `last`: pause once playback has run past the context after the spot, stop watching once
 * the listener moved elsewhere, else keep watching. Updates come once a frame, and a busy machine
 * can leave seconds between two of them, so running past is read from the step, not from a window.
 */
export function spotWatch(
  spot: { start: number; end: number },
  last: number,
  t: number,
): "pause" | "stop" | "watch" {
  const from = spot.start - CONTEXT_BEFORE - 0.25;
  const until = spot.end + CONTEXT_AFTER;
  const wasInside = last >= from && last < until;
  if (t >= until && wasInside && t - last <= PLAYING_STEP) return "pause";
  if (t < from || t >= until) return "stop";
  return "watch";
}
