/*
 * Brings the chosen projects of a bundle into the library one after another, each ending in its
 * own result record. For each project the id conflict is settled, the document is checked and
 * parsed, the media is copied under a partial name and renamed, and the rows are written in one
 * transaction. The library lock is held for the conflict look-up and again for the row writing,
 * not during the media copy between them. One TransferProgress passes through the calls, carrying
 * the counts and the cancel request. Files reach the disk before their rows exist, so the start-up
 * sweep compares folders with the library.
 */
#include "transfer/bundle_import.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/job_delete.hpp"
#include "db/project_store.hpp"
#include "db/transaction.hpp"
#include "db/vocabulary.hpp"
#include "db/vocabulary_store.hpp"
#include "events/transcription_event.hpp"
#include "transfer/bundle_reader.hpp"
#include "transfer/bundle_writer.hpp"
#include "transfer/project_store.hpp"
#include "util/fd_io.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/safe_name.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace tolvanmere::transfer {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const std::string kTarget = std::string(log::kAppTarget) + "::transfer::import";
constexpr bool kRequired = true;
// The order must match ConflictPolicy, because read_policy casts the index of the matched name
// straight to the enum: "replace" at index 1 becomes the second enumerator.
constexpr std::string_view kPolicyNames[] = {"copy", "replace", "skip"};

js::Decoded<ConflictPolicy> read_policy(const js::Value& value) {
  auto index = TRY(js::read_enum(value, kPolicyNames));
  return static_cast<ConflictPolicy>(index);
}

// Without a list, run_bundle_import takes every project of the manifest; an empty list matches
// none of them.
const auto read_opt_ids = js::or_null(js::read_string_list);

// The file name of the bundle, or the whole path without one.
std::string bundle_label(const std::string& path) {
  // A file name on disk need not be UTF-8, but the label is written into the project's JSON
  // metadata, so its bytes are made valid here.
  auto name = util::path_file_name(path);
  return util::to_valid_utf8(name ? std::string(*name) : path);
}

// Both paths lie in the project's own folder, so the later rename stays within one directory.
// restore_bundle_media fills in `made_folder` once the copy has succeeded.
struct RestoredMedia {
  fs::path partial;
  fs::path destination;
  bool made_folder = false;  // the project's media folder did not exist before
};

// Removes the project's media folder when this import made it and nothing is left in it: a
// refused project leaves nothing behind.
void remove_made_folder(const fs::path& folder, bool made) {
  if (!made) return;
  std::error_code ec;
  // fs::remove deletes a directory only when it is empty, so a folder that still holds another
  // file stays. The error is dropped because this is clean-up after another failure.
  fs::remove(folder, ec);
}

// The partial file goes first, since its folder can be removed only once it is empty.
void discard_restored_media(const std::optional<RestoredMedia>& media) {
  if (!media) return;
  std::error_code ec;
  fs::remove(media->partial, ec);
  remove_made_folder(media->partial.parent_path(), media->made_folder);
}

Result<RestoredMedia> copy_bundle_media(const BundleImportInput& input,
                                        const OpenedArchive& archive, const ManifestEntry& entry,
                                        const MediaEntry& media, const std::string& new_id,
                                        TransferProgress& progress, const fs::path& folder);

// Copies the project's media entry out of the archive under a partial name, checking it against
// its manifest record while it streams: no more bytes than declared, room on the disk first,
// and the digest (compared without regard to case) at the end.
Result<RestoredMedia> restore_bundle_media(const BundleImportInput& input,
                                           const OpenedArchive& archive, const ManifestEntry& entry,
                                           const MediaEntry& media, const std::string& new_id,
                                           TransferProgress& progress) {
  const fs::path folder = input.imported_dir / new_id;
  std::error_code ec;
  // This has to be asked before create_directories, after which a new folder and an old one look
  // the same.
  const bool made = !fs::exists(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) return fail(util::write_failure("mkdir " + folder.string(), ec.value()));
  auto copied = copy_bundle_media(input, archive, entry, media, new_id, progress, folder);
  if (!copied) {
    // The copy's own error is what the caller gets; the folder is taken away only if this call
    // made it.
    remove_made_folder(folder, made);
    return copied;
  }
  copied->made_folder = made;
  return copied;
}

Result<RestoredMedia> copy_bundle_media(const BundleImportInput& input,
                                        const OpenedArchive& archive, const ManifestEntry& entry,
                                        const MediaEntry& media, const std::string& new_id,
                                        TransferProgress& progress, const fs::path& folder) {
  // The same sanitized name is used inside the archive and on disk. The archive path carries the
  // bundle's job id, while the folder carries `new_id`, and the two differ when a conflicting
  // project comes in as a copy.
  const std::string file_name = util::sanitize_file_name(media.file_name);
  const std::string entry_name = "projects/" + entry.job_id + "/media/" + file_name;
  const fs::path destination = folder / file_name;
  const fs::path partial = partial_path_for(destination);
  std::error_code ec;
  // An entry whose size the archive does not state is reported in the same way as one that is
  // absent, as the checks below need a number.
  const auto declared = archive.declared_size(entry_name);
  if (!declared) {
    return fail(ErrorCode::not_found, "bundle is missing " + entry_name + ": No such file");
  }
  // Two sizes are compared here: the one in the zip directory and the one in the manifest. Only a
  // larger entry is refused at this point, before a file is created.
  if (*declared > media.bytes) {
    return fail(fmt::format(
        "media for \"{}\" is larger than its manifest says ({} bytes, expected {}); the bundle "
        "is damaged or was altered",
        entry.name, *declared, media.bytes));
  }
  struct statvfs space {};
  // The folder must exist by now for statvfs to answer. Free blocks times the block size gives
  // bytes: 1000 blocks of 4096 are 4,096,000 bytes. If the call fails, the check is skipped and a
  // full disk shows up as a write error instead.
  if (::statvfs(folder.c_str(), &space) == 0) {
    const auto available =
        static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
    if (available < *declared) {
      return fail(ErrorCode::disk_full,
                  fmt::format("not enough room to restore the media of \"{}\": it needs {} bytes "
                              "but only {} are free",
                              entry.name, *declared, available));
    }
  }
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) return fail(util::write_failure("create " + partial.string(), errno));
  util::Sha256 sha;
  std::uint64_t copied = 0;
  // The sink can stop the stream only by returning an error. These flags tell the code after it
  // which of its two own reasons applied, so that the partial file is removed and the right
  // message given.
  bool cancelled = false;
  bool oversized = false;
  Status streamed = stream_entry(
      archive, entry_name, kMediaChunkBytes, [&](const char* data, std::size_t size) -> Status {
        // Counting comes before writing, so the chunk that crosses the limit never reaches the
        // disk. With 10 bytes declared and chunks of 4, the totals run 4, 8, 12: the third chunk
        // is refused and 8 bytes were written.
        copied += size;
        if (copied > media.bytes) {
          oversized = true;
          return fail("oversized");
        }
        sha.update(data, size);
        out.write(data, static_cast<std::streamsize>(size));
        if (!out) return fail(util::write_failure("write " + partial.string(), errno));
        progress.add_bytes(size);
        report_transfer_progress(progress);
        // Asked once per chunk, so a cancel takes effect after the chunk in hand has been written.
        if (progress.cancelled()) {
          cancelled = true;
          return fail(ErrorCode::cancelled, kCancelled);
        }
        return {};
      });
  if (cancelled || oversized) {
    out.close();
    fs::remove(partial, ec);
    // The cancelled code must survive up to run_bundle_import, which ends the whole run on it;
    // with another code the project would be listed as failed and the next one started.
    if (cancelled) return fail(ErrorCode::cancelled, kCancelled);
    return fail(fmt::format(
        "media for \"{}\" holds more bytes than its manifest declares ({}); the bundle is "
        "damaged or was altered",
        entry.name, media.bytes));
  }
  TRY(std::move(streamed));
  // The stream buffers its output, so the last bytes may fail only now. Flushing before the test
  // brings that failure out; close alone would leave it unchecked.
  out.flush();
  if (!out) return fail(util::write_failure("flush " + partial.string(), errno));
  out.close();
  const std::string digest = sha.hex();
  // A manifest without a digest does not stop the import. The user gets a notice tied to the new
  // job id, provided an emitter was passed in.
  if (media.sha256.empty()) {
    if (input.events) {
      events::emit_notice(*input.events,
                          "media for job " + new_id + " " + log::file_kind(destination.string()) +
                              " was restored unchecked: the bundle carries no checksum for it",
                          new_id);
    }
  } else if (media.sha256 != digest) {
    fs::remove(partial, ec);
    return fail("media for \"" + entry.name + "\" is corrupt \u2014 checksum mismatch (expected " +
                media.sha256 + ", got " + digest + "). Re-copy the bundle and try again.");
  }
  return RestoredMedia{partial, destination};
}

// Moves the checked media to its final name. This happens before the project's rows are
// committed, so that no job is ever visible with its media still missing; a run killed between
// the two leaves a folder without a job, which the next start removes.
Status place_restored_media(const RestoredMedia& media) {
  // On POSIX the rename replaces a file already at the destination in one step, which is why
  // import_bundle_project looks for such a file beforehand.
  std::error_code ec;
  fs::rename(media.partial, media.destination, ec);
  if (ec) {
    return fail(util::write_failure("move media into " + media.destination.string(), ec.value()));
  }
  return {};
}

// The result is always a JSON object. Text that does not parse, or that parses to something else
// such as an array, counts as {} and the import goes on, so the output then holds `imported_from`
// alone.
std::string merged_metadata(const BundleJob& job, const std::string& label, std::int64_t now) {
  nlohmann::json metadata = nlohmann::json::object();
  try {
    // Writing the metadata back out walks it recursively: a bundle's metadata nested deeper
    // than any the application writes is dropped, not followed.
    constexpr int kMaxMetadataDepth = 64;
    // Throwing ends the parse at once and lands in the catch below. Returning false would merely
    // drop the one value and keep reading.
    auto bounded = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > kMaxMetadataDepth) throw std::length_error("metadata nested too deeply");
      return true;
    };
    auto parsed = nlohmann::json::parse(job.metadata_json, bounded);
    if (parsed.is_object()) metadata = std::move(parsed);
  } catch (const std::exception&) {
  }
  // Assigning to the key replaces an `imported_from` left by an earlier import, so only the latest
  // origin is kept.
  metadata["imported_from"] = {
      {"bundle", label}, {"original_path", job.original_path}, {"imported_at_epoch_ms", now}};
  // With the replace handler, invalid UTF-8 in the bundle's strings becomes the replacement
  // character; the default handler would throw here, outside the try block.
  return metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The record has no library id, since nothing was stored, and takes its name from the manifest
// because the project document may not have been readable.
BundleImportResult failed_record(const ManifestEntry& entry, const Error& error) {
  BundleImportResult record{entry.job_id,        std::nullopt, entry.name,
                            ImportStatus::error, false,        error.text()};
  record.code = std::string(code_name(error.code));
  return record;
}

// One project of the bundle. "cancelled" when the cancel came during its media copy.
Result<BundleImportResult> import_bundle_project(const BundleImportInput& input,
                                                 const OpenedBundle& bundle,
                                                 const ManifestEntry& entry,
                                                 const std::string& label,
                                                 TransferProgress& progress) {
  const ImportVnkRequest& request = input.request;
  // The lock is released as soon as the answer is known, so that other users of the library are
  // not held up by the media copy.
  auto exists = TRY(
      input.db->with_lock([&](db::Connection& conn) { return job_exists(conn, entry.job_id); }));
  // The bundle's id is kept unless it is taken and the policy is `copy`. The policy matters only
  // on a conflict: under `replace`, a project new to the library is reported as imported, not
  // replaced.
  std::string new_id = entry.job_id;
  bool replace = false;
  if (exists) {
    switch (request.conflict_policy) {
      case ConflictPolicy::skip:
        // Returned before the project document is read. The explanation travels in the `error`
        // field although the status is skipped.
        return BundleImportResult{entry.job_id, std::nullopt,
                                  entry.name,   ImportStatus::skipped,
                                  false,        "a project with this ID is already in the library"};
      case ConflictPolicy::copy:
        new_id = util::new_uuid_v4();
        break;
      case ConflictPolicy::replace:
        replace = true;
        break;
    }
  }
  // The id becomes part of archive entry names and, unless a new one was drawn, of a folder name
  // on disk. It is therefore checked before either is built, also for a copy.
  if (!is_bundle_job_id(entry.job_id)) {
    return fail("bundle contains an unsafe job id: " + entry.job_id);
  }
  const std::string document_name = "projects/" + entry.job_id + "/project.json";
  // The order is size cap, then shape check, then parse: the parser builds the whole document in
  // memory, so its limits have to be settled first.
  auto bytes = TRY(bundle.archive.read_entry(document_name, kMaxProjectDocumentBytes));
  TRY(bound_json_document(bytes, document_name));
  auto project = parse_project_document(bytes);
  if (!project) return fail(project.error().within("parse " + document_name));
  // clear() alone keeps the allocation. shrink_to_fit asks for it back, so that the document's
  // text need not stay in memory through the media copy.
  bytes.clear();
  bytes.shrink_to_fit();

  std::optional<RestoredMedia> media;
  // A failed copy or checksum ends the project here, before any row is written. A failed rename
  // further down is treated more mildly and costs the project only its media.
  if (request.include_media && entry.media) {
    auto restored =
        TRY(restore_bundle_media(input, bundle.archive, entry, *entry.media, new_id, progress));
    media = std::move(restored);
  }
  std::optional<Error> media_error;
  bool media_was_there = false;
  if (media) {
    std::error_code ec;
    // Asked before the rename, because afterwards the destination exists either way. The clean-up
    // after a failed store depends on this answer.
    media_was_there = fs::exists(media->destination, ec);
    if (Status placed = place_restored_media(*media); !placed) {
      // The project comes in without its media, as with a bundle that carries none.
      discard_restored_media(media);
      media_error = placed.error();
      log::warn(kTarget, "restored media could not be moved into place",
                {{"job_id", new_id}, {"error", placed.error().text()}});
      // From here on the project counts as one without media: its rows get no media path and the
      // later clean-up steps are passed over. `media_error` keeps the reason for the record.
      media.reset();
    }
  }
  const std::optional<std::string> media_path =
      media ? std::optional<std::string>(util::to_valid_utf8(media->destination.string()))
            : std::nullopt;

  // Declared outside the lambda because it is filled during the transaction and needed for the
  // record afterwards.
  std::vector<db::RenumberedCode> renumbered;
  // Holds the transaction as a local, so that by the time this lambda has returned the transaction
  // is over, whether committed or not. The wipe in the caller relies on that.
  auto store = [&](db::Connection& conn) -> Status {
    auto folder = TRY(resolve_import_folder(conn, request.keep_folder_structure,
                                            request.target_folder_id, project->folder_path));
    auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
    if (!tx) return fail(tx.error().within("begin import tx"));
    // The old job is deleted first because the new rows use the same id. Both happen in one
    // transaction, so a failed insert does not cost the library its old project.
    if (replace) {
      TRY(db::jobs::delete_job(conn, new_id));
    }
    const std::int64_t now = util::now_unix_ms();
    const std::string metadata = merged_metadata(project->job, label, now);
    TRY(db::insert_project_job(conn, new_id, project->job, media_path, folder, metadata, now));
    renumbered = TRY(db::insert_project_children(conn, new_id, *project, now));
    if (auto done = tx->commit(); !done) return fail(done.error().within("commit import tx"));
    return {};
  };
  // The lock spans both the store and the wipe, so nothing else uses the connection between them.
  auto stored = input.db->with_lock([&](db::Connection& conn) -> Status {
    Status done = store(conn);
    // A rolled-back import leaves the pages it wrote in the log, and a replaced project its old
    // text: both go from the library's files with the transaction over.
    if (!done || replace) db::jobs::wipe_after_change(conn, "import bundle project", replace);
    return done;
  });
  if (!stored) {
    // The media has its final name by now, so the destination is removed, not the partial file. A
    // file that stood there before this import is the exception: the path may still belong to the
    // existing project, so it is left.
    if (media && !media_was_there) {
      std::error_code ec;
      fs::remove(media->destination, ec);
      remove_made_folder(media->destination.parent_path(), media->made_folder);
    }
    return fail(stored.error());
  }
  // The name comes from the project document here, whereas skipped and failed records show the
  // manifest's name.
  BundleImportResult record{entry.job_id,
                            new_id,
                            project->job.name,
                            replace ? ImportStatus::replaced : ImportStatus::imported,
                            false,
                            std::nullopt,
                            std::move(renumbered)};
  if (media) {
    // Done only after the commit: until then the old rows may point to another file in this
    // folder. If "old.mp4" is replaced by "clip.mp4", "old.mp4" goes now, when the stored path
    // names "clip.mp4".
    remove_sibling_files(media->destination);
    record.media_restored = true;
  }
  // The status stays imported or replaced although `error` is set, so success has to be judged by
  // the status and not by the absence of an error.
  if (media_error) {
    record.error = media_error->text() +
                   " \u2014 imported without its media; locate the media file to relink it";
    record.code = std::string(code_name(media_error->code));
  }
  return record;
}

}  // namespace

// The `error` case leaves the switch and shares the final return with any value outside the enum.
std::string_view import_status_name(ImportStatus status) {
  switch (status) {
    case ImportStatus::imported:
      return "imported";
    case ImportStatus::replaced:
      return "replaced";
    case ImportStatus::skipped:
      return "skipped";
    case ImportStatus::error:
      break;
  }
  return "error";
}

// Only `path` is required. The other fields keep the defaults of R{}: the copy policy, the folder
// structure kept and media included.
js::Decoded<ImportVnkRequest> read_import_request(const js::Value& value) {
  using R = ImportVnkRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("path", &R::path, js::read_path, kRequired),
      js::field("job_ids", &R::job_ids, read_opt_ids),
      js::field("conflict_policy", &R::conflict_policy, read_policy),
      js::field("target_folder_id", &R::target_folder_id, js::read_optional_string),
      js::field("keep_folder_structure", &R::keep_folder_structure, js::read_bool),
      js::field("include_media", &R::include_media, js::read_bool),
  };
  return js::read_record<R>(value, {"struct ImportVnkRequest"}, fields, R{});
}

// Written by hand: the list goes under `results`.
Json to_json(const std::vector<BundleImportResult>& results) {
  return Json{{"results", results}};
}

Result<std::vector<BundleImportResult>> run_bundle_import(const BundleImportInput& input) {
  const ImportVnkRequest& request = input.request;
  const std::string label = bundle_label(request.path);
  auto bundle = TRY(read_bundle_manifest(request.path));
  // These pointers refer to elements of `bundle.manifest.projects`, so the bundle must neither be
  // moved nor have its project list changed while they are in use.
  std::vector<const ManifestEntry*> chosen;
  for (const ManifestEntry& entry : bundle.manifest.projects) {
    // The import follows the manifest's order, not the request's, and a requested id that the
    // manifest lacks is passed over without a record.
    if (request.job_ids && std::find(request.job_ids->begin(), request.job_ids->end(),
                                     entry.job_id) == request.job_ids->end()) {
      continue;
    }
    chosen.push_back(&entry);
  }
  TransferProgress progress{input.events, "vnk-import", input.cancel, 0, 0, chosen.size(), 0, -1};
  if (request.include_media) {
    // The total is built from the manifest's sizes before any conflict is known. With media of 30
    // MB and 50 MB it is 80 MB, even if the second project is then skipped and only 30 MB are
    // copied.
    for (const ManifestEntry* entry : chosen) {
      if (entry->media) progress.total_bytes += entry->media->bytes;
    }
  }
  report_transfer_progress(progress);
  std::vector<BundleImportResult> results;
  for (const ManifestEntry* entry : chosen) {
    if (progress.cancelled()) break;
    // The error is kept as a value and not passed up with TRY, because one failed project must not
    // end the run.
    auto record = import_bundle_project(input, bundle, *entry, label, progress);
    ++progress.done_items;
    report_transfer_progress(progress);
    if (record) {
      results.push_back(std::move(*record));
    } else if (record.error().is(ErrorCode::cancelled)) {
      // The project being copied gets no record. Those before it are already committed and stay in
      // the library.
      break;
    } else {
      results.push_back(failed_record(*entry, record.error()));
    }
  }
  // Skipped, failed or cancelled projects leave the counts short of their totals, so both are set
  // to the end by hand. The percentage goes back to its starting value so that the last report
  // does not compare equal to an earlier one.
  progress.done_bytes = progress.total_bytes;
  progress.done_items = progress.total_items;
  progress.last_percent = -1;
  report_transfer_progress(progress);
  return results;
}

// Must not run beside an import: a project whose media is in place but whose rows are not yet
// committed looks just like an interrupted one, and its folder would be removed.
void sweep_interrupted_imports(db::DbState& db, const fs::path& imported_dir) {
  std::error_code ec;
  fs::directory_iterator it(imported_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path folder = it->path();
    std::error_code stat_error;
    // symlink_status does not follow links, so a link to a folder elsewhere is passed over and its
    // contents are not swept.
    if (!fs::is_directory(fs::symlink_status(folder, stat_error))) continue;
    const std::string job_id = folder.filename().string();
    // Folders whose names do not have the form of a job id were not made by an import and are left
    // alone.
    if (!is_bundle_job_id(job_id)) continue;
    auto known = db.with_lock([&](db::Connection& conn) { return job_exists(conn, job_id); });
    // A failed look-up says nothing about whether the job exists. The sweep stops here, as going
    // on could delete the media of a project the library holds.
    if (!known) {
      log::warn(kTarget, "import sweep: " + known.error().text());
      return;
    }
    if (!*known) {
      // Media placed by an import that ended before its rows were committed.
      log::info(kTarget, "removing media of an interrupted import", {{"folder", folder.string()}});
      fs::remove_all(folder, stat_error);
      continue;
    }
    for (fs::directory_iterator file(folder, stat_error), end; !stat_error && file != end;
         file.increment(stat_error)) {
      std::error_code file_error;
      // The name alone is not enough: a folder or a link ending in ".partial" stays.
      if (file->path().extension() == ".partial" &&
          fs::is_regular_file(fs::symlink_status(file->path(), file_error))) {
        log::info(kTarget, "removing a half-copied media file",
                  {{"file", log::file_kind(file->path().string())}});
        fs::remove(file->path(), file_error);
      }
    }
  }
}

// Works as far as it can: a folder that cannot be listed or a file that cannot be deleted is
// passed over without an error to the caller.
void remove_sibling_files(const fs::path& keep) {
  const fs::path folder = keep.parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    // Paths are compared as text, not by the file they lead to. The entries are built from the
    // parent of `keep` itself, so the spelling matches.
    if (entry == keep) continue;
    std::error_code stat_error;
    // This follows links, so a link to a folder counts as a folder and stays. For a link to a
    // file, the removal below takes the link and not its target.
    const auto status = fs::status(entry, stat_error);
    if (stat_error || fs::is_directory(status)) continue;
    fs::remove(entry, stat_error);
  }
}

// Only the last extension is exchanged, so "a.b.mp4" gives "a.b.partial". "clip.mp4" and
// "clip.mov" share one partial name, so a folder can hold only one such copy at a time. The suffix
// must stay the one the start-up sweep looks for.
fs::path partial_path_for(const fs::path& destination) {
  const std::string name = destination.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return destination.parent_path() / (name + ".partial");
  return destination.parent_path() / (name.substr(0, dot) + ".partial");
}

}  // namespace tolvanmere::transfer
