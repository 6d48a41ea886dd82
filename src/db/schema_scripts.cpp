#include "db/schema_scripts.hpp"

#include <array>

namespace tolvanmere::db::schema {
namespace {

constexpr std::string_view kInit = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  original_path TEXT NOT NULL,
  local_copy_path TEXT,
  duration_seconds REAL,
  language TEXT NOT NULL,
  diarization_enabled INTEGER NOT NULL,
  max_speakers INTEGER NOT NULL,
  model_id TEXT NOT NULL DEFAULT 'large-v3-turbo',
  hotwords_json TEXT,
  power_profile TEXT,
  status TEXT NOT NULL,
  stage TEXT,
  progress_pct REAL,
  error_code TEXT,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  finished_at INTEGER,
  txt_path TEXT,
  docx_path TEXT,
  srt_path TEXT,
  vtt_path TEXT,
  pipeline_profile_json TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE IF NOT EXISTS speakers (
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  speaker_key TEXT NOT NULL,
  display_name TEXT NOT NULL,
  color TEXT,
  PRIMARY KEY (job_id, speaker_key)
);

CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  start_seconds REAL NOT NULL,
  end_seconds REAL NOT NULL,
  speaker_key TEXT NOT NULL,
  text TEXT NOT NULL,
  words_json TEXT NOT NULL DEFAULT '[]',
  edited INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS segments_job_pos ON segments(job_id, position);

CREATE TABLE IF NOT EXISTS highlights (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  segment_id INTEGER NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  start_char INTEGER NOT NULL,
  end_char INTEGER NOT NULL,
  color TEXT NOT NULL,
  note TEXT
);

CREATE TABLE IF NOT EXISTS redactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  segment_id INTEGER NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  start_char INTEGER NOT NULL,
  end_char INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  entity_type TEXT NOT NULL,
  user_confirmed INTEGER NOT NULL DEFAULT 0
);

INSERT INTO schema_version(version) VALUES (1);
)sql";

constexpr std::string_view kEditor = R"sql(
ALTER TABLE segments ADD COLUMN edit_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE highlights ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;
INSERT INTO schema_version(version) VALUES (2);
)sql";

constexpr std::string_view kSummary = R"sql(
ALTER TABLE jobs ADD COLUMN summary_text TEXT;
ALTER TABLE jobs ADD COLUMN summary_generated_at INTEGER;
INSERT INTO schema_version(version) VALUES (3);
)sql";

constexpr std::string_view kTranslations = R"sql(
CREATE TABLE segment_translations (
  segment_id INTEGER NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  target_lang TEXT NOT NULL,
  text TEXT NOT NULL,
  edited INTEGER NOT NULL DEFAULT 0,
  edit_version INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (segment_id, target_lang)
);
CREATE INDEX segment_translations_lang ON segment_translations(target_lang);
INSERT INTO schema_version(version) VALUES (4);
)sql";

constexpr std::string_view kFolders = R"sql(
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX folders_parent ON folders(parent_id);
ALTER TABLE jobs ADD COLUMN folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL;
CREATE INDEX jobs_folder ON jobs(folder_id);
INSERT INTO schema_version(version) VALUES (5);
)sql";

// The external-content recipe of FTS5: the index holds no copy of the text, the triggers feed
// it, and a delete is the special 'delete' insert with the old text.
constexpr std::string_view kEmbeddings = R"sql(
CREATE VIRTUAL TABLE vec_segments USING vec0(embedding float[384]);

CREATE TABLE segment_embedding_meta (
  segment_id INTEGER PRIMARY KEY REFERENCES segments(id) ON DELETE CASCADE,
  text_hash BLOB NOT NULL,
  model_version TEXT NOT NULL,
  encoded_at INTEGER NOT NULL
);
CREATE INDEX segment_embedding_meta_model_version ON segment_embedding_meta(model_version);

CREATE VIRTUAL TABLE fts_segments USING fts5(
  text,
  content='segments',
  content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER segments_after_insert_fts AFTER INSERT ON segments BEGIN
  INSERT INTO fts_segments(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER segments_after_delete_fts AFTER DELETE ON segments BEGIN
  INSERT INTO fts_segments(fts_segments, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER segments_after_delete_vec AFTER DELETE ON segments BEGIN
  DELETE FROM vec_segments WHERE rowid = old.id;
END;
CREATE TRIGGER segments_after_update_fts AFTER UPDATE OF text ON segments BEGIN
  INSERT INTO fts_segments(fts_segments, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO fts_segments(rowid, text) VALUES (new.id, new.text);
END;

INSERT INTO fts_segments(rowid, text) SELECT id, text FROM segments;

CREATE TABLE job_embedding_status (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  last_indexed_at INTEGER,
  dirty_count INTEGER NOT NULL DEFAULT 0
);
INSERT INTO schema_version(version) VALUES (6);
)sql";

// A vec0 column has a fixed dimension, so the table is made anew; the bookkeeping describes
// vectors of the old model and is emptied so that the whole library is encoded again.
constexpr std::string_view kEmbeddingsBgeM3 = R"sql(
DROP TABLE IF EXISTS vec_segments;
CREATE VIRTUAL TABLE vec_segments USING vec0(embedding float[1024]);
DELETE FROM segment_embedding_meta;
DELETE FROM job_embedding_status;
INSERT INTO schema_version(version) VALUES (7);
)sql";

constexpr std::string_view kDocuments = R"sql(
ALTER TABLE jobs ADD COLUMN source_kind TEXT NOT NULL DEFAULT 'audio';
ALTER TABLE jobs ADD COLUMN source_format TEXT;
CREATE TABLE document_chunks (
  segment_id INTEGER PRIMARY KEY REFERENCES segments(id) ON DELETE CASCADE,
  page INTEGER,
  byte_start INTEGER,
  byte_end INTEGER,
  heading TEXT
);
INSERT INTO schema_version(version) VALUES (8);
)sql";

// Some libraries have these tables from an earlier numbering of the steps.
constexpr std::string_view kLlmPolish = R"sql(
CREATE TABLE IF NOT EXISTS vocabulary (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  term TEXT NOT NULL,
  kind TEXT NOT NULL,
  scope_kind TEXT NOT NULL,
  scope_id TEXT,
  variants TEXT NOT NULL DEFAULT '[]',
  added_at INTEGER NOT NULL,
  added_from_job_id TEXT REFERENCES jobs(id) ON DELETE SET NULL
);
-- COALESCE: a unique index never takes two NULLs for equal, so global terms need ''.
CREATE UNIQUE INDEX IF NOT EXISTS vocabulary_scope_term
  ON vocabulary(scope_kind, COALESCE(scope_id, ''), LOWER(term));
CREATE INDEX IF NOT EXISTS vocabulary_scope ON vocabulary(scope_kind, scope_id);

CREATE TABLE IF NOT EXISTS llm_analysis (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  last_run_at INTEGER,
  last_snapshot_hash BLOB,
  pending_vocab_json TEXT NOT NULL DEFAULT '[]',
  pending_speakers_json TEXT NOT NULL DEFAULT '[]',
  dismissed_terms_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'idle'
);
INSERT INTO schema_version(version) VALUES (10);
)sql";

constexpr std::string_view kRedactionScannedAt = R"sql(
ALTER TABLE jobs ADD COLUMN redaction_scanned_at INTEGER;
UPDATE jobs SET redaction_scanned_at = updated_at
  WHERE id IN (SELECT DISTINCT job_id FROM redactions);
INSERT INTO schema_version(version) VALUES (11);
)sql";

constexpr std::string_view kMediaKind = R"sql(
ALTER TABLE jobs ADD COLUMN media_kind TEXT NOT NULL DEFAULT 'audio';
UPDATE jobs SET media_kind = 'video'
  WHERE LOWER(original_path) GLOB '*.mp4'
     OR LOWER(original_path) GLOB '*.mov'
     OR LOWER(original_path) GLOB '*.webm'
     OR LOWER(original_path) GLOB '*.mkv'
     OR LOWER(original_path) GLOB '*.m4v'
     OR LOWER(original_path) GLOB '*.avi';
INSERT INTO schema_version(version) VALUES (12);
)sql";

// Only keys SPEAKER_ followed by digits are numbered: the Part's LIKE 'SPEAKER_%' also took
// "SPEAKER_ME", whose suffix casts to 0 and collided with SPEAKER_00 as "Speaker 1".
constexpr std::string_view kFriendlySpeakerNames = R"sql(
UPDATE speakers SET display_name = 'Speaker 1' WHERE display_name = 'SPEAKER_??';
UPDATE speakers
  SET display_name = 'Speaker ' || CAST(CAST(SUBSTR(speaker_key, 9) AS INTEGER) + 1 AS TEXT)
  WHERE display_name = speaker_key
    AND speaker_key GLOB 'SPEAKER_[0-9]*'
    AND SUBSTR(speaker_key, 9) NOT GLOB '*[^0-9]*';
INSERT INTO schema_version(version) VALUES (13);
)sql";

constexpr std::string_view kSegmentSource = R"sql(
ALTER TABLE segments ADD COLUMN source TEXT NOT NULL DEFAULT 'mixed';
INSERT INTO schema_version(version) VALUES (14);
)sql";

constexpr std::string_view kJobOrigin = R"sql(
ALTER TABLE jobs ADD COLUMN origin TEXT NOT NULL DEFAULT 'batch';
INSERT INTO schema_version(version) VALUES (15);
)sql";

constexpr std::string_view kMeetingNotes = R"sql(
CREATE TABLE meeting_notes (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  content_md TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE meeting_note_drafts (
  recording_id TEXT PRIMARY KEY,
  content_md TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
INSERT INTO schema_version(version) VALUES (16);
)sql";

constexpr std::string_view kEnhancedNotes = R"sql(
ALTER TABLE jobs ADD COLUMN enhanced_notes_md TEXT;
ALTER TABLE jobs ADD COLUMN enhanced_notes_generated_at INTEGER;
INSERT INTO schema_version(version) VALUES (17);
)sql";

constexpr std::string_view kChatThreads = R"sql(
CREATE TABLE chat_threads (
  id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX chat_threads_job_id_updated_at ON chat_threads(job_id, updated_at DESC);

CREATE TABLE chat_thread_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id TEXT NOT NULL REFERENCES chat_threads(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX chat_thread_messages_thread_id ON chat_thread_messages(thread_id, id);
INSERT INTO schema_version(version) VALUES (18);
)sql";

// SQLite cannot drop NOT NULL in place, so the table is rebuilt. Foreign keys are off while the
// old table is dropped (else the cascade would wipe every message), and the pragma only acts
// outside a transaction. The rebuild and row 19 commit together.
constexpr std::string_view kLibraryChat = R"sql(
PRAGMA foreign_keys=OFF;
BEGIN IMMEDIATE;
CREATE TABLE chat_threads_new (
  id TEXT PRIMARY KEY,
  job_id TEXT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  context_mode TEXT NOT NULL DEFAULT 'job',
  scope_json TEXT NOT NULL DEFAULT '{}',
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
INSERT INTO chat_threads_new (id, job_id, context_mode, scope_json, title, created_at, updated_at)
  SELECT id, job_id, 'job', '{}', title, created_at, updated_at FROM chat_threads;
DROP TABLE chat_threads;
ALTER TABLE chat_threads_new RENAME TO chat_threads;
CREATE INDEX chat_threads_job_id_updated_at ON chat_threads(job_id, updated_at DESC);
CREATE INDEX chat_threads_library_updated_at ON chat_threads(updated_at DESC)
  WHERE job_id IS NULL;
INSERT INTO schema_version(version) VALUES (19);
COMMIT;
PRAGMA foreign_keys=ON;
)sql";

constexpr std::string_view kTranscriptDigest = R"sql(
ALTER TABLE jobs ADD COLUMN transcript_digest_md TEXT;
ALTER TABLE jobs ADD COLUMN transcript_digest_hash TEXT;
INSERT INTO schema_version(version) VALUES (20);
)sql";

constexpr std::string_view kTimecodeAndParagraphs = R"sql(
ALTER TABLE jobs ADD COLUMN timecode_offset_seconds REAL;
ALTER TABLE jobs ADD COLUMN timecode_offset_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN timecode_frame_rate REAL;
ALTER TABLE jobs ADD COLUMN timecode_drop_frame INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN timecode_source TEXT;
ALTER TABLE jobs ADD COLUMN paragraph_style TEXT NOT NULL DEFAULT 'balanced';
INSERT INTO schema_version(version) VALUES (21);
)sql";

// Occurrence positions are not stored: they are found again from the registry against the
// current text, so an edit never leaves a stale offset.
constexpr std::string_view kPiiRegistry = R"sql(
CREATE TABLE pii_registry (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  profile_json TEXT NOT NULL,
  counters_json TEXT NOT NULL,
  run_json TEXT,
  last_run_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE pii_entities (
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  code TEXT NOT NULL,
  label TEXT,
  category TEXT NOT NULL,
  canonical TEXT NOT NULL,
  variants_json TEXT NOT NULL,
  status TEXT NOT NULL,
  is_participant INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  first_position INTEGER,
  PRIMARY KEY (job_id, id)
);
CREATE TABLE pii_occurrence_overrides (
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  segment_id INTEGER NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  entity_id TEXT NOT NULL,
  surface_norm TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  decision TEXT NOT NULL,
  PRIMARY KEY (job_id, segment_id, entity_id, surface_norm, ordinal)
);
INSERT INTO schema_version(version) VALUES (22);
)sql";

constexpr std::string_view kPiiControl = R"sql(
ALTER TABLE pii_registry ADD COLUMN control_json TEXT;
INSERT INTO schema_version(version) VALUES (23);
)sql";

constexpr std::string_view kDetectedLanguage = R"sql(
ALTER TABLE jobs ADD COLUMN detected_language TEXT;
INSERT INTO schema_version(version) VALUES (24);
)sql";

constexpr std::string_view kMeetingPreps = R"sql(
CREATE TABLE meeting_preps (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  planned_at INTEGER,
  notes_md TEXT NOT NULL DEFAULT '',
  language TEXT,
  folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,
  people_json TEXT NOT NULL DEFAULT '[]',
  vocabulary_json TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE meeting_prep_files (
  prep_id TEXT NOT NULL REFERENCES meeting_preps(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  display_name TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  terms_json TEXT NOT NULL,
  library_job_id TEXT REFERENCES jobs(id) ON DELETE SET NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (prep_id, path)
);
CREATE TABLE recording_preps (
  recording_id TEXT PRIMARY KEY,
  prep_id TEXT REFERENCES meeting_preps(id) ON DELETE SET NULL
);
ALTER TABLE jobs ADD COLUMN prep_id TEXT REFERENCES meeting_preps(id) ON DELETE SET NULL;
CREATE INDEX jobs_prep ON jobs(prep_id);
INSERT INTO schema_version(version) VALUES (25);
)sql";

// A word is known by its times, the one thing that survives retyping, splits and reflow; two
// words may share a start, so the end is part of the key.
constexpr std::string_view kWordReviews = R"sql(
CREATE TABLE word_reviews (
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  checked_at INTEGER NOT NULL,
  PRIMARY KEY (job_id, start_ms, end_ms)
) WITHOUT ROWID;
INSERT INTO schema_version(version) VALUES (26);
)sql";

// Earlier versions deleted jobs with foreign keys off, and job-scoped vocabulary has no foreign
// key. Every statement touches only rows whose parent is gone, children after their parents,
// so the result does not depend on the foreign_keys setting.
constexpr std::string_view kOrphanJobRows = R"sql(
DELETE FROM pii_occurrence_overrides
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = pii_occurrence_overrides.job_id);
DELETE FROM pii_entities
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = pii_entities.job_id);
DELETE FROM pii_registry
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = pii_registry.job_id);
DELETE FROM redactions
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = redactions.job_id);
DELETE FROM highlights
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = highlights.job_id);
DELETE FROM word_reviews
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = word_reviews.job_id);
DELETE FROM meeting_notes
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = meeting_notes.job_id);
DELETE FROM llm_analysis
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = llm_analysis.job_id);
DELETE FROM job_embedding_status
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = job_embedding_status.job_id);
DELETE FROM chat_threads
  WHERE job_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = chat_threads.job_id);
DELETE FROM segments
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = segments.job_id);
DELETE FROM speakers
  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = speakers.job_id);
DELETE FROM vocabulary
  WHERE scope_kind = 'job'
    AND NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = vocabulary.scope_id);
DELETE FROM segment_translations
  WHERE NOT EXISTS (SELECT 1 FROM segments WHERE segments.id = segment_translations.segment_id);
DELETE FROM document_chunks
  WHERE NOT EXISTS (SELECT 1 FROM segments WHERE segments.id = document_chunks.segment_id);
DELETE FROM segment_embedding_meta
  WHERE NOT EXISTS (SELECT 1 FROM segments WHERE segments.id = segment_embedding_meta.segment_id);
DELETE FROM highlights
  WHERE NOT EXISTS (SELECT 1 FROM segments WHERE segments.id = highlights.segment_id);
DELETE FROM redactions
  WHERE NOT EXISTS (SELECT 1 FROM segments WHERE segments.id = redactions.segment_id);
DELETE FROM pii_occurrence_overrides
  WHERE NOT EXISTS (SELECT 1 FROM segments WHERE segments.id = pii_occurrence_overrides.segment_id);
DELETE FROM chat_thread_messages
  WHERE NOT EXISTS (SELECT 1 FROM chat_threads WHERE chat_threads.id = chat_thread_messages.thread_id);
UPDATE vocabulary SET added_from_job_id = NULL
  WHERE added_from_job_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = vocabulary.added_from_job_id);
UPDATE meeting_prep_files SET library_job_id = NULL
  WHERE library_job_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.id = meeting_prep_files.library_job_id);
INSERT INTO schema_version(version) VALUES (27);
)sql";

constexpr std::string_view kAssistantEdits = R"sql(
CREATE TABLE IF NOT EXISTS assistant_edits (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  segment_id INTEGER NOT NULL,
  word_start INTEGER NOT NULL,
  old_text TEXT NOT NULL,
  new_text TEXT NOT NULL,
  class TEXT NOT NULL,
  reason TEXT,
  audio_check TEXT,
  status TEXT NOT NULL,
  client TEXT NOT NULL,
  batch_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  resolved_at INTEGER
);
CREATE INDEX IF NOT EXISTS assistant_edits_job ON assistant_edits(job_id, status);
INSERT INTO schema_version(version) VALUES (28);
)sql";

constexpr std::string_view kMeetingFollowUp = R"sql(
-- The six columns are added in code (add_meeting_follow_up_columns), each only when missing.
INSERT INTO schema_version(version) VALUES (29);
)sql";

constexpr std::string_view kPrepMadeBy = R"sql(
-- meeting_preps.made_by is added in code (add_prep_made_by_column), only when missing.
INSERT INTO schema_version(version) VALUES (30);
)sql";

// The code of a failed job's error beside its text, so that the interface decides on the code.
// Rows that failed before keep a null code.
constexpr std::string_view kFailureCode = R"sql(
ALTER TABLE jobs ADD COLUMN failure_code TEXT;
INSERT INTO schema_version(version) VALUES (31);
)sql";

// Every foreign-key column gets an index that leads with it: the library reads and deletes by
// them, and a parent's delete looks its children up through them.
constexpr std::string_view kForeignKeyIndexes = R"sql(
CREATE INDEX IF NOT EXISTS highlights_job ON highlights(job_id);
CREATE INDEX IF NOT EXISTS highlights_segment ON highlights(segment_id);
CREATE INDEX IF NOT EXISTS redactions_job ON redactions(job_id);
CREATE INDEX IF NOT EXISTS redactions_segment ON redactions(segment_id);
CREATE INDEX IF NOT EXISTS vocabulary_added_from_job ON vocabulary(added_from_job_id);
CREATE INDEX IF NOT EXISTS pii_occurrence_overrides_segment ON pii_occurrence_overrides(segment_id);
CREATE INDEX IF NOT EXISTS meeting_preps_made_for_job ON meeting_preps(made_for_job);
CREATE INDEX IF NOT EXISTS meeting_preps_folder ON meeting_preps(folder_id);
CREATE INDEX IF NOT EXISTS meeting_prep_files_library_job ON meeting_prep_files(library_job_id);
CREATE INDEX IF NOT EXISTS recording_preps_prep ON recording_preps(prep_id);
INSERT INTO schema_version(version) VALUES (32);
)sql";

// Chinese, Japanese and Korean text runs its words together, and the words index keeps a whole
// run as one token. A second index of three-character pieces finds a word anywhere inside a run;
// it holds only the segments with such characters (the pattern lists the same ranges as the
// search's own test of a CJK word), and keeps no copy of the text.
constexpr std::string_view kCjkWords = R"sql(
CREATE VIRTUAL TABLE fts_segments_cjk USING fts5(text, content='', tokenize='trigram');

CREATE TRIGGER segments_after_insert_cjk AFTER INSERT ON segments BEGIN
  INSERT INTO fts_segments_cjk(rowid, text) SELECT new.id, new.text WHERE new.text GLOB '*[々-〇぀-ヿㇰ-ㇿ㐀-䶿一-鿿가-힯豈-﫿ｦ-ﾟ𠀀-𯨟]*';
END;
CREATE TRIGGER segments_after_delete_cjk AFTER DELETE ON segments BEGIN
  INSERT INTO fts_segments_cjk(fts_segments_cjk, rowid, text)
    SELECT 'delete', old.id, old.text WHERE old.text GLOB '*[々-〇぀-ヿㇰ-ㇿ㐀-䶿一-鿿가-힯豈-﫿ｦ-ﾟ𠀀-𯨟]*';
END;
CREATE TRIGGER segments_after_update_cjk AFTER UPDATE OF text ON segments BEGIN
  INSERT INTO fts_segments_cjk(fts_segments_cjk, rowid, text)
    SELECT 'delete', old.id, old.text WHERE old.text GLOB '*[々-〇぀-ヿㇰ-ㇿ㐀-䶿一-鿿가-힯豈-﫿ｦ-ﾟ𠀀-𯨟]*';
  INSERT INTO fts_segments_cjk(rowid, text) SELECT new.id, new.text WHERE new.text GLOB '*[々-〇぀-ヿㇰ-ㇿ㐀-䶿一-鿿가-힯豈-﫿ｦ-ﾟ𠀀-𯨟]*';
END;

INSERT INTO fts_segments_cjk(rowid, text) SELECT id, text FROM segments WHERE text GLOB '*[々-〇぀-ヿㇰ-ㇿ㐀-䶿一-鿿가-힯豈-﫿ｦ-ﾟ𠀀-𯨟]*';
INSERT INTO schema_version(version) VALUES (33);
)sql";

// A document has no timeline, so a span of its text is stored with its character range alone:
// both times empty, or both set. SQLite cannot drop NOT NULL in place, so the table is rebuilt
// with every row kept as it was, ids included, and the sequence that keeps a deleted row's id
// from being handed out again. No table refers to redactions, so foreign keys may stay on.
constexpr std::string_view kUntimedRedactions = R"sql(
CREATE TABLE redactions_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  segment_id INTEGER NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  start_char INTEGER NOT NULL,
  end_char INTEGER NOT NULL,
  start_ms INTEGER,
  end_ms INTEGER,
  entity_type TEXT NOT NULL,
  user_confirmed INTEGER NOT NULL DEFAULT 0,
  CHECK ((start_ms IS NULL) = (end_ms IS NULL))
);
INSERT INTO redactions_new (id, job_id, segment_id, start_char, end_char, start_ms, end_ms,
                            entity_type, user_confirmed)
  SELECT id, job_id, segment_id, start_char, end_char, start_ms, end_ms, entity_type,
         user_confirmed
  FROM redactions ORDER BY id;
DELETE FROM sqlite_sequence WHERE name = 'redactions_new';
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'redactions_new', seq FROM sqlite_sequence WHERE name = 'redactions';
DROP TABLE redactions;
ALTER TABLE redactions_new RENAME TO redactions;
CREATE INDEX redactions_job ON redactions(job_id);
CREATE INDEX redactions_segment ON redactions(segment_id);
CREATE INDEX redactions_job_segment_range ON redactions(job_id, segment_id, start_char, end_char);
INSERT INTO schema_version(version) VALUES (34);
)sql";

// The words index takes each character of the scripts written without spaces as a token of its
// own (its tokenizer, see words_tokenizer.hpp), so it finds a word inside such a run itself. A
// library that holds such text has the index made again, and the three-character index, which
// held about twice the text in room, goes.
constexpr std::string_view kCjkCharacters = R"sql(
INSERT INTO fts_segments(fts_segments) SELECT 'rebuild' WHERE EXISTS (SELECT 1 FROM fts_segments_cjk);
DROP TRIGGER segments_after_insert_cjk;
DROP TRIGGER segments_after_delete_cjk;
DROP TRIGGER segments_after_update_cjk;
DROP TABLE fts_segments_cjk;
INSERT INTO schema_version(version) VALUES (35);
)sql";

// The words index reads texts in their composed form (NFC) since: a library holding a text that
// is not has the index made again, or the tokens of that text would differ from those a change
// of it takes out.
constexpr std::string_view kComposedWords = R"sql(
INSERT INTO fts_segments(fts_segments) SELECT 'rebuild'
  WHERE EXISTS (SELECT 1 FROM segments WHERE NOT is_composed(text));
INSERT INTO schema_version(version) VALUES (36);
)sql";

// Step 37: a draft's age is judged at starts, not by one reading of the clock: for each draft
// found old, how many starts on distinct days saw it so, and the last such day (UTC days since
// 1970). No foreign key: drafts are keyed by recording, and a start drops rows of drafts gone.
constexpr std::string_view kDraftSightings = R"sql(
CREATE TABLE draft_sightings (
  recording_id TEXT PRIMARY KEY,
  sightings INTEGER NOT NULL,
  last_day INTEGER NOT NULL
);
INSERT INTO schema_version(version) VALUES (37);
)sql";

constexpr std::array<std::string_view, 38> kScripts = {
    std::string_view(),
    kInit,
    kEditor,
    kSummary,
    kTranslations,
    kFolders,
    kEmbeddings,
    kEmbeddingsBgeM3,
    kDocuments,
    std::string_view(),
    kLlmPolish,
    kRedactionScannedAt,
    kMediaKind,
    kFriendlySpeakerNames,
    kSegmentSource,
    kJobOrigin,
    kMeetingNotes,
    kEnhancedNotes,
    kChatThreads,
    kLibraryChat,
    kTranscriptDigest,
    kTimecodeAndParagraphs,
    kPiiRegistry,
    kPiiControl,
    kDetectedLanguage,
    kMeetingPreps,
    kWordReviews,
    kOrphanJobRows,
    kAssistantEdits,
    kMeetingFollowUp,
    kPrepMadeBy,
    kFailureCode,
    kForeignKeyIndexes,
    kCjkWords,
    kUntimedRedactions,
    kCjkCharacters,
    kComposedWords,
    kDraftSightings,
};

}  // namespace

const std::string_view kInitPragmas = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
)sql";

std::string_view script(int step) {
  if (step < 1 || step >= static_cast<int>(kScripts.size())) return {};
  return kScripts[step];
}

}  // namespace tolvanmere::db::schema
