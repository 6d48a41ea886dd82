"""A long finished job and a large library, written into the library the program created, as the
pipeline and thousands of imports leave them: the window tests and the benchmark of long
transcripts share them.
"""
import json
import time

import library_tables as tables

# A 4-hour recording cut into 6,000 paragraphs of 2.4 s.
FULL_SEGMENTS = 6000
FULL_SECONDS = 4 * 3600
# Every other paragraph speaks of the budget once: Replace All has half the paragraphs to change.
WORD = "budget"
SPEAKERS = (("SPEAKER_00", "Speaker 1"), ("SPEAKER_01", "Speaker 2"))


def paragraph_text(i):
    """The text of paragraph i: a marker of its own, so that a find lands on it alone."""
    said = f"the {WORD} for the harbour" if i % 2 == 0 else "the plans for the harbour"
    return f"Item p{i:05d}: we went over {said} and agreed to come back to it next week."


def segment_rows(job_id, count, seconds, texts=None):
    step = seconds / count
    rows = []
    for i in range(count):
        text = texts.get(i, paragraph_text(i)) if texts else paragraph_text(i)
        start = round(i * step, 3)
        tokens = text.split()
        share = step / len(tokens)
        words = [{"word": f" {t}", "start": round(start + k * share, 3),
                  "end": round(start + (k + 1) * share - 0.01, 3), "confidence": 0.95}
                 for k, t in enumerate(tokens)]
        rows.append((job_id, i, start, round(start + step, 3), SPEAKERS[i % 2][0], text,
                     json.dumps(words)))
    return rows


def seed_job(library_path, job_id, name, count=FULL_SEGMENTS, seconds=FULL_SECONDS, texts=None,
             media="/nowhere/long-meeting.wav"):
    """A finished job of `count` paragraphs over `seconds`; `texts` replaces some paragraphs'
    texts by index."""
    library = tables.connect(library_path, timeout=60)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=job_id, name=name, original_path=media,
                      duration_seconds=seconds, language="en", diarization_enabled=1,
                      max_speakers=0, model_id="small", status="done", created_at=now,
                      updated_at=now, finished_at=now)
        tables.insert_rows(library, "speakers", ["job_id", "speaker_key", "display_name"],
                           [(job_id, key, shown) for key, shown in SPEAKERS])
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            segment_rows(job_id, count, seconds, texts))
    library.close()


def seed_projects(library_path, count, words_each=3):
    """`count` finished short projects with a few words each, named apart so that a filter
    narrows them."""
    library = tables.connect(library_path, timeout=60)
    now = int(time.time() * 1000)
    with library:
        tables.insert_rows(
            library, "jobs",
            ["id", "name", "original_path", "duration_seconds", "language",
             "diarization_enabled", "max_speakers", "model_id", "status", "created_at",
             "updated_at", "finished_at"],
            [(f"00000000-0000-4000-8000-{i:012d}", f"Interview {i:04d}",
              f"/nowhere/interview-{i:04d}.wav", 60 + i % 600, "en", 0, 0, "small", "done",
              now - i * 60000, now - i * 60000, now - i * 60000) for i in range(count)])
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(f"00000000-0000-4000-8000-{i:012d}", 0, 0.0, 3.0, "SPEAKER_00",
              " ".join(["hello"] * words_each), "[]") for i in range(count)])
    library.close()

