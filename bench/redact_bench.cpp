// Prints how long redaction takes on a 20,000-segment job in a real library file: detection
// (segments loaded, the pattern detectors, the new rows stored, the job stamped) and the
// redacted export of its source as plain text (windows from the document chunks), as SRT (every
// window the whole file) and as a Word document, from the loaded rows to the written copy.
// Target: under 2 s each, without the language model. Then a Word document whose one paragraph
// holds 40,000 names, each a span of its own: its redacted copy in under 1 s.
//
//   build/bin/redact_bench [folder for the library and the files]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "bench_check.hpp"
#include "db/library.hpp"
#include "db/segments.hpp"
#include "export/atomic_write.hpp"
#include "redact/detect.hpp"
#include "redact/redaction_store.hpp"
#include "redact/writers.hpp"
#include "support/library_builder.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSegments = 20'000;

// Cycles through five sentences, two of them with nothing personal, so 20,000 segments give 4,000
// of each. Addresses are all different, while phone numbers repeat after 10,000 segments: 12346
// gives 555-346-2346, and so does 2346.
std::string line(int i) {
  switch (i % 5) {
    case 0:
      return fmt::format("Please write to person{}@example.org. Thanks.", i);
    case 1:
      // The leading symbol is one character but four bytes in UTF-8, so byte offsets and character
      // counts differ in these lines.
      return fmt::format("\xF0\x9F\x93\x9E call 555-{:03}-{:04} after lunch", i % 1000, i % 10000);
    case 2:
      return "We looked at the plan for the quarter and the budget again.";
    case 3:
      return "Card 4111111111111111 was charged, said the caller.";
    default:
      return "Nothing personal in this sentence at all, only words.";
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string package_of(const std::string& body);

// One paragraph with a single run per line. The text goes into the XML unescaped, so a line must
// not contain & or <; those from line() don't.
std::string docx_of(const std::vector<std::string>& lines) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas."
      "openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const std::string& l : lines) body += "<w:p><w:r><w:t>" + l + "</w:t></w:r></w:p>";
  body += "</w:body></w:document>";
  return package_of(body);
}

// One paragraph of `names` names, every tenth in a run of its own, so that the paragraph has
// thousands of fragments as well as thousands of hits.
std::string one_paragraph_docx(int names) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas."
      "openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t "
      "xml:space=\"preserve\">";
  for (int i = 0; i < names; ++i) {
    body += "Anna Berg and ";
    // Closes the run after names 10, 20 and so on. For 40,000 names that makes 4,000 breaks and
    // leaves an empty last run. The preserved space matters because each run's text ends in one.
    if (i % 10 == 9) body += "</w:t></w:r><w:r><w:t xml:space=\"preserve\">";
  }
  body += "</w:t></w:r></w:p></w:body></w:document>";
  return package_of(body);
}

// Builds the archive in memory, with the document body as its single entry.
std::string package_of(const std::string& body) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This extra one keeps the finished
  // bytes readable afterwards, and zip_source_free releases it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // The zero leaves ownership of the data with the caller: libzip reads body when the archive is
  // closed, so body must stay alive and unchanged until then.
  zip_file_add(archive, "word/document.xml",
               zip_source_buffer(archive, body.data(), body.size(), 0), ZIP_FL_ENC_UTF_8);
  zip_close(archive);
  // The size is asked for only after closing, because the archive is written out at that point.
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  zip_source_open(buffer);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1
                                        ? std::filesystem::path(argv[1])
                                        : std::filesystem::temp_directory_path() / "redact-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto conn = db::open_library(dir / "library.sqlite3");
  check(conn, "open library");

  std::vector<std::string> lines;
  std::string text;
  std::string srt;
  const testing::LibraryBuilder library(*conn);
  library.batch([&] {
    library.job("bench", {{"name", "Bench"},
                          {"original_path", "source.txt"},
                          {"language", "en"},
                          {"diarization_enabled", int64_t{0}},
                          {"max_speakers", int64_t{1}},
                          {"status", "done"},
                          {"created_at", int64_t{1}},
                          {"updated_at", int64_t{1}},
                          {"metadata_json", "{}"},
                          {"source_kind", "document"}});
    for (int i = 0; i < kSegments; ++i) {
      lines.push_back(line(i));
      const std::size_t start = text.size();
      text += lines.back() + "\n";
      // Cue i starts at i seconds and lasts half a second, with the hour fixed at 00: cue 3725
      // starts at 00:02:05,000. These times are separate from the segments' own, which are two
      // seconds apart.
      srt += fmt::format("{}\n00:{:02}:{:02},000 --> 00:{:02}:{:02},500\n{}\n\n", i + 1,
                         i / 60 % 60, i % 60, i / 60 % 60, i % 60, lines.back());
      const int64_t segment = library.insert("segments", {{"job_id", "bench"},
                                                          {"position", int64_t{i}},
                                                          {"start_seconds", i * 2.0},
                                                          {"end_seconds", i * 2.0 + 1.5},
                                                          {"speaker_key", "SPEAKER_00"},
                                                          {"text", lines.back()},
                                                          {"words_json", ""}});
      library.insert("document_chunks", {{"segment_id", segment},
                                         {"byte_start", static_cast<int64_t>(start)},
                                         {"byte_end", static_cast<int64_t>(text.size())}});
    }
  });

  // Detection, as the pass runs it.
  auto start = Clock::now();
  auto segments = db::load_job_segments(*conn, "bench");
  check(segments, "load segments");
  const auto found = redact::detect_segment_spans(*segments);
  auto inserted = redact::insert_redactions(*conn, found, "bench");
  check(inserted, "insert");
  // Stamping the job belongs to the measured pass, so it comes before the clock is read.
  check(redact::mark_redaction_scanned(*conn, "bench"), "mark");
  const double detection_s = seconds_since(start);
  std::printf("detection: %d segments, %llu spans stored in %.3f s (target < 2 s: %s)\n", kSegments,
              static_cast<unsigned long long>(*inserted), detection_s,
              tolvanmere::bench::verdict(detection_s < 2.0));
  // Confirms the stored redactions before any export loads them, outside both the detection and
  // the export timings.
  library.update("redactions", {{"user_confirmed", int64_t{1}}});

  struct Export {
    const char* name;
    std::string source;
    bool docx;
    redact::TextFormat format;
    // Set where the chunk offsets do not fit the source, since they are measured in the plain text
    // alone.
    bool whole_file_windows;
  };
  const std::vector<Export> exports = {
      {"txt", text, false, redact::TextFormat::txt, false},
      {"srt", srt, false, redact::TextFormat::srt, true},
      {"docx", docx_of(lines), true, redact::TextFormat::txt, true},
  };
  for (const Export& e : exports) {
    // Restarted for each export. The sources were built beforehand, so only loading, redacting and
    // writing count.
    start = Clock::now();
    auto join = redact::load_export_join(*conn, "bench", "export_redacted_job", true);
    check(join, "load join");
    if (e.whole_file_windows) {
      // The offsets point into text, not into this source. The first sentence is at byte 0 there
      // but at byte 32 in the SRT, after the cue number and the time line. Without them, the spans
      // are built against the source's full size.
      for (auto& row : join->rows) row.chunk_byte_start = row.chunk_byte_end = std::nullopt;
    }
    const auto spans = redact::build_export_spans(join->rows, false, e.source.size());
    auto out = e.docx ? redact::redact_docx_file(e.source, spans, redact::MarkerStyle::black_box)
                      : redact::redact_text_file(e.source, e.format, spans,
                                                 redact::MarkerStyle::black_box);
    check(out, "redact");
    check(exports::write_file_atomically(dir / (std::string("copy.") + e.name), out->bytes),
          "write");
    std::printf(
        "redacted export %s: %zu spans, %llu applied, %zu warnings in %.3f s (target < 2 s: "
        "%s)\n",
        e.name, spans.size(), static_cast<unsigned long long>(out->applied_count),
        out->warnings.size(), seconds_since(start),
        tolvanmere::bench::verdict(seconds_since(start) < 2.0));
  }
  // One paragraph, 40,000 names, one span each, as the export assembles them.
  constexpr int kNames = 40'000;
  const std::string paragraph = one_paragraph_docx(kNames);
  std::vector<redact::ExportSpan> spans(kNames, {"Anna Berg", "person", 0, 0, 0});
  // All spans carry the same name, so the id, from 1 to 40,000, is what tells them apart.
  for (int i = 0; i < kNames; ++i) spans[static_cast<std::size_t>(i)].redaction_id = i + 1;
  start = Clock::now();
  auto copy = redact::redact_docx_file(paragraph, spans, redact::MarkerStyle::black_box);
  check(copy, "redact one paragraph");
  // Read once, so the printed time and the judged one agree. Unlike the exports above, this copy
  // is not written to disk, so the time covers redaction alone.
  const double took = seconds_since(start);
  // Speed alone is not enough for "met": all 40,000 spans must also have been applied, so a fast
  // copy that leaves names out counts as missed.
  std::printf(
      "redacted export docx, one paragraph of %d names (%zu KB packed): %llu applied in %.3f s "
      "(target < 1 s): %s\n",
      kNames, paragraph.size() / 1024, static_cast<unsigned long long>(copy->applied_count), took,
      took < 1.0 && copy->applied_count == static_cast<std::uint64_t>(kNames) ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return tolvanmere::bench::targets_status();
}
