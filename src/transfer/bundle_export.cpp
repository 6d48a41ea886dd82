/*
 * Exports projects to bundle files and reads a bundle's manifest back for inspection. An export
 * has two stages: plan_bundle_export picks the projects and their media, then run_bundle_export
 * writes them into one bundle or one bundle each, loading every project by its id just before
 * writing it. check_free_space weighs a plan against the room at the destination. One
 * TransferProgress is shared by all bundles of a run and carries the byte and item counts as well
 * as the cancel state. A cancelled run comes back as an outcome, not as an error.
 */
#include "transfer/bundle_export.hpp"

#include <sys/statvfs.h>

#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "db/meeting_store.hpp"
#include "db/transcript_writes.hpp"
#include "transfer/bundle_reader.hpp"
#include "transfer/bundle_writer.hpp"
#include "util/fd_io.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"
#include "util/safe_name.hpp"
#include "util/text.hpp"

namespace tolvanmere::transfer {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Names the last argument of js::field; fields listed without it are optional in the request.
constexpr bool kRequired = true;

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Changes A to Z only and leaves the bytes of multi-byte UTF-8 characters alone, whatever the
// locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The separate-files name of one project: its sanitised name, numbered past names taken by
// earlier projects of this export and files already in the folder.
std::string choose_file_name(const fs::path& folder, const std::string& name,
                             std::set<std::string>& taken) {
  const std::string stem = util::sanitize_file_name(name);
  const std::size_t limit = util::file_name_limit(folder);
  std::string candidate = util::fit_file_name(stem, ".tolvanmere", limit);
  for (int counter = 2;; ++counter) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a file in the way.
    const bool exists = fs::exists(fs::symlink_status(folder / candidate, ec));
    // Names are compared in lower case because "Demo" and "demo" would be the same file on a
    // case-insensitive file system.
    if (!taken.contains(ascii_lower(candidate)) && !exists) break;
    // Built from the stem again each time, so numbers do not pile up: "Demo.tolvanmere", "Demo
    // (2).tolvanmere", "Demo (3).tolvanmere".
    candidate = util::fit_file_name(stem, " (" + std::to_string(counter) + ").tolvanmere", limit);
  }
  taken.insert(ascii_lower(candidate));
  return candidate;
}

// The hook holds a reference, so `progress` must outlive it. It returns false once the export is
// cancelled.
ProgressHook media_hook(TransferProgress& progress) {
  return [&progress](std::uint64_t bytes) {
    progress.add_bytes(bytes);
    report_transfer_progress(progress);
    return !progress.cancelled();
  };
}

Result<ExportedBundle> write_one_bundle(const fs::path& path,
                                        const std::vector<ExportPlanEntry>& entries,
                                        const BundleExportInput& input,
                                        TransferProgress& progress) {
  auto writer = TRY(BundleWriter::open(path));
  for (const ExportPlanEntry& entry : entries) {
    // Checked before each load, so a cancel also stops a run of projects that have no media.
    if (progress.cancelled()) return fail(ErrorCode::cancelled, kCancelled);
    // Loaded one at a time and released at the end of the pass, so memory holds one project and
    // not the whole export.
    auto project = TRY(load_project_locked(*input.db, entry.job_id));
    TRY(writer->write_project(project, entry.media_path, media_hook(progress)));
    // Projects without media count as done once written; those with media wait until the bundle is
    // finished. With three entries, two of them with media, done_items rises by 1 in this loop and
    // by 2 after finish().
    if (!entry.media_path) {
      ++progress.done_items;
      report_transfer_progress(progress);
    }
  }
  auto bytes = TRY(writer->finish(input.app_version, input.exported_at_epoch_ms));
  for (const ExportPlanEntry& entry : entries) {
    if (entry.media_path) ++progress.done_items;
  }
  report_transfer_progress(progress);
  return ExportedBundle{util::path_as_text(path.native()), bytes, entries.size()};
}

}  // namespace

// ---- Requests ----

js::Decoded<PreviewVnkExportRequest> read_preview_request(const js::Value& value) {
  using R = PreviewVnkExportRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_ids", &R::job_ids, js::read_string_list, kRequired),
      js::field("include_media", &R::include_media, js::read_bool),
  };
  return js::read_record<R>(value, {"struct PreviewVnkExportRequest"}, fields, R{});
}

js::Decoded<ExportVnkRequest> read_export_request(const js::Value& value) {
  using R = ExportVnkRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_ids", &R::job_ids, js::read_string_list, kRequired),
      js::field("destination", &R::destination, js::read_path, kRequired),
      js::field("include_media", &R::include_media, js::read_bool),
      js::field("separate_files", &R::separate_files, js::read_bool),
  };
  return js::read_record<R>(value, {"struct ExportVnkRequest"}, fields, R{});
}

js::Decoded<InspectVnkRequest> read_inspect_request(const js::Value& value) {
  using R = InspectVnkRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("path", &R::path, js::read_path, kRequired),
  };
  return js::read_record<R>(value, {"struct InspectVnkRequest"}, fields, R{});
}

// ---- Preview ----

std::optional<fs::path> resolve_job_media_path(const db::JobRow& job) {
  // The local copy wins over the original. A recorded path whose file has gone, or that names a
  // directory, falls through to the next choice, and an empty result means the job has no usable
  // media.
  if (job.local_copy_path && !job.local_copy_path->empty() &&
      is_regular_file(*job.local_copy_path)) {
    return fs::path(*job.local_copy_path);
  }
  if (!job.original_path.empty() && is_regular_file(job.original_path)) {
    return fs::path(job.original_path);
  }
  return std::nullopt;
}

Result<ExportPreview> compute_export_preview(db::Connection& conn,
                                             const std::vector<std::string>& job_ids,
                                             bool include_media) {
  ExportPreview preview;
  preview.project_count = job_ids.size();
  std::optional<std::string> single_name;
  for (const std::string& id : job_ids) {
    auto job = TRY(db::get_job_row(conn, id));
    // One unknown id fails the whole preview, whereas missing media is only listed.
    if (!job) return fail(ErrorCode::not_found, "job not found: " + id);
    single_name = job->name;
    if (!include_media) continue;
    auto media = resolve_job_media_path(*job);
    std::error_code ec;
    const auto size = media ? fs::file_size(*media, ec) : 0;
    // The size counts only when a path was found and `ec` is clear. A file that disappears between
    // the two calls is therefore reported as missing too.
    if (!media || ec) {
      preview.missing_media.push_back(job->name);
      continue;
    }
    ++preview.media_count;
    preview.media_bytes += size;
  }
  // Three ids suggest "Tolvanmere projects (3)". A single project lends its own name, unless that
  // is blank, which leaves "Tolvanmere projects (1)".
  std::string stem = "Tolvanmere projects (" + std::to_string(job_ids.size()) + ")";
  if (job_ids.size() == 1 && single_name && !util::trim_unicode_space(*single_name).empty()) {
    stem = util::sanitize_file_name(*single_name);
  }
  preview.suggested_file_name = util::fit_file_name(stem, ".tolvanmere", util::kUsualFileNameLimit);
  return preview;
}

// ---- Export ----

Result<ExportPlan> plan_bundle_export(db::Connection& conn, const std::vector<std::string>& job_ids,
                                      bool include_media) {
  ExportPlan plan;
  for (const std::string& id : job_ids) {
    auto job = TRY(db::get_job_row(conn, id));
    if (!job) return fail(ErrorCode::not_found, "job not found: " + id);
    auto count = db::count_job_segments(conn, id);
    if (!count) return fail(count.error().within("count segments for " + id));
    // A project without segments is left out and reported by name. Media that cannot be found does
    // not skip a project: its entry just has no media path.
    if (*count == 0) {
      plan.skipped.push_back(job->name);
      continue;
    }
    plan.entries.push_back(
        {id, job->name, include_media ? resolve_job_media_path(*job) : std::nullopt});
  }
  return plan;
}

std::string format_byte_size(std::uint64_t bytes) {
  // Units are decimal: 999 gives "999 B", 1500 gives "1.5 KB" and 12345678 gives "12 MB", as the
  // decimal place is shown only below 10.
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger values stay in TB: 5000 TB is written as such.
  while (value >= 1000.0 && unit < 3) {
    value /= 1000.0;
    ++unit;
  }
  // fmt rounds to nearest with ties to even on the binary value.
  return value < 10.0 ? fmt::format("{:.1f} {}", value, kUnits[unit])
                      : fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::optional<std::uint64_t> available_space_at(const fs::path& path) {
  fs::path probe = path;
  std::error_code ec;
  // The destination may not have been created yet, so this climbs to the nearest ancestor that
  // exists. A relative path that runs out of parents gives no answer.
  while (!fs::exists(fs::symlink_status(probe, ec))) {
    if (!probe.has_parent_path() || probe.parent_path() == probe) return std::nullopt;
    probe = probe.parent_path();
  }
  const fs::path resolved = fs::canonical(probe, ec);
  if (ec) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(resolved.c_str(), &info) != 0) return std::nullopt;
  // Both factors are widened before multiplying, so the product is computed in 64 bits. f_bavail
  // counts the blocks open to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::uint64_t plan_media_total(const ExportPlan& plan) {
  std::uint64_t total = 0;
  for (const ExportPlanEntry& entry : plan.entries) {
    if (!entry.media_path) continue;
    std::error_code ec;
    const auto size = fs::file_size(*entry.media_path, ec);
    // On failure file_size returns the largest value of its type, which must not enter the sum;
    // such a file counts as nothing.
    if (!ec) total += size;
  }
  return total;
}

Status check_free_space(const ExportPlan& plan, const std::string& destination) {
  const std::uint64_t media = plan_media_total(plan);
  // Media plus 5 percent plus 8 MiB for everything else: 1000000000 bytes of media need
  // 1058388608, shown as "1.1 GB", and a plan without media still needs 8388608.
  const std::uint64_t needed = media + media / 20 + 8ull * 1024 * 1024;
  const auto available = available_space_at(destination);
  // Free space that cannot be determined does not block the export.
  if (!available || *available >= needed) return {};
  return fail("not enough room at the destination \u2014 the bundle needs about " +
              format_byte_size(needed) + " but only " + format_byte_size(*available) +
              " is free. Free some space, choose another drive, or turn off \"Include source "
              "files\".");
}

fs::path one_bundle_path(const std::string& destination) {
  // Trailing slashes are dropped to find a name: "/out/talk/" becomes "/out/talk.tolvanmere". The
  // root has no relative part, which ends the loop there.
  fs::path path(destination);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return path / ".tolvanmere";
  const auto dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension. A known extension in any letter
  // case keeps the destination as given; any other is kept and added to, so "talk.v2" becomes
  // "talk.v2.tolvanmere".
  if (dot != std::string::npos && dot != 0) {
    const std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext == "tolvanmere" || ext == "vornik") return fs::path(destination);
  }
  return path.parent_path() / (name + ".tolvanmere");
}

Result<BundleExportOutcome> run_bundle_export(BundleExportInput input) {
  TransferProgress progress{
      input.events, "vnk-export", input.cancel, input.media_total, 0, input.entries.size(), 0, -1};
  // Reported before any work, so listeners learn the totals at the start.
  report_transfer_progress(progress);
  BundleExportOutcome outcome;
  if (!input.separate_files) {
    auto bundle =
        write_one_bundle(one_bundle_path(input.destination), input.entries, input, progress);
    if (!bundle) {
      if (bundle.error().is(ErrorCode::cancelled)) return BundleExportOutcome{{}, true};
      return fail(bundle.error());
    }
    outcome.bundles.push_back(std::move(*bundle));
  } else {
    const fs::path folder(input.destination);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(util::write_failure("mkdir " + input.destination, ec.value()));
    // Lives for the whole run, so later projects avoid the names chosen for earlier ones.
    std::set<std::string> taken;
    for (const ExportPlanEntry& entry : input.entries) {
      if (progress.cancelled()) {
        // Bundles already finished stay in the outcome, so the caller can tell what was written
        // before the cancel.
        outcome.cancelled = true;
        return outcome;
      }
      const fs::path path = folder / choose_file_name(folder, entry.name, taken);
      auto bundle = write_one_bundle(path, {entry}, input, progress);
      if (!bundle) {
        if (bundle.error().is(ErrorCode::cancelled)) {
          outcome.cancelled = true;
          return outcome;
        }
        return fail(bundle.error());
      }
      outcome.bundles.push_back(std::move(*bundle));
    }
  }
  // The closing report states full totals whatever was counted, since input.media_total was fixed
  // before writing and a media file may have changed size since.
  progress.done_bytes = progress.total_bytes;
  progress.done_items = progress.total_items;
  progress.last_percent = -1;
  report_transfer_progress(progress);
  return outcome;
}

// ---- Inspection ----

// Written by hand: each project's keys come from its manifest entry and its conflicts.
Json to_json(const BundleInspection& b) {
  Json j = Json::object();
  j["path"] = util::path_as_text(b.path);
  j["file_name"] = b.file_name;
  j["format_version"] = b.format_version;
  j["app_version"] = b.app_version;
  j["exported_at_epoch_ms"] = b.exported_at_epoch_ms;
  j["bytes"] = b.bytes;
  Json projects = Json::array();
  for (const InspectedProject& p : b.projects) {
    const ManifestEntry& e = p.entry;
    Json item = Json::object();
    item["job_id"] = e.job_id;
    item["name"] = e.name;
    item["source_kind"] = e.source_kind;
    // JSON has no form for NaN or infinity, so such a duration is written as null, like an absent
    // one.
    item["duration_seconds"] = e.duration_seconds && std::isfinite(*e.duration_seconds)
                                   ? Json(*e.duration_seconds)
                                   : Json(nullptr);
    item["segment_count"] = e.segment_count;
    item["speaker_count"] = e.speaker_count;
    item["folder_path"] = e.folder_path;
    item["has_media"] = e.media.has_value();
    item["media_bytes"] = e.media ? e.media->bytes : 0;
    item["conflicts"] = p.conflicts;
    item["existing_name"] = p.existing_name ? Json(*p.existing_name) : Json(nullptr);
    projects.push_back(std::move(item));
  }
  j["projects"] = std::move(projects);
  return j;
}

Result<BundleInspection> inspect_bundle_task(db::DbState& db, const std::string& path) {
  BundleInspection inspection;
  inspection.path = path;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // An unreadable size becomes 0 here; whether the bundle can be opened is decided by the manifest
  // read that follows.
  inspection.bytes = ec ? 0 : size;
  auto opened = TRY(read_bundle_manifest(path));
  const Manifest& manifest = opened.manifest;
  inspection.format_version = manifest.format_version;
  inspection.app_version = manifest.app_version;
  inspection.exported_at_epoch_ms = manifest.exported_at_epoch_ms;
  // The manifest is read before the lock is taken, so file work does not hold up the database, and
  // all names are looked up under one lock.
  TRY(db.with_lock([&](db::Connection& conn) -> Status {
    for (const ManifestEntry& entry : manifest.projects) {
      auto name = db::job_name(conn, entry.job_id);
      if (!name) return fail(name.error().within("read job name " + entry.job_id));
      // Braced initialisers run left to right, so has_value() is read before the name is moved
      // out. A project conflicts when a job with its id already has a name here.
      InspectedProject project{entry, name->has_value(), std::move(*name)};
      inspection.projects.push_back(std::move(project));
    }
    return {};
  }));
  if (auto name = util::path_file_name(path)) {
    inspection.file_name = util::readable_name(*name);
  }
  return inspection;
}

}  // namespace tolvanmere::transfer
