// The transcript as a PDF: A4 portrait, 2 cm margins, the job name as a heading, then one
// paragraph per segment (speaker label, grey timestamp, line break, text), typeset with Pango on
// a cairo PDF surface. The fonts are DejaVu Sans Book and Bold, carried inside the executable, in
// a private fontconfig configuration, so the document looks the same whatever fonts the machine
// has; for the characters DejaVu lacks (Devanagari, Thai, Arabic and the other scripts of Noto's
// core set, Chinese, Japanese, Korean, emoji) the same configuration holds the Noto fonts of the
// system's Debian packages when they are there. HarfBuzz (through Pango) shapes every script.
// Texts and names are set as plain text with attribute lists, never parsed as mark-up. A few
// worker threads lay the paragraphs out while one thread draws their lines onto the pages in
// order, which keeps a transcript of tens of megabytes to about a minute.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "export/render.hpp"
#include "util/fd_io.hpp"
#include "util/text.hpp"
#include "util/text_direction.hpp"

namespace tolvanmere::exports {

// The embedded DejaVu Sans faces (generated at build time).
std::string_view dejavu_sans_book();
std::string_view dejavu_sans_bold();

namespace {

constexpr double kPageWidth = 595.2756;  // A4 in points
constexpr double kPageHeight = 841.8898;
constexpr double kMargin = 56.6929;  // 2 cm
constexpr double kBaseSize = 11;
constexpr double kEm = kBaseSize;
// The most of a paragraph laid out at once: some hundred lines.
constexpr std::size_t kWindowBytes = 16 * 1024;
// Below the system's font folder: the fallback faces, in the order they are preferred.
constexpr std::array<std::string_view, 3> kFallbackFiles = {"opentype/noto/NotoSansCJK-Regular.ttc",
                                                            "opentype/noto/NotoSansCJK-Bold.ttc",
                                                            "truetype/noto/NotoColorEmoji.ttf"};
// Below the system's font folder: Noto's core set, one face per script and weight.
constexpr std::string_view kNotoCoreFolder = "truetype/noto";

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
void unref(void* object) {
  g_object_unref(object);
}
template <class T>
using GObject = std::unique_ptr<T, decltype([](T* p) { unref(p); })>;

struct Block {
  std::string text;
  PangoAttrList* attrs;  // owned by the caller of typeset
  double space_after;
  bool right_to_left = false;  // from what is said, not from the name or time before it
};

void add_attr(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

PangoAttribute* rgb(std::string_view hex) {
  auto channel = [&](std::size_t at) {
    return static_cast<guint16>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16) * 257);
  };
  return pango_attr_foreground_new(channel(0), channel(2), channel(4));
}

// The colour emoji come before any other fallback (Noto's symbol faces draw some of them in black
// and white), and a face that holds pictures of fixed sizes instead of outlines (the colour
// emoji) is scaled to the size asked for, as the system's fontconfig rules do.
constexpr const char* kScaleBitmapFonts = R"(<?xml version="1.0"?>
<fontconfig>
  <match target="pattern">
    <edit name="family" mode="append"><string>Noto Color Emoji</string></edit>
  </match>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="pixelsizefixupfactor" mode="assign">
      <divide><name target="pattern">pixelsize</name><name target="font">pixelsize</name></divide>
    </edit>
  </match>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="matrix" mode="assign">
      <times>
        <name>matrix</name>
        <matrix>
          <name>pixelsizefixupfactor</name><double>0</double>
          <double>0</double><name>pixelsizefixupfactor</name>
        </matrix>
      </times>
    </edit>
    <edit name="size" mode="assign">
      <divide><name>size</name><name>pixelsizefixupfactor</name></divide>
    </edit>
  </match>
</fontconfig>
)";

// Fontconfig, FreeType and HarfBuzz read faces from files only, so each embedded face becomes a
// file in this process's memory, made once and kept for the life of the process.
Result<std::vector<std::string>> embedded_font_files() {
  static const Result<std::vector<std::string>> files = []() -> Result<std::vector<std::string>> {
    std::vector<std::string> paths;
    for (std::string_view bytes : {dejavu_sans_book(), dejavu_sans_bold()}) {
      const int fd = memfd_create("tolvanmere-font", MFD_CLOEXEC);
      if (fd < 0) return fail(fmt::format("cairo compile: font file: {}", std::strerror(errno)));
      if (int failed = util::write_all(fd, bytes); failed != 0) {
        close(fd);
        return fail(util::write_failure("cairo compile: font file", failed));
      }
      paths.push_back(fmt::format("/proc/self/fd/{}", fd));
    }
    return paths;
  }();
  return files;
}

// Whether a file of Noto's core folder joins the fallbacks: upright Regular and Bold, one design
// per script (the sans where the script has one; a serif only where it has none), and none of the
// display, UI, unjoined or alternative designs.
bool wanted_noto_face(const std::string& file, const std::set<std::string>& stems) {
  const std::size_t dash = file.rfind('-');
  if (dash == std::string::npos) return false;
  const std::string stem = file.substr(0, dash);
  const std::string style = file.substr(dash + 1);
  if (style != "Regular.ttf" && style != "Bold.ttf") return false;
  for (std::string_view variant : {"Display", "UI", "Mono", "Unjoined", "Slanted"}) {
    if (stem.find(variant) != std::string::npos) return false;
  }
  if (stem.starts_with("NotoSans")) {
    const std::string script = stem.substr(8);
    return !(script.starts_with("Tifinagh") && script != "Tifinagh");
  }
  if (stem.starts_with("NotoSerif")) {
    const std::string script = stem.substr(9);
    return !script.empty() && !stems.contains("NotoSans" + script);
  }
  return stem == "NotoMusic";  // the rest are other designs of scripts the sans faces cover
}

// Words fontconfig's rules take as they are: no mark-up and no wildcard.
bool plain_path(std::string_view path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
           c == '_' || c == '+';
  });
}

// Fontconfig reads the folder from the system's cache of it (a few milliseconds, where reading
// each face would take half a second), taking only the faces wanted. None when the folder's
// path cannot stand in a rule.
std::optional<std::string> noto_core_rules(const std::filesystem::path& folder) {
  if (!plain_path(folder.string())) return std::nullopt;
  std::error_code ec;
  std::set<std::string> stems, files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    files.insert(file);
    stems.insert(file.substr(0, file.rfind('-')));
  }
  std::string rules = R"(<?xml version="1.0"?>
<fontconfig>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <selectfont>
)";
  rules += "    <rejectfont><glob>" + folder.string() + "/*</glob></rejectfont>\n";
  for (const std::string& file : files) {
    if (!plain_path(file) || !wanted_noto_face(file, stems)) continue;
    rules += "    <acceptfont><glob>" + (folder / file).string() + "</glob></acceptfont>\n";
  }
  rules += "  </selectfont>\n</fontconfig>\n";
  return rules;
}

Result<PangoFontMap*> private_font_map(const std::filesystem::path& system_fonts) {
  auto embedded = TRY(embedded_font_files());
  FcConfig* config = FcConfigCreate();
  for (const std::string& path : embedded) {
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(config);
      return fail("cairo compile: the built-in font could not be loaded");
    }
  }
  // Without it the emoji font's large pictures would be set at their own size.
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kScaleBitmapFonts),
                                      FcTrue)) {
    FcConfigDestroy(config);
    return fail("cairo compile: the font rules could not be read");
  }
  // A missing fallback only leaves its characters as boxes.
  for (std::string_view file : kFallbackFiles) {
    const std::filesystem::path path = system_fonts / file;
    FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
  }
  const std::filesystem::path noto = system_fonts / kNotoCoreFolder;
  const auto rules = noto_core_rules(noto);
  if (rules && FcConfigParseAndLoadFromMemory(
                   config, reinterpret_cast<const FcChar8*>(rules->c_str()), FcFalse)) {
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(noto.c_str()));
  }
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) {
    FcConfigDestroy(config);
    return fail("cairo compile: no FreeType font map");
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  FcConfigDestroy(config);  // the map holds its own reference
  return map;
}

bool has_color_glyphs(PangoFont* font) {
  cairo_scaled_font_t* scaled =
      font ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
  if (!scaled || cairo_scaled_font_get_type(scaled) != CAIRO_FONT_TYPE_FT) return false;
  FT_Face face = cairo_ft_scaled_font_lock_face(scaled);
  const bool color = face && FT_HAS_COLOR(face);
  cairo_ft_scaled_font_unlock_face(scaled);
  return color;
}

// cairo draws the glyphs of a colour font (emoji) as pictures, which leaves their characters out
// of the PDF's text. A space glyph of the text font laid on each picture (it draws nothing)
// carries those characters, so the text reads back as written.
class ColorGlyphText {
 public:
  ColorGlyphText(PangoContext* context, const PangoFontDescription* description) {
    font_ = pango_context_load_font(context, description);
    scaled_ = font_ ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font_)) : nullptr;
    if (scaled_ && cairo_scaled_font_get_type(scaled_) == CAIRO_FONT_TYPE_FT) {
      if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled_)) {
        space_ = FT_Get_Char_Index(face, ' ');
        cairo_ft_scaled_font_unlock_face(scaled_);
      }
    }
  }
  ~ColorGlyphText() {
    if (font_) g_object_unref(font_);
  }
  ColorGlyphText(const ColorGlyphText&) = delete;
  ColorGlyphText& operator=(const ColorGlyphText&) = delete;

  // `x` and `baseline`: where the line was drawn.
  void carry(cairo_t* cr, PangoLayoutLine* line, const char* text, double x, double baseline) {
    if (space_ == 0) return;
    for (GSList* node = line->runs; node; node = node->next) {
      const auto* run = static_cast<const PangoGlyphItem*>(node->data);
      const PangoGlyphString* glyphs = run->glyphs;
      if (has_color_glyphs(run->item->analysis.font) && glyphs->num_glyphs > 0) {
        std::vector<cairo_glyph_t> spaces;
        double at = x;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
          spaces.push_back({space_, at, baseline});
          at += static_cast<double>(glyphs->glyphs[i].geometry.width) / PANGO_SCALE;
        }
        const cairo_text_cluster_t cluster{run->item->length, glyphs->num_glyphs};
        cairo_save(cr);
        cairo_set_scaled_font(cr, scaled_);
        cairo_show_text_glyphs(cr, text + run->item->offset, run->item->length, spaces.data(),
                               static_cast<int>(spaces.size()), &cluster, 1,
                               static_cast<cairo_text_cluster_flags_t>(0));
        cairo_restore(cr);
      }
      x += static_cast<double>(pango_glyph_string_get_width(run->glyphs)) / PANGO_SCALE;
    }
  }

 private:
  PangoFont* font_ = nullptr;
  cairo_scaled_font_t* scaled_ = nullptr;
  unsigned long space_ = 0;
};

// One window of a paragraph laid out: all of its lines are drawn in the paragraph's last window,
// all but its last one in the others.
struct LaidWindow {
  GObject<PangoLayout> layout;
  int drawn = 0;
  double space_after = -1;  // the paragraph's space below, on its last window
};

// Windows laid out with a font map of their own. Pango objects may be used by one thread at a
// time: the thread that laid a batch out hands it over whole and never touches it again.
struct LaidBatch {
  GObject<PangoFontMap> map;  // first: it outlives the context and layouts made from it
  GObject<PangoContext> context;
  // The same, for paragraphs that run right to left: a layout reads its direction from its
  // context whenever it is laid out again.
  GObject<PangoContext> right_to_left;
  std::vector<LaidWindow> windows;
  std::size_t bytes = 0;
};

PangoFontDescription* base_font() {
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(font, kBaseSize * PANGO_SCALE);
  return font;
}

// A font map and a context set up as the PDF surface sets one up, so that text is measured
// alike whichever thread lays it out.
Result<LaidBatch> new_batch(const std::filesystem::path& system_fonts) {
  LaidBatch batch;
  batch.map.reset(TRY(private_font_map(system_fonts)));
  batch.context.reset(pango_font_map_create_context(batch.map.get()));
  batch.right_to_left.reset(pango_font_map_create_context(batch.map.get()));
  pango_context_set_base_dir(batch.right_to_left.get(), PANGO_DIRECTION_RTL);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  Surface surface(cairo_pdf_surface_create_for_stream(nullptr, nullptr, kPageWidth, kPageHeight));
  Cairo cr(cairo_create(surface.get()));
  for (PangoContext* context : {batch.context.get(), batch.right_to_left.get()}) {
    pango_cairo_context_set_font_options(context, options);
    pango_cairo_update_context(cr.get(), context);
  }
  cairo_font_options_destroy(options);
  return batch;
}

// Pango's layout of a paragraph takes time that grows faster than its length (and the widths of
// a paragraph of megabytes overflow), so a paragraph is laid out a window at a time: the lines
// of a window but its last are the paragraph's own (each line is broken from its start alone),
// and the next window starts where that last line starts.
LaidWindow lay_window(const LaidBatch& batch, const PangoFontDescription* font, const Block& block,
                      std::size_t from, std::size_t& next) {
  std::size_t to = std::min(block.text.size(), from + kWindowBytes);
  while (to < block.text.size() && (static_cast<unsigned char>(block.text[to]) & 0xC0) == 0x80)
    --to;
  LaidWindow window;
  // Every window of a paragraph runs its way: a later window may start with a Latin word.
  window.layout.reset(
      pango_layout_new(block.right_to_left ? batch.right_to_left.get() : batch.context.get()));
  PangoLayout* layout = window.layout.get();
  pango_layout_set_auto_dir(layout, FALSE);
  if (block.right_to_left) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, block.text.data() + from, static_cast<int>(to - from));
  PangoAttrList* attrs = pango_attr_list_copy(block.attrs);
  if (from > 0) pango_attr_list_update(attrs, 0, static_cast<int>(from), 0);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  const int lines = pango_layout_get_line_count(layout);
  const bool last = to == block.text.size();
  window.drawn = last || lines < 2 ? lines : lines - 1;
  next = to;
  if (window.drawn < lines) {
    next = from + static_cast<std::size_t>(
                      pango_layout_get_line_readonly(layout, window.drawn)->start_index);
  }
  if (last) {
    window.space_after = block.space_after;
    next = std::string::npos;
  }
  return window;
}

// The blocks [first, last) of the document, laid out by one worker in batches of their own.
struct Part {
  std::size_t first = 0;
  std::size_t last = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LaidBatch> ready;
  bool done = false;
  std::optional<Error> failure;
};

// Parts of about this much text; a paragraph longer than that is a part of its own.
constexpr std::size_t kPartBytes = 1 << 20;
// Batches of about this much text; a part holds at most kReadyBatches laid out and not yet drawn,
// which bounds the memory the layouts take.
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr std::size_t kReadyBatches = 3;

std::vector<std::unique_ptr<Part>> cut_into_parts(const std::vector<Block>& blocks) {
  std::vector<std::unique_ptr<Part>> parts;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (parts.empty() || bytes >= kPartBytes) {
      parts.push_back(std::make_unique<Part>());
      parts.back()->first = i;
      bytes = 0;
    }
    parts.back()->last = i + 1;
    bytes += blocks[i].text.size();
  }
  return parts;
}

// A worker: lays out every part it takes, handing each batch over as it fills.
class Layouter {
 public:
  Layouter(const std::vector<Block>& blocks, const std::filesystem::path& system_fonts)
      : blocks_(blocks), system_fonts_(system_fonts), font_(base_font()) {}
  ~Layouter() { pango_font_description_free(font_); }
  Layouter(const Layouter&) = delete;
  Layouter& operator=(const Layouter&) = delete;

  void lay_out(Part& part) {
    Status laid = lay_out_blocks(part);
    std::lock_guard lock(part.mutex);
    if (!laid) part.failure = laid.error();
    part.done = true;
    part.changed.notify_all();
  }

 private:
  Status lay_out_blocks(Part& part) {
    auto batch = TRY(new_batch(system_fonts_));
    for (std::size_t b = part.first; b < part.last; ++b) {
      for (std::size_t from = 0; from != std::string::npos;) {
        if (batch.bytes >= kBatchBytes) {
          hand_over(part, std::move(batch));
          batch = TRY(new_batch(system_fonts_));
        }
        std::size_t next = 0;
        batch.windows.push_back(lay_window(batch, font_, blocks_[b], from, next));
        batch.bytes += (next == std::string::npos ? blocks_[b].text.size() : next) - from;
        from = next;
      }
    }
    hand_over(part, std::move(batch));
    return {};
  }

  static void hand_over(Part& part, LaidBatch batch) {
    std::unique_lock lock(part.mutex);
    part.changed.wait(lock, [&] { return part.ready.size() < kReadyBatches; });
    part.ready.push_back(std::move(batch));
    part.changed.notify_all();
  }

  const std::vector<Block>& blocks_;
  const std::filesystem::path& system_fonts_;
  PangoFontDescription* font_;
};

// Draws the laid-out lines in document order onto the pages.
class Typesetter {
 public:
  explicit Typesetter(cairo_t* cr) : cr_(cr), font_(base_font()) {}
  ~Typesetter() { pango_font_description_free(font_); }
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  void draw(const LaidBatch& batch) {
    ColorGlyphText color_text(batch.context.get(), font_);
    for (const LaidWindow& window : batch.windows) {
      PangoLayoutIter* iter = pango_layout_get_iter(window.layout.get());
      const char* text = pango_layout_get_text(window.layout.get());
      for (int i = 0; i < window.drawn; ++i, pango_layout_iter_next_line(iter)) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        const double top = static_cast<double>(logical.y) / PANGO_SCALE;
        const double height = static_cast<double>(logical.height) / PANGO_SCALE;
        const double baseline =
            static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
        if (y_ + height > kPageHeight - kMargin && y_ > kMargin) new_page();
        const double x = kMargin + static_cast<double>(logical.x) / PANGO_SCALE;
        cairo_move_to(cr_, x, y_ + baseline - top);
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        pango_cairo_show_layout_line(cr_, line);
        color_text.carry(cr_, line, text, x, y_ + baseline - top);
        y_ += height;
      }
      pango_layout_iter_free(iter);
      if (window.space_after >= 0) y_ += window.space_after;
    }
  }

 private:
  void new_page() {
    cairo_show_page(cr_);
    y_ = kMargin;
  }

  cairo_t* cr_;
  PangoFontDescription* font_;
  double y_ = kMargin;
};

// Lays the blocks out on worker threads, a part each at a time, while this thread draws the
// parts in order as their batches come.
Status set_blocks(cairo_t* cr, const std::vector<Block>& blocks,
                  const std::filesystem::path& system_fonts) {
  std::vector<std::unique_ptr<Part>> parts = cut_into_parts(blocks);
  std::atomic<std::size_t> next_part{0};
  const std::size_t workers =
      std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<std::jthread> threads;
  for (std::size_t w = 0; w < std::min(workers, parts.size()); ++w) {
    threads.emplace_back([&] {
      Layouter layouter(blocks, system_fonts);
      for (std::size_t i = next_part++; i < parts.size(); i = next_part++) {
        layouter.lay_out(*parts[i]);
      }
    });
  }
  Typesetter typesetter(cr);
  std::optional<Error> failure;
  for (const auto& part : parts) {
    for (;;) {
      std::unique_lock lock(part->mutex);
      part->changed.wait(lock, [&] { return !part->ready.empty() || part->done; });
      if (part->ready.empty()) {
        if (part->failure && !failure) failure = part->failure;
        break;
      }
      LaidBatch batch = std::move(part->ready.front());
      part->ready.pop_front();
      part->changed.notify_all();
      lock.unlock();
      if (!failure) typesetter.draw(batch);
    }
  }
  threads.clear();
  if (failure) return fail(*failure);
  return {};
}

Block title_block(const std::string& title) {
  Block block{title, pango_attr_list_new(), 0.8 * kEm, util::is_right_to_left(title)};
  add_attr(block.attrs, pango_attr_size_new_absolute(18 * PANGO_SCALE), 0, title.size());
  add_attr(block.attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, title.size());
  return block;
}

Block segment_block(const PreparedExport& p, const SpeakerColorIndex& colors, std::size_t i) {
  const db::SegmentRow& s = p.segments[i];
  Block block{"", pango_attr_list_new(), 0.5 * kEm, util::is_right_to_left(s.text)};
  if (p.options.includeSpeakerNames) {
    block.text = p.shown_names[i];
    add_attr(block.attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, block.text.size());
    if (p.options.colorSpeakers) {
      add_attr(block.attrs, rgb(speaker_color(colors, s.speaker_key)), 0, block.text.size());
    }
    // A word space, then a space of 0.4 em set as a spacing after it.
    const std::size_t gap = block.text.size();
    block.text += " ";
    add_attr(block.attrs, pango_attr_letter_spacing_new(static_cast<int>(0.4 * kEm * PANGO_SCALE)),
             gap, gap + 1);
    block.text += " ";
  }
  if (p.timed) {
    const std::size_t stamp = block.text.size();
    block.text += format_time_range(s.start_seconds, s.end_seconds, p.options);
    add_attr(block.attrs, rgb("6E6E6E"), stamp, block.text.size());
  }
  if (!block.text.empty()) block.text += "\u2028";  // a forced line break inside the paragraph
  block.text += util::trim_unicode_space(s.text);
  return block;
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> render_pdf(const PreparedExport& p) {
  return render_pdf(p, kSystemFontFolder);
}

Result<std::string> render_pdf(const PreparedExport& p, const std::filesystem::path& system_fonts) {
  std::vector<Block> blocks;
  blocks.reserve(p.segments.size() + 1);
  blocks.push_back(title_block(p.job_name));
  const SpeakerColorIndex colors = build_speaker_color_index(p.speakers);
  for (std::size_t i = 0; i < p.segments.size(); ++i) blocks.push_back(segment_block(p, colors, i));
  std::string bytes;
  Surface surface(
      cairo_pdf_surface_create_for_stream(append_to_string, &bytes, kPageWidth, kPageHeight));
  Cairo cr(cairo_create(surface.get()));
  Status set = set_blocks(cr.get(), blocks, system_fonts);
  for (Block& block : blocks) pango_attr_list_unref(block.attrs);
  TRY(std::move(set));
  if (cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    return fail(fmt::format("cairo compile: {}", cairo_status_to_string(status)));
  }
  cr.reset();
  cairo_surface_finish(surface.get());
  if (cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    return fail(fmt::format("cairo pdf export: {}", cairo_status_to_string(status)));
  }
  surface.reset();
  return bytes;
}

}  // namespace tolvanmere::exports
