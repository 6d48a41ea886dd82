#pragma once
// Pictures of a Word file written without what a reader of the page never sees: the text
// chunks, EXIF, XMP, colour profiles and comments of PNG, JPEG and GIF files are left out by
// rewriting the container; the image data is copied as it is, never decoded. Vector pictures
// (EMF, WMF) are kept only when they draw no text.
#include <optional>
#include <string>
#include <string_view>

namespace tolvanmere::redact {

// TIFF and WebP are known so that they are not taken for data of no format: their metadata is
// not cleaned, so they are never kept.
enum class PictureKind { none, png, jpeg, gif, emf, wmf, tiff, webp };

// The kind the bytes themselves announce, whatever the part's name says.
PictureKind picture_kind(std::string_view bytes);

// The picture without its metadata; nothing when it cannot be read to its end, or, for a
// vector picture, when it holds text records or comments.
std::optional<std::string> cleaned_picture(std::string_view bytes);

}  // namespace tolvanmere::redact
