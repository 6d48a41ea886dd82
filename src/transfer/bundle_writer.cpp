/*
 * Builds a bundle as a ZIP archive in a staging file and renames it into place once complete. open
 * prepares the staging file, its note and a spool; write_project puts a project's JSON in the
 * spool and registers it, and any media, with libzip as sources; finish adds the manifest and
 * calls zip_close, and that is when libzip pulls the bytes through those sources. libzip holds raw
 * pointers to them, so documents_ and media_ must keep them alive as long as the archive handle. A
 * failure in finish ends in discard, which removes the staging file and its note.
 */
#include "transfer/bundle_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "transfer/progress.hpp"
#include "transfer/project_store.hpp"
#include "util/fd_io.hpp"
#include "util/log.hpp"
#include "util/noted_files.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"
#include "util/safe_name.hpp"
#include "util/sha256.hpp"
#include "util/user_files.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::transfer {
namespace fs = std::filesystem;
namespace {

const std::string kTarget = std::string(log::kAppTarget) + "::transfer::bundle";

// MS-DOS time 00:00:00 and date 1980-01-01: no real file time is recorded.
constexpr zip_uint16_t kDosTime = 0;
// The fields are years since 1980, month and day: 0, 1 and 1 pack to 32 + 1 = 33. Month and day
// count from 1, so a plain 0 would not be a valid date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

std::string system_error(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The extension of a name: the text after its last "." when that is not its first character.
bool has_extension(const std::string& name) {
  // "notes.v2.zip" finds the dot at 8 and has an extension; ".zip" finds it at 0 and "notes" finds
  // none, so neither has one.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0;
}

// A libzip source read once, front to back, while the archive is written. A source that gives
// no size ahead (media) gets the large-file (ZIP64) field from libzip; one that tells its size
// in `stat` (documents, the manifest) is written without it.
struct StreamSource {
  // Two records of one failure: libzip asks for `error` through ZIP_SOURCE_ERROR, while `failure`
  // keeps the full message and code for finish, which prefers it to libzip's general text.
  zip_error_t error{};
  std::optional<Error> failure;

  StreamSource() { zip_error_init(&error); }
  virtual ~StreamSource() { zip_error_fini(&error); }
  virtual zip_int64_t open() = 0;
  virtual zip_int64_t read(void* data, zip_uint64_t want) = 0;
  virtual void close() {}
  // Fills in what is known ahead; false fails the archive.
  virtual bool stat(zip_stat_t&) { return true; }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    // The pointer must have been registered as a StreamSource*, hence the static_cast at each
    // zip_source_function call: a void* may be cast back just to the type it was made from.
    auto* self = static_cast<StreamSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        return self->open();
      case ZIP_SOURCE_READ:
        return self->read(data, len);
      case ZIP_SOURCE_CLOSE:
        self->close();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        // libzip passes raw memory; clearing it first means that a source which adds nothing
        // reports no field as valid.
        zip_stat_init(st);
        if (!self->stat(*st)) return -1;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      // Nothing is deleted, because the source belongs to a shared_ptr on the writer's side and
      // not to libzip.
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // Seeking is left out of the list, so libzip must take the data in one pass from front to
        // back. The -1 ends the argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// An unnamed file beside the archive: it holds the project documents of a bundle between
// write_project and finish, and goes when its descriptor is closed, however the export ends.
int open_spool(const fs::path& dir) {
  // O_TMPFILE makes a file that never has a name. The three errors tested next are those of a
  // filesystem or kernel without that feature, and lead to the named fallback; others, such as a
  // refused permission, are returned with errno set for the caller.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
  std::string name = (dir / ".tolvanmere-spool-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  // Removing the name at once leaves the file reachable through the descriptor alone, as with
  // O_TMPFILE.
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

// A project document, kept in the writer's spool file (not in memory) until libzip copies it
// into the archive.
struct BundleWriter::DocumentSource : StreamSource {
  // Not closed here: the writer's destructor closes it once, after the archive is gone.
  int fd = -1;  // the writer's, shared by every document
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;

  zip_int64_t open() override {
    pos = 0;
    return 0;
  }
  bool stat(zip_stat_t& st) override {
    st.valid |= ZIP_STAT_SIZE;
    st.size = size;
    return true;
  }
  zip_int64_t read(void* data, zip_uint64_t want) override {
    // Stays inside this document's part of the spool, as the next document begins right behind it.
    // With size 10 and pos 8, a request for 4096 bytes reads 2; the next one gives 0, which ends
    // the entry.
    const std::uint64_t n = std::min<std::uint64_t>(want, size - pos);
    if (n == 0) return 0;
    // pread takes its own position, so the documents can share one descriptor without moving each
    // other's place in it.
    const ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset + pos));
    // Zero is a failure here, since n is above 0 and the spool should still hold that many bytes.
    // errno means something only when the result is negative.
    if (got <= 0) {
      failure = Error("read document spool: " + (got < 0 ? system_error(errno) : "short read"));
      zip_error_set(&error, ZIP_ER_READ, got < 0 ? errno : 0);
      return -1;
    }
    pos += static_cast<std::uint64_t>(got);
    return got;
  }
};

// One media file copied into the archive while libzip writes it: read in 1 MiB chunks, digested
// in the same pass, the hook called after each chunk.
struct BundleWriter::MediaSource : StreamSource {
  fs::path path;
  std::string entry;
  int fd = -1;
  ProgressHook hook;
  // Digest and byte count come from the bytes really copied, not from an earlier look at the file,
  // so the manifest describes what the archive holds.
  util::Sha256 sha;
  std::vector<unsigned char> buffer;
  std::size_t pos = 0;
  std::size_t len = 0;
  bool eof = false;
  std::uint64_t bytes = 0;
  std::string digest;

  ~MediaSource() override {
    if (fd >= 0) ::close(fd);
  }

  zip_int64_t open() override {
    // The buffer exists just between open and close. Many media may be registered at once, but
    // libzip copies them one by one, so memory stays at about one chunk.
    buffer.resize(kMediaChunkBytes);
    return 0;
  }
  void close() override { buffer = {}; }

  zip_int64_t fill() {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      failure = Error("read media " + path.string() + ": " + system_error(errno));
      zip_error_set(&error, ZIP_ER_READ, errno);
      return -1;
    }
    pos = 0;
    len = static_cast<std::size_t>(got);
    // End of file is the point where the digest is fixed and `eof` set; the manifest waits for
    // that flag through media_copied. An empty file comes here on its first read, with bytes 0 and
    // the digest of no data.
    if (len == 0) {
      eof = true;
      digest = sha.hex();
      return 0;
    }
    sha.update(buffer.data(), len);
    bytes += len;
    // An answer of false from the hook cancels the export: the read fails, zip_close fails with
    // it, and finish returns the cancelled error. An empty hook is skipped.
    if (hook && !hook(len)) {
      failure = Error(ErrorCode::cancelled, kCancelled);
      zip_error_set(&error, ZIP_ER_CANCELLED, 0);
      return -1;
    }
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t want) override {
    // A new chunk is read when the last one is used up. A request smaller than the rest of the
    // chunk is served from the buffer, and the next call goes on from pos.
    if (pos == len && !eof && fill() < 0) return -1;
    if (eof) return 0;
    const std::size_t n = std::min<std::size_t>(want, len - pos);
    std::memcpy(data, buffer.data() + pos, n);
    pos += n;
    return static_cast<zip_int64_t>(n);
  }
};

// The manifest, built when libzip reaches it: after every media entry, so their digests are
// known.
struct BundleWriter::ManifestSource : StreamSource {
  // Both functions are set by finish before libzip gets the source, because stat may call them
  // from then on.
  std::function<Result<std::string>()> build;
  std::function<bool()> media_copied;
  std::optional<std::string> bytes;
  std::size_t pos = 0;

  bool make() {
    // Built at most once: stat reports the size and open starts the reading, and both must speak
    // of the same text.
    if (bytes) return true;
    auto built = build();
    if (!built) {
      failure = built.error();
      zip_error_set(&error, ZIP_ER_INTERNAL, 0);
      return false;
    }
    bytes = std::move(*built);
    return true;
  }
  // libzip asks just before it writes the entry, after the media: the manifest is built then,
  // so that its size is known and its entry needs no large-file field.
  bool stat(zip_stat_t& st) override {
    // A question that comes before the media are copied is answered without a size. Building at
    // that moment would fix the text with sizes of 0 and empty digests. With no media at all the
    // manifest can be built at once.
    if (!bytes && !media_copied()) return true;
    if (!make()) return false;
    st.valid |= ZIP_STAT_SIZE;
    st.size = bytes->size();
    return true;
  }
  zip_int64_t open() override {
    if (!make()) return -1;
    pos = 0;
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t want) override {
    // At the end n is 0, and returning 0 tells libzip that the entry is complete.
    const std::size_t n = std::min<std::size_t>(want, bytes->size() - pos);
    std::memcpy(data, bytes->data() + pos, n);
    pos += n;
    return static_cast<zip_int64_t>(n);
  }
};

struct BundleWriter::Archive {
  util::ZipArchive zip;
};

// Replaces the last extension or adds to a name without one: "talk.v2.zip" becomes
// "talk.v2.tolvanmere.partial" and ".zip" becomes ".zip.tolvanmere.partial". The result stays in
// the target's folder, so the final rename does not cross filesystems.
fs::path staging_path_for(const fs::path& final_path) {
  const std::string name = final_path.filename().string();
  std::string staged;
  if (has_extension(name)) {
    staged = name.substr(0, name.rfind('.')) + ".tolvanmere.partial";
  } else {
    staged = name + ".tolvanmere.partial";
  }
  return final_path.parent_path() / staged;
}

Result<std::unique_ptr<BundleWriter>> BundleWriter::open(const fs::path& final_path) {
  const fs::path parent = final_path.parent_path();
  // A bare name such as "talk.zip" has no parent and is refused; callers pass a path with a
  // folder.
  if (parent.empty()) return fail("no parent directory for " + final_path.string());
  if (auto made = util::make_requested_dirs(parent); !made) {
    return fail(made.error().within("mkdir " + parent.string()));
  }
  std::unique_ptr<BundleWriter> writer(new BundleWriter());
  writer->final_ = final_path;
  writer->staging_ = staging_path_for(final_path);
  // The staging file lies in the folder the user chose, and the archive library writes its own
  // temporary beside it: a note lets the next start remove both after a killed run.
  auto noted = TRY(util::note_file(util::noted_files_dir(util::app_data_dir()),
                                   fs::absolute(writer->staging_), util::NoteMode::replace));
  // Kept before the file is made, so that a failure further down lets the destructor drop the note
  // as well.
  writer->record_ = noted;
  {
    // libzip writes its output in zip_close, so creating the file now reports an unwritable folder
    // before any project is prepared. The inner block closes the stream before libzip opens the
    // path.
    std::ofstream create(writer->staging_, std::ios::binary | std::ios::trunc);
    if (!create) {
      return fail(util::write_failure("create " + writer->staging_.string(), errno));
    }
  }
  int error = 0;
  zip_t* zip = zip_open(writer->staging_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    writer->discard();
    return fail("create " + writer->staging_.string() + ": " + text);
  }
  writer->archive_ = std::make_unique<Archive>();
  writer->archive_->zip.reset(zip);
  // Placed in the target's folder, so the spool uses the space of the disk that will hold the
  // bundle.
  writer->spool_fd_ = open_spool(parent);
  if (writer->spool_fd_ < 0) {
    std::string text = "create document spool in " + parent.string() + ": " + system_error(errno);
    writer->discard();
    return fail(text);
  }
  return writer;
}

BundleWriter::~BundleWriter() {
  // A writer destroyed without a successful finish cleans up after itself here; after a successful
  // one this does nothing, and just the spool is left to close.
  discard();
  if (spool_fd_ >= 0) ::close(spool_fd_);
}

void BundleWriter::discard() {
  // After the rename there is nothing to abandon, and the finished bundle must stay.
  if (finished_) return;
  // The handle goes first, while the sources it points to are still held and before the file under
  // it is removed.
  archive_.reset();
  std::error_code ec;
  if (!staging_.empty() && fs::exists(staging_, ec)) {
    log::info(kTarget, "removing abandoned bundle staging file",
              {{"file", log::file_kind(staging_.string())}});
    fs::remove(staging_, ec);
  }
  forget_staging();
}

void BundleWriter::forget_staging() {
  util::forget_note(record_);
  record_.clear();
}

// Appends the text to the spool and registers that range with libzip; the archive itself gets it
// in finish. If the spool holds 300 bytes and the document has 120, its source covers offset 300
// with size 120, and spool_size_ becomes 420.
Status BundleWriter::add_document(const std::string& name, const std::string& bytes) {
  if (const int error = util::write_all(spool_fd_, bytes); error != 0) {
    return fail(util::write_failure("write " + name, error));
  }
  auto source = std::make_shared<DocumentSource>();
  source->fd = spool_fd_;
  source->offset = spool_size_;
  source->size = bytes.size();
  spool_size_ += bytes.size();
  zip_t* zip = archive_->zip.get();
  zip_source_t* zs =
      zip_source_function(zip, &StreamSource::callback, static_cast<StreamSource*>(source.get()));
  if (!zs) return fail("start " + name + ": " + zip_strerror(zip));
  const zip_int64_t index = zip_file_add(zip, name.c_str(), zs, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The source passes to the archive when zip_file_add succeeds, so it is freed here just on
    // failure. A name already in the archive is such a failure, which refuses the same job id a
    // second time.
    zip_source_free(zs);
    return fail("start " + name + ": " + zip_strerror(zip));
  }
  // Stored before the settings below are made, as the archive already points to this source and an
  // error return must not destroy it.
  documents_.push_back(std::move(source));
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_dostime(zip, i, kDosTime, kDosDate, 0) != 0) {
    return fail("start " + name + ": " + zip_strerror(zip));
  }
  return {};
}

Status BundleWriter::write_project(const ProjectBundle& project,
                                   const std::optional<fs::path>& media_path, ProgressHook hook) {
  // Checked before anything is written, because the id becomes a folder name inside the archive.
  if (!is_bundle_job_id(project.job_id)) {
    return fail("refusing to bundle unsafe job id: " + project.job_id);
  }
  auto document = write_document(project_to_json(project));
  if (!document) return fail(document.error().within("serialize project " + project.job_id));
  const std::string project_path = "projects/" + project.job_id;
  const std::string entry = project_path + "/project.json";
  if (!archive_) return fail("bundle writer already finished");
  TRY(add_document(entry, *document));

  std::optional<MediaEntry> media;
  std::shared_ptr<MediaSource> source;
  if (media_path) {
    const fs::path name = media_path->filename();
    if (name.empty() || name == ".." || name == ".") {
      return fail("media path has no file name: " + media_path->string());
    }
    // The manifest is text: a media name that is no UTF-8 is stored by its readable form.
    const std::string stored = util::sanitize_file_name(util::readable_name(name.string()));
    const std::string media_entry = project_path + "/media/" + stored;
    source = std::make_shared<MediaSource>();
    source->path = *media_path;
    source->entry = media_entry;
    // The hook runs while finish copies the media, not during this call, so what it refers to must
    // live until then.
    source->hook = std::move(hook);
    // Opened now so that a missing or unreadable file fails with its project; the content is read
    // in finish. The descriptor stays open until the source is destroyed.
    source->fd = ::open(media_path->c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) {
      return fail("open media " + media_path->string() + ": " + system_error(errno));
    }
    zip_t* zip = archive_->zip.get();
    zip_source_t* zs =
        zip_source_function(zip, &StreamSource::callback, static_cast<StreamSource*>(source.get()));
    if (!zs) return fail("start " + media_entry + ": " + zip_strerror(zip));
    const zip_int64_t index = zip_file_add(zip, media_entry.c_str(), zs, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(zs);
      return fail("start " + media_entry + ": " + zip_strerror(zip));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Media is stored without compression, while documents and the manifest are deflated.
    if (zip_set_file_compression(zip, i, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(zip, i, kDosTime, kDosDate, 0) != 0) {
      return fail("start " + media_entry + ": " + zip_strerror(zip));
    }
    // Size and digest are placeholders until the manifest is built.
    media = MediaEntry{media_entry, stored, 0, ""};
    media_.push_back(source);
  }

  const BundleJob& job = project.job;
  ManifestEntry manifest_entry{project.job_id,
                               job.name,
                               job.source_kind,
                               job.media_kind,
                               job.duration_seconds,
                               project.segments.size(),
                               project.speakers.size(),
                               project.folder_path,
                               project_path,
                               media};
  // Added last, so a project whose document or media failed is not listed. Entries with media
  // stand in the same order as media_, and the manifest relies on that.
  entries_.push_back(std::move(manifest_entry));
  return {};
}

Result<std::uint64_t> BundleWriter::finish(std::string app_version,
                                           std::int64_t exported_at_epoch_ms) {
  if (!archive_) {
    discard();
    return fail("bundle writer already finished");
  }
  auto manifest_source = std::make_shared<ManifestSource>();
  manifest_source->media_copied = [this] {
    return std::all_of(media_.begin(), media_.end(),
                       [](const std::shared_ptr<MediaSource>& media) { return media->eof; });
  };
  manifest_source->build = [this, app_version = std::move(app_version),
                            exported_at_epoch_ms]() -> Result<std::string> {
    Manifest manifest{std::string(kBundleFormat), kBundleFormatVersion, app_version,
                      exported_at_epoch_ms, entries_};
    // Walks media_ alongside the entries and moves on just for those with media: if the first and
    // third of three projects have one, they take media_[0] and media_[1].
    std::size_t next_media = 0;
    for (ManifestEntry& entry : manifest.projects) {
      if (!entry.media) continue;
      const MediaSource& source = *media_[next_media++];
      entry.media->bytes = source.bytes;
      entry.media->sha256 = source.digest;
    }
    auto text = write_document(manifest_to_json(manifest));
    if (!text) return fail(text.error().within("serialize manifest"));
    return text;
  };
  zip_t* zip = archive_->zip.get();
  zip_source_t* zs = zip_source_function(zip, &StreamSource::callback,
                                         static_cast<StreamSource*>(manifest_source.get()));
  zip_int64_t index = zs ? zip_file_add(zip, std::string(kManifestEntry).c_str(), zs, 0) : -1;
  if (index < 0) {
    std::string text = "start manifest: " + std::string(zip_strerror(zip));
    if (zs) zip_source_free(zs);
    discard();
    return fail(text);
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_dostime(zip, i, kDosTime, kDosDate, 0) != 0) {
    std::string text = "start manifest: " + std::string(zip_strerror(zip));
    discard();
    return fail(text);
  }
  // All copying happens in this call. When it fails the handle stays valid, so its error can still
  // be read before discard lets it go.
  if (zip_close(zip) != 0) {
    Error text("finalize archive: " + std::string(zip_strerror(zip)));
    // A write the system refused (a full disk among them) is told by its errno.
    if (zip_error_t* error = zip_get_error(zip); zip_error_system_type(error) == ZIP_ET_SYS) {
      text.code = util::write_error_code(zip_error_code_system(error));
    }
    // The message of a source replaces libzip's own, since it names the file or carries the
    // cancelled code. A later check wins over an earlier one, with the manifest last.
    for (const auto& document : documents_) {
      if (document->failure) {
        text = *document->failure;
        break;
      }
    }
    for (const auto& media : media_) {
      if (media->failure) {
        text = *media->failure;
        break;
      }
    }
    if (manifest_source->failure) text = *manifest_source->failure;
    discard();
    return fail(text);
  }
  (void)archive_->zip.release();
  // The successful zip_close has already freed the handle, which is why it was released and not
  // closed again. The sources can go after it, which also closes the media files.
  archive_.reset();
  media_.clear();
  documents_.clear();
  std::error_code ec;
  // The archive library makes its file under the program's narrow umask.
  fs::permissions(staging_, static_cast<fs::perms>(util::requested_file_mode(final_)), ec);
  // Replaces an existing bundle in one step, so the target path shows either the old file or the
  // complete new one. It also overwrites the result of the permission change, so a refused mode
  // does not stop the export.
  fs::rename(staging_, final_, ec);
  if (ec) {
    Error failure = util::write_failure(
        "move " + staging_.string() + " into place at " + final_.string(), ec.value());
    discard();
    return fail(failure);
  }
  // Set as soon as the bundle is in place; from here on discard leaves everything alone, so the
  // note is dropped by a direct call.
  finished_ = true;
  forget_staging();
  const auto size = fs::file_size(final_, ec);
  // The bundle is already in place, so a failed size lookup is reported as size 0 and not as a
  // failed export.
  return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
}

Result<ProjectBundle> load_project_locked(db::DbState& db, std::string_view job_id) {
  // The whole project is loaded in one with_lock call, so its parts are read under the same hold
  // of the lock.
  return db.with_lock([&](db::Connection& conn) { return load_project_for_bundle(conn, job_id); });
}

}  // namespace tolvanmere::transfer
