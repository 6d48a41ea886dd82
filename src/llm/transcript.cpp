/*
 * Reads a job's rows into one record for language-model tasks and turns parts of it into prompt
 * text. load_transcript_for_llm derives hash, lines and edit versions from the same segment read,
 * so they describe the same rows. The other functions use no database: they hash, format, cap or
 * choose wording from their arguments alone.
 */
#include "llm/transcript.hpp"

#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

#include "db/annotations.hpp"
#include "db/folders.hpp"
#include "db/jobs.hpp"
#include "llm/budget.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

// Feeds pieces into one SHA-256 context, so the texts need not be joined in memory first. done()
// finalises the context, so a Hasher gives one digest and takes no input afterwards.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  Sha256 done() {
    Sha256 out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &length);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace

Sha256 segments_text_sha256(const std::vector<db::SegmentRow>& segments) {
  Hasher hasher;
  for (const auto& segment : segments) {
    hasher.add(segment.text);
    hasher.add("\n");
  }
  return hasher.done();
}

Sha256 digest_fingerprint(const std::vector<db::SegmentRow>& segments) {
  Hasher hasher;
  for (const auto& segment : segments) {
    hasher.add(segment.speaker);
    // The separator marks where the speaker ends: speaker "A" with text "Bc" and speaker "AB" with
    // text "c" hash differently.
    hasher.add(std::string_view("\x1f", 1));
    hasher.add(segment.text);
    hasher.add("\n");
  }
  return hasher.done();
}

std::string to_hex(const Sha256& digest) {
  std::string out;
  out.reserve(64);
  for (std::uint8_t byte : digest) out += fmt::format("{:02x}", byte);
  return out;
}

Result<TranscriptForLlm> load_transcript_for_llm(db::Connection& conn, std::string_view job_id) {
  TranscriptForLlm record;
  record.job_id = std::string(job_id);
  auto segments = TRY(db::load_job_segments(conn, job_id));
  record.segments = std::move(segments);
  auto speakers = TRY(load_job_speakers(conn, job_id));
  record.speakers = std::move(speakers);
  record.text_sha256 = segments_text_sha256(record.segments);
  for (const auto& segment : record.segments) {
    record.segment_versions[segment.id] = segment.edit_version;
    record.lines.push_back({segment.id, segment.speaker, segment.text});
  }
  for (const auto& speaker : record.speakers) {
    record.speaker_names.emplace_back(speaker.speaker_key, speaker.display_name);
  }
  auto job = TRY(db::get_job_row(conn, job_id));
  // Without a job row the record still carries segments, speakers, lines and hash; the fields
  // below need the row.
  if (!job) return record;
  record.job_name = job->name;
  if (job->folder_id) {
    // The result holds an optional, so a failed lookup and an absent name both just leave the
    // folder name empty.
    if (auto name = db::folder_name(conn, *job->folder_id); name && *name) {
      record.folder_name = std::move(**name);
    }
  }
  if (job->origin == "meeting") {
    auto notes = get_notes(conn, job_id);
    // Blank notes count as none, but notes that are kept are stored untrimmed.
    if (notes && *notes && !util::trim_unicode_space(**notes).empty()) {
      record.meeting_notes = std::move(**notes);
    }
  }
  return record;
}

Block format_transcript_lines(const std::vector<TranscriptLine>& lines) {
  Block block;
  for (const auto& line : lines) {
    std::string rendered = fmt::format("{} {}: {}\n", line.segment_id, line.speaker,
                                       util::trim_unicode_space(line.text));
    // Lines go in whole or not at all, and the first that does not fit ends the block, even if a
    // later one is shorter. With 39,990 bytes used, a 10-byte line fits and an 11-byte line brings
    // the marker, which comes on top of the limit.
    if (block.text.size() + rendered.size() > kTranscriptBlockLimit) {
      block.text += "[...transcript truncated for length...]\n";
      block.truncated = true;
      break;
    }
    block.text += rendered;
  }
  return block;
}

Block truncate_meeting_notes(std::string_view notes) {
  // Notes of exactly 8,000 bytes pass unchanged. For longer ones the marker is added after the
  // cut, on top of the limit.
  if (notes.size() <= kNotesBlockLimit) return {std::string(notes), false};
  return {truncate_to_byte_limit(notes, kNotesBlockLimit) + "\n[...notes truncated for length...]",
          true};
}

std::string language_display_name(std::string_view code) {
  static const std::map<std::string, std::string_view, std::less<>> names = {
      {"en", "English"},    {"fr", "French"},     {"de", "German"},    {"es", "Spanish"},
      {"it", "Italian"},    {"pt", "Portuguese"}, {"nl", "Dutch"},     {"pl", "Polish"},
      {"el", "Greek"},      {"ar", "Arabic"},     {"ja", "Japanese"},  {"zh", "Chinese"},
      {"vi", "Vietnamese"}, {"ko", "Korean"},     {"ru", "Russian"},   {"tr", "Turkish"},
      {"uk", "Ukrainian"},  {"sv", "Swedish"},    {"fi", "Finnish"},   {"da", "Danish"},
      {"no", "Norwegian"},  {"cs", "Czech"},      {"hu", "Hungarian"}, {"ro", "Romanian"},
      {"he", "Hebrew"},     {"id", "Indonesian"}, {"th", "Thai"},      {"hi", "Hindi"}};
  std::string lowered = util::unicode_lower(code);
  // Only two-byte codes are looked up: "EN" is lowered and gives "English", while "en-US" gets the
  // fallback.
  if (lowered.size() != 2) return "the target language";
  auto found = names.find(lowered);
  return found == names.end() ? "the target language" : std::string(found->second);
}

std::string summary_system_prompt(std::optional<std::string_view> language) {
  std::string name = language ? language_display_name(*language) : "the target language";
  // The fallback name doubles as the sign that no language is known, so it must stay the same
  // string here and in language_display_name.
  std::string rule =
      name == "the target language"
          ? "Write the summary in the language the transcript is in, not in English unless the "
            "transcript is in English."
          : fmt::format("Write the summary in {}.", name);
  return "You are a concise assistant that summarizes meeting and interview transcripts. Write "
         "3-5 short paragraphs covering key topics, decisions, and action items. Do not invent "
         "facts; if something is unclear, say so. " +
         rule + " Plain text, no markdown.";
}

}  // namespace tolvanmere::llm
