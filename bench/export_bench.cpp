// Prints how long exporting a 20,000-segment job takes in each format, from the loaded rows to
// the written file (preparation, rendering, the atomic write), the median of three runs.
// Targets: text formats and JSON under 0.5 s, Word under 2 s, PDF under 10 s.
// Then a 70 MB transcript (ten paragraphs of 7 MB, the largest a project holds) as plain text
// and as PDF, one run each; target: the PDF under 60 s.
//
//   build/bin/export_bench [folder for the files] [one format, e.g. json, or "long" for the
//   70 MB transcript alone]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "export/atomic_write.hpp"
#include "export/render.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSegments = 20'000;
// Keep this odd: index kRuns / 2 of the sorted times, here 1 of 0 to 2, is then the true median.
constexpr int kRuns = 3;

// Builds the job in memory with fixed contents, so that each run and each format gets the same
// input. Highlights and redactions refer to a segment by its id, which is its position plus one.
exports::ExportSource source() {
  exports::ExportSource s;
  s.job_id = "bench";
  s.job_name = "A long meeting";
  for (int k = 0; k < 4; ++k) {
    s.speakers.push_back(
        {"bench", "SPEAKER_0" + std::to_string(k), "Speaker " + std::to_string(k), std::nullopt});
  }
  const std::vector<std::string> words = {"A",       "sentence", "of",   "ordinary", "length",
                                          "that",    "somebody", "said", "in",       "a",
                                          "meeting", "about",    "the",  "plan."};
  for (int i = 0; i < kSegments; ++i) {
    db::SegmentRow row;
    row.id = i + 1;
    row.job_id = "bench";
    row.position = i;
    // Segments start 3 s apart. One of 2.8 s leaves a gap of 0.2 s, while one of 9 s overlaps the
    // next two: segment 10 runs from 30 s to 39 s, and segments 11 and 12 start at 33 s and 36 s.
    row.start_seconds = i * 3.0;
    row.end_seconds = i * 3.0 + (i % 10 == 0 ? 9.0 : 2.8);  // every tenth is split into cues
    row.speaker_key = "SPEAKER_0" + std::to_string(i % 4);
    std::string json = "[";
    for (std::size_t w = 0; w < words.size(); ++w) {
      row.text += (w ? " " : "") + words[w];
      // Fourteen words of 0.2 s fill 2.8 s, the usual segment length. In the 9 s segments the
      // words also end after 2.8 s.
      const double start = row.start_seconds + static_cast<double>(w) * 0.2;
      // The JSON is put together without escaping, which holds only while no word contains a quote
      // or a backslash.
      json += (w ? "," : "") + std::string("{\"word\":\"") + words[w] +
              "\",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(start + 0.2) +
              ",\"confidence\":0.9}";
    }
    row.words_json = json + "]";
    s.segments.push_back(std::move(row));
    // The row has been moved away by now, so the id is worked out from i again. 20,000 segments
    // give 400 highlights and 286 redactions, and every 350th segment carries both.
    if (i % 50 == 0) s.highlights.push_back({0, "bench", i + 1, 2, 10, "#fef08a", std::nullopt, 0});
    if (i % 70 == 0)
      s.redactions.push_back({0, "bench", i + 1, 0, 1, static_cast<int64_t>(i * 3000),
                              static_cast<int64_t>(i * 3000 + 200), "PERSON", true});
  }
  return s;
}

constexpr int kLongParagraphs = 10;
constexpr std::size_t kLongParagraphBytes = 7'000'000;

// Makes few but huge paragraphs, the opposite shape to source(), with one speaker and no word
// timings. The text grows by whole sentences of 84 bytes until it reaches the limit, so each
// paragraph ends slightly above it, at 7,000,056 bytes.
exports::ExportSource long_source() {
  exports::ExportSource s;
  s.job_id = "bench-long";
  s.job_name = "A very long document";
  s.speakers.push_back({"bench-long", "SPEAKER_00", "Author", std::nullopt});
  const std::string sentence =
      "Every paragraph of this report runs on for pages, and nothing breaks it into parts. ";
  for (int i = 0; i < kLongParagraphs; ++i) {
    db::SegmentRow row;
    row.id = i + 1;
    row.job_id = "bench-long";
    row.position = i;
    row.speaker_key = "SPEAKER_00";
    row.words_json = "[]";
    while (row.text.size() < kLongParagraphBytes) row.text += sentence;
    s.segments.push_back(std::move(row));
  }
  return s;
}

// One run of each, since the text alone is 70 MB.
void long_transcript(const std::filesystem::path& folder) {
  const exports::ExportSource base = long_source();
  std::printf("export of a %zu MB transcript (%d paragraphs, one run)\n",
              kLongParagraphs * kLongParagraphBytes / 1'000'000, kLongParagraphs);
  for (const auto& [format, target] :
       {std::pair{exports::ExportFormat::Txt, 60.0}, std::pair{exports::ExportFormat::Pdf, 60.0}}) {
    const std::filesystem::path dest =
        folder / ("export_bench_long." + std::string(exports::format_extension(format)));
    // Copied before the clock starts, because render_export takes the source by move and base is
    // needed for the next format.
    exports::ExportSource copy = base;
    const auto start = Clock::now();
    // Goes through the single call that prepares, renders and writes, so only a total is known
    // here, without the separate parts that main prints.
    check(exports::render_export(format, dest, std::move(copy), exports::ExportOptions{}, nullptr),
          "render long");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool met = seconds < target;
    std::printf("  %-12s %7.1f s  (target < %.0f s: %s, %ju bytes)\n",
                std::string(exports::format_name(format)).c_str(), seconds, target,
                tolvanmere::bench::verdict(met),
                static_cast<std::uintmax_t>(std::filesystem::file_size(dest)));
    std::filesystem::remove(dest);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  // The format is the second argument, so a folder has to be given before it. Empty means that all
  // formats run, followed by the long transcript.
  const std::string only = argc > 2 ? argv[2] : "";
  // Handled before source() is called, so the 20,000 segments aren't built for nothing.
  if (only == "long") {
    long_transcript(folder);
    return tolvanmere::bench::targets_status();
  }
  const exports::ExportSource base = source();
  const std::pair<exports::ExportFormat, double> formats[] = {
      {exports::ExportFormat::Txt, 0.5},      {exports::ExportFormat::Srt, 0.5},
      {exports::ExportFormat::Vtt, 0.5},      {exports::ExportFormat::Csv, 0.5},
      {exports::ExportFormat::NvivoCsv, 0.5}, {exports::ExportFormat::Json, 0.5},
      {exports::ExportFormat::Docx, 2.0},     {exports::ExportFormat::MaxqdaDocx, 2.0},
      {exports::ExportFormat::Pdf, 10.0}};
  std::printf("export of %d segments (median of %d runs)\n", kSegments, kRuns);
  std::string missed;
  for (const auto& [format, target] : formats) {
    // Compared with format_name, not with the file extension.
    if (!only.empty() && exports::format_name(format) != only) continue;
    const std::filesystem::path dest =
        folder / ("export_bench." + std::string(exports::format_extension(format)));
    std::vector<double> seconds, writing, preparing, rendering;
    for (int run = 0; run < kRuns; ++run) {
      exports::ExportSource copy = base;  // the command moves the loaded rows in; no copy is timed
      const auto start = Clock::now();
      const exports::PreparedExport prepared =
          exports::prepare_export(std::move(copy), exports::ExportOptions{}, nullptr);
      preparing.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      auto bytes = exports::render_bytes(format, prepared);
      check(bytes, "render");
      const auto rendered = Clock::now();
      // Rendering is what remains up to this point once preparation is taken off: rendered after
      // 0.35 s with 0.10 s of preparing gives 0.25 s.
      rendering.push_back(std::chrono::duration<double>(rendered - start).count() -
                          preparing.back());
      check(exports::write_file_atomically(dest, *bytes), "write");
      // The total runs from the start of preparation to the end of the write; only this figure is
      // held against the target.
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      writing.push_back(std::chrono::duration<double>(Clock::now() - rendered).count());
    }
    // Each list is sorted by itself, so the printed medians can come from different runs and need
    // not add up to the median total.
    std::sort(seconds.begin(), seconds.end());
    std::sort(writing.begin(), writing.end());
    std::sort(preparing.begin(), preparing.end());
    std::sort(rendering.begin(), rendering.end());
    const double median = seconds[kRuns / 2];
    const bool met = median < target;
    if (!met) missed += (missed.empty() ? "" : ", ") + std::string(exports::format_name(format));
    std::printf(
        "  %-12s %7.3f s  (of which preparing %.3f s, rendering %.3f s, the synced write %.3f s; "
        "target < %.1f s: %s, %ju bytes)\n",
        std::string(exports::format_name(format)).c_str(), median, preparing[kRuns / 2],
        rendering[kRuns / 2], writing[kRuns / 2], target, tolvanmere::bench::verdict(met),
        static_cast<std::uintmax_t>(std::filesystem::file_size(dest)));
    // The size printed above is read from the file of the last run, so the removal has to come
    // after it.
    std::filesystem::remove(dest);
  }
  // Sums up the formats in the table only. The long transcript runs afterwards and prints its
  // verdicts on its own lines.
  if (missed.empty()) {
    std::printf("all targets met\n");
  } else {
    std::printf("targets missed: %s\n", missed.c_str());
  }
  if (only.empty()) long_transcript(folder);
  return tolvanmere::bench::targets_status();
}
