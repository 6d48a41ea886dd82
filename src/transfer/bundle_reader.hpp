#pragma once
// Opening a bundle someone else wrote. The archive is untrusted: entries are found by exact
// name and never extracted by their own names, a name given twice refuses the bundle, and the
// JSON entries are read only up to a cap, whatever their headers declare.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/bundle_records.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

inline constexpr std::uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxProjectDocumentBytes = 256ull * 1024 * 1024;
// Parsed JSON costs about a hundred bytes per value whatever the value's own size: a document
// of bare numbers would take many times its bytes in memory. Far above any real project (a long
// transcript holds some hundred thousand values).
inline constexpr std::uint64_t kMaxDocumentValues = 2'000'000;
inline constexpr std::size_t kMaxDocumentDepth = 64;

class OpenedArchive {
 public:
  struct Handle;
  explicit OpenedArchive(std::unique_ptr<Handle> handle);
  ~OpenedArchive();
  OpenedArchive(OpenedArchive&&) noexcept;
  OpenedArchive& operator=(OpenedArchive&&) noexcept;

  // The whole entry, refused when it holds more than `cap` bytes. Texts: "bundle is missing
  // {name}: {cause}" (not_found), "read {name}: {cause}", "read {name}: the entry holds more
  // than {cap} bytes".
  Result<std::string> read_entry(const std::string& name, std::uint64_t cap) const;
  // The entry's uncompressed size as its header declares it; none when it is missing.
  std::optional<std::uint64_t> declared_size(const std::string& name) const;
  Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<Handle> handle_;
};

struct OpenedBundle {
  Manifest manifest;
  OpenedArchive archive;
};

// A counting pass over a JSON entry before it is parsed: refused with "read {name}: the document
// holds more than {kMaxDocumentValues} values" or "... nests deeper than {kMaxDocumentDepth}
// levels". Malformed text is left to the parser.
Status bound_json_document(std::string_view text, const std::string& name);

// Opens the file as a ZIP archive, reads manifest.json and checks its format and version.
Result<OpenedBundle> read_bundle_manifest(const std::string& path);

// Streams one entry in chunks of at most `chunk` bytes; `sink` gets each chunk and answers
// false to stop. Texts: "bundle is missing {name}: " (not_found), "read {name}: ".
Status stream_entry(const OpenedArchive& archive, const std::string& name, std::size_t chunk,
                    const std::function<Status(const char*, std::size_t)>& sink);

}  // namespace tolvanmere::transfer
