/*
 * Opens and builds zip archives in memory through libzip, and resolves the part names used inside
 * packages. Packing writes into a libzip buffer source: the parts are added, zip_close produces
 * the archive bytes, and these are then read back from the same source. Much of the order follows
 * from libzip's ownership rules, where a source passes to the archive only when the call taking it
 * succeeds. Packing failures carry the step and, for a part, its name.
 */
#include "util/zip_archive.hpp"

#include <algorithm>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::util {
namespace {

std::unexpected<Error> pack_failed(ZipPackStep step, std::string text, std::string part = {}) {
  Error error(std::move(text));
  error.detail = step;
  error.subject = std::move(part);
  return fail(std::move(error));
}
std::unexpected<Error> pack_failed(std::string text) {
  return pack_failed(ZipPackStep::archive, std::move(text));
}
std::unexpected<Error> part_failed(std::string part, std::string text) {
  return pack_failed(ZipPackStep::part, std::move(text), std::move(part));
}

Status add_part(zip_t* archive, const ZipPart& part) {
  // The last argument 0 leaves the bytes with the caller. libzip does not copy them and reads them
  // only in zip_close, so the data of each part must last until then.
  zip_source_t* source = zip_source_buffer(archive, part.data.data(), part.data.size(), 0);
  if (!source) return part_failed(std::string(part.name), zip_strerror(archive));
  const std::string name(part.name);
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive owns the source only after a successful add, so here it is still ours to free.
    zip_source_free(source);
    return part_failed(name, zip_strerror(archive));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  zip_set_file_compression(archive, at, part.method,
                           part.method == ZIP_CM_DEFLATE ? part.level : 0);
  if (part.mtime) zip_file_set_mtime(archive, at, *part.mtime, 0);
  return {};
}

}  // namespace

std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  // The text belongs to `error` and goes with zip_error_fini, so it is copied first.
  zip_error_fini(error);
  return text;
}

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  return zip_error_text(&error);
}

ZipArchive open_zip_in_memory(std::string_view bytes, std::string& error) {
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &failure);
  if (!source) {
    error = zip_error_text(&failure);
    return nullptr;
  }
  ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &failure));
  if (!archive) {
    // A failed open does not take the source over; after a successful one the archive frees it.
    zip_source_free(source);
    error = zip_error_text(&failure);
    return nullptr;
  }
  zip_error_fini(&failure);
  return archive;
}

Result<std::string> pack_zip_in_memory(std::span<const ZipPart> parts, std::size_t reserve) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return pack_failed(zip_error_text(&error));
  // Kept past zip_close, which would otherwise free the buffer with the packed bytes.
  zip_source_keep(buffer);
  // Owns the reference added by zip_source_keep, so the buffer outlives the archive and is freed
  // on every return below.
  ZipSource holder(buffer);
  ZipArchive archive(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  if (!archive) return pack_failed(zip_error_text(&error));
  for (const ZipPart& part : parts) {
    // An early return here discards the archive, so nothing is packed.
    TRY(add_part(archive.get(), part));
  }
  if (zip_close(archive.get()) != 0) return pack_failed(zip_strerror(archive.get()));
  // A successful zip_close has already freed the handle, and the deleter must not touch it again.
  // After a failed close the handle is still valid, which lets its error be read above and the
  // deleter discard it.
  archive.release();
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    return pack_failed(zip_error_strerror(zip_source_error(buffer)));
  }
  std::string bytes;
  bytes.reserve(std::max<std::size_t>(reserve, static_cast<std::size_t>(st.size)));
  // zip_source_read writes straight into the string, so it needs its full size and not just the
  // capacity.
  bytes.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t read = zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
    return pack_failed(ZipPackStep::read_back, {});
  }
  return bytes;
}

std::string package_part_name(std::string_view folder, std::string_view target) {
  // Used as a stack of views into `folder` and `target`; "word" with "../customXml/item1.xml"
  // pushes "word", pops it and ends as "customXml/item1.xml".
  std::vector<std::string_view> segments;
  auto push = [&](std::string_view text) {
    std::size_t at = 0;
    // The last segment sets `at` to size + 1, which ends the loop; empty segments from doubled or
    // trailing slashes are dropped.
    while (at <= text.size()) {
      std::size_t slash = text.find('/', at);
      if (slash == std::string_view::npos) slash = text.size();
      const std::string_view segment = text.substr(at, slash - at);
      if (segment == "..") {
        // A ".." with nothing left to pop is ignored, so the name cannot climb above the package
        // root.
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.push_back(segment);
      }
      at = slash + 1;
    }
  };
  // A leading slash makes the target start at the package root, so the folder is left out.
  if (!target.starts_with('/')) push(folder);
  push(target);
  std::string out;
  for (const std::string_view segment : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::string decoded_part_name(std::string_view name) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // An escape needs both hex digits within the text; otherwise the "%" is kept as it is, as in
    // "50%" or "%4".
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
      // Skips the two digits, so output is not decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace tolvanmere::util
