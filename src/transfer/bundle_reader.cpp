/*
 * Opens a bundle as a zip archive, checks its entry names and manifest, and hands back both the
 * manifest and the open archive. Later reads go through that archive by entry name: stream_entry
 * passes an entry on in chunks, and read_entry builds on it to collect a capped string. JSON text
 * should pass bound_json_document between reading and parsing, as the manifest does here.
 */
#include "transfer/bundle_reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/zip_archive.hpp"

namespace tolvanmere::transfer {

// Owns the libzip archive. It is completed only in this source file, which is why the destructor
// and the moves of OpenedArchive are defined here too: unique_ptr needs the full type to delete
// it.
struct OpenedArchive::Handle {
  util::ZipArchive zip;
};

namespace {

// Names that would be the same entry for a reader: a bundle holding two is refused.
Status refuse_duplicate_names(zip_t* zip) {
  // Names are compared byte by byte, so "A.json" and "a.json" count as two entries. An index for
  // which libzip gives no name is passed over.
  std::set<std::string> names;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) continue;
    if (!names.insert(name).second) {
      return fail(fmt::format("the archive holds the entry {} more than once", name));
    }
  }
  return {};
}

}  // namespace

OpenedArchive::OpenedArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OpenedArchive::~OpenedArchive() = default;
OpenedArchive::OpenedArchive(OpenedArchive&&) noexcept = default;
OpenedArchive& OpenedArchive::operator=(OpenedArchive&&) noexcept = default;

// Gives none both for an absent entry and for one without a recorded size. The number is the
// archive's own claim, so readers still count the bytes they receive.
std::optional<std::uint64_t> OpenedArchive::declared_size(const std::string& name) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(handle_->zip.get(), name.c_str(), ZIP_FL_ENC_RAW, &st) != 0) return std::nullopt;
  if (!(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

Result<std::string> OpenedArchive::read_entry(const std::string& name, std::uint64_t cap) const {
  std::string out;
  const auto declared = declared_size(name);
  // Refused before anything is allocated, which also keeps the reserve below within the cap.
  if (declared && *declared > cap) {
    return fail(fmt::format("read {}: the entry holds more than {} bytes", name, cap));
  }
  // One allocation of the declared size, not a doubling string that briefly holds one and a half
  // times the entry; pages never written cost nothing when the declared size is a lie.
  if (declared) out.reserve(static_cast<std::size_t>(*declared));
  TRY(stream_entry(*this, name, 64 * 1024, [&](const char* data, std::size_t size) -> Status {
    // Counted again because the declared size may be absent or too small. With a cap of 100 and 90
    // bytes held, a chunk of 20 is refused before it is appended.
    if (out.size() + size > cap) {
      return fail(fmt::format("read {}: the entry holds more than {} bytes", name, cap));
    }
    out.append(data, size);
    return Status{};
  }));
  return out;
}

// The sink's data is valid only during the call, as the buffer is reused. An error from the sink
// ends the reading and is returned as it is; an empty entry never calls it. `chunk` must be above
// zero, since a read of no bytes counts as the end.
Status stream_entry(const OpenedArchive& archive, const std::string& name, std::size_t chunk,
                    const std::function<Status(const char*, std::size_t)>& sink) {
  zip_t* zip = archive.handle().zip.get();
  util::ZipFile file(zip_fopen(zip, name.c_str(), ZIP_FL_ENC_RAW));
  // read_bundle_manifest looks for this not_found code to tell a missing manifest from one that
  // cannot be read.
  if (!file) {
    return fail(ErrorCode::not_found, "bundle is missing " + name + ": " + zip_strerror(zip));
  }
  std::vector<char> buffer(chunk);
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) return fail("read " + name + ": " + zip_file_strerror(file.get()));
    if (got == 0) break;
    TRY(sink(buffer.data(), static_cast<std::size_t>(got)));
  }
  return {};
}

// Counts values and depth in one pass without building anything; it does not check that the text
// is valid JSON. For {"a":[1,true]} it counts the object, the key, the array, 1 and true: five
// values at depth two.
Status bound_json_document(std::string_view text, const std::string& name) {
  std::uint64_t values = 0;
  std::size_t depth = 0;
  bool in_value = false;  // inside a number or a literal
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A string (key or value) is one value; its escapes may hide quotes.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Steps over the escaped character, so that the quote in "a\"b" does not end the string.
        if (text[i] == '\\') ++i;
      }
      ++values;
      in_value = false;
    } else if (c == '{' || c == '[') {
      ++values;
      if (++depth > kMaxDocumentDepth) {
        return fail(fmt::format("read {}: the document nests deeper than {} levels", name,
                                kMaxDocumentDepth));
      }
      in_value = false;
    } else if (c == '}' || c == ']') {
      // A stray closing bracket must not take the unsigned depth below zero, where it would wrap
      // to a huge number.
      if (depth > 0) --depth;
      in_value = false;
    } else if (c == ',' || c == ':' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      in_value = false;
    } else if (!in_value) {
      // Only the first character of a number or literal counts, so "true" adds one value and not
      // four.
      ++values;
      in_value = true;
    }
    if (values > kMaxDocumentValues) {
      return fail(
          fmt::format("read {}: the document holds more than {} values", name, kMaxDocumentValues));
    }
  }
  return {};
}

Result<OpenedBundle> read_bundle_manifest(const std::string& path) {
  // Opening the file separately gives the system's own reason when it fails, and O_CLOEXEC keeps
  // child processes from inheriting the descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("open " + path + ": " + std::error_code(errno, std::generic_category()).message());
  }
  int code = 0;
  // On success libzip takes over the descriptor, so it is closed by hand only on failure.
  // ZIP_CHECKCONS asks for stricter consistency checks on opening.
  zip_t* zip = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  if (!zip) {
    ::close(fd);
    return fail(path + " is not a readable .vnk bundle (expected a zip archive): " +
                util::zip_code_text(code));
  }
  auto handle = std::make_unique<OpenedArchive::Handle>();
  // Ownership passes to the handle at once, so each later return closes the archive. The raw `zip`
  // stays usable after the handle is moved, because only the owner changes.
  handle->zip.reset(zip);
  if (Status unique = refuse_duplicate_names(zip); !unique) {
    return fail(
        unique.error().within(path + " is not a readable .vnk bundle (expected a zip archive)"));
  }
  OpenedArchive archive(std::move(handle));
  const std::string entry(kManifestEntry);
  if (zip_name_locate(zip, entry.c_str(), ZIP_FL_ENC_RAW) < 0) {
    return fail("bundle has no " + entry + " \u2014 this doesn't look like a Tolvanmere bundle (" +
                zip_strerror(zip) + ")");
  }
  auto bytes = archive.read_entry(entry, kMaxManifestBytes);
  if (!bytes) {
    if (bytes.error().is(ErrorCode::not_found)) {
      return fail(bytes.error().prefixed("bundle has no " + entry +
                                         " \u2014 this doesn't look like a Tolvanmere bundle (") +
                  ")");
    }
    return fail(bytes.error());
  }
  TRY(bound_json_document(*bytes, entry));
  auto manifest = parse_manifest_document(*bytes);
  if (!manifest) return fail(manifest.error().within("parse " + entry));
  if (manifest->format != kBundleFormat && manifest->format != kOlderBundleFormat) {
    return fail(path + " is not a Tolvanmere project bundle (found format \"" + manifest->format +
                "\")");
  }
  // An equal or lower version is accepted.
  if (manifest->format_version > kBundleFormatVersion) {
    return fail(fmt::format(
        "{} was written by a newer version of Vornik (bundle format {}, this build reads up to "
        "{}). Update Vornik to import it.",
        path, manifest->format_version, kBundleFormatVersion));
  }
  return OpenedBundle{std::move(*manifest), std::move(archive)};
}

}  // namespace tolvanmere::transfer
