#pragma once
// Owners for libzip's handles and the two archive jobs several writers share: opening an archive
// held in memory, and packing parts into one in memory. Error texts are libzip's own; callers put
// their step in front.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <zip.h>

#include <ctime>
#include "util/result.hpp"

namespace tolvanmere::util {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// An archive that is thrown away unless its owner closes it (zip_close) and then releases it.
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;

// The text of `error`, which is finished.
std::string zip_error_text(zip_error_t* error);
// The text of a libzip error code.
std::string zip_code_text(int code);

// The archive whose bytes are `bytes` (which must outlive it), opened read-only with the
// consistency checks; empty with libzip's text of why in `error` when it does not open. No
// std::expected here: the document parsers' fuzz build compiles them with clang and a stand-in
// <expected>, and a result that crosses into this library must not depend on its layout.
ZipArchive open_zip_in_memory(std::string_view bytes, std::string& error);

struct ZipPart {
  std::string_view name;  // UTF-8
  std::string_view data;
  zip_int32_t method = ZIP_CM_DEFLATE;
  zip_uint32_t level = 6;              // for a deflated part
  std::optional<std::time_t> mtime{};  // none: the time of packing
};

// The step of packing that failed, as its failure's kind: part: adding the part named by the
// failure's subject; read_back: the packed bytes were short (no text); archive: the rest. The
// text is libzip's own.
enum class ZipPackStep { archive, part, read_back };

// The bytes of an archive of `parts`, in that order; at least one part, as libzip writes no
// empty archive. `reserve` sizes the buffer ahead (a copy is about as large as its original).
Result<std::string> pack_zip_in_memory(std::span<const ZipPart> parts, std::size_t reserve = 0);

// The name of the part a package relationship's target names: `target` ("media/a.png",
// "../customXml/item1.xml", "/word/header.xml") taken from `folder` (the folder of the part that
// holds the relationship, "" for the package's own), with "." and ".." resolved.
std::string package_part_name(std::string_view folder, std::string_view target);
// A part name or target with its %-escapes written out ("Maja%20Holm.png" is "Maja Holm.png").
std::string decoded_part_name(std::string_view name);

}  // namespace tolvanmere::util
