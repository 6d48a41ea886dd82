// The AVX-512 VNNI set with its products on 8-bit activations on AMX tiles. Linux hands a
// process the tile registers' state only when asked (util::tile_state_permitted()), and a
// thread's tile instructions fault unless the thread holds a tile configuration: the set exists
// only after the permission was granted, and every product loads its configuration on its thread
// before its first tile instruction.
#include <immintrin.h>

#include "stt/whisper/kernel_sets.hpp"
#include "util/signal_stack.hpp"

namespace tolvanmere::stt::whisper {

void vnni_gemm_q8(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels, std::int64_t rows,
                  const float* bias, float* y, std::int64_t ldy, bool signed_codes);
const KernelSet& avx512_vnni_kernel_set();

namespace {

// Palette 1's configuration: tile 0 the activations (16 rows of a block's 32 bytes), tile 1 a
// block of the panel's codes (8 groups of 16 outputs' four bytes), tile 2 the sums (16 rows of 16
// 32-bit integers).
struct alignas(64) TileConfig {
  std::uint8_t palette = 1;
  std::uint8_t start_row = 0;
  std::uint8_t reserved[14] = {};
  std::uint16_t bytes_per_row[16] = {32, 64, 64};
  std::uint8_t rows[16] = {16, 8, 16};
};

constexpr std::int64_t kTileRows = 16;

}  // namespace

#pragma GCC push_options
#pragma GCC target("amx-tile,amx-int8,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx2,fma,f16c")
// GCC 12's AVX-512 headers start some intrinsics from an "undefined" register and then warn
// about it when they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// The tiles configured for one product on this thread, from its first tile instruction to its
// last: other code on the thread (a runtime's own tile products, say) may have loaded another
// configuration or released the tiles since the last product, and may count on finding its own
// configuration after this one, so ours is loaded every time and what was there put back.
class ConfiguredTiles {
 public:
  ConfiguredTiles() {
    _tile_storeconfig(before_);
    static const TileConfig ours;
    _tile_loadconfig(&ours);
  }
  ~ConfiguredTiles() {
    // Palette 0: the thread held no configuration.
    if (before_[0] == 0)
      _tile_release();
    else
      _tile_loadconfig(before_);
  }
  ConfiguredTiles(const ConfiguredTiles&) = delete;
  ConfiguredTiles& operator=(const ConfiguredTiles&) = delete;

 private:
  // As the processor stores it, with no initial values: the intrinsics tell the compiler of
  // only a few of the 64 bytes, so no store of ours may be left to move past theirs.
  alignas(64) std::uint8_t before_[64];
};

// Sixteen input rows by the sixteen outputs of one panel: a block's integer sums in one tile
// product (signed activations by unsigned codes), then scaled in f32 as the VNNI tile does.
void amx_tile(const Q8Rows& x, std::int64_t t0, const std::uint8_t* panel, const float* bias,
              float* y, std::int64_t ldy, std::int64_t width, bool signed_codes) {
  const std::int64_t blocks = x.k / 32;
  const __mmask16 mask = static_cast<__mmask16>((1u << width) - 1u);
  const __m512 b = bias ? _mm512_maskz_loadu_ps(mask, bias) : _mm512_setzero_ps();
  __m512 acc[kTileRows];
  for (auto& a : acc) a = b;
  alignas(64) std::int32_t sums[kTileRows][16];
  for (std::int64_t blk = 0; blk < blocks; ++blk) {
    const std::uint8_t* pb = panel + blk * kQ8PanelBlockBytes;
    _tile_zero(2);
    _tile_loadd(0, x.q + t0 * x.k + blk * 32, x.k);
    _tile_loadd(1, pb + 2 * kQ8PanelRows * 4, 64);
    _tile_dpbsud(2, 0, 1);
    _tile_stored(2, sums, 64);
    const __m512 scales = _mm512_loadu_ps(pb);
    const __m512 adds = _mm512_loadu_ps(pb + kQ8PanelRows * 4);
#pragma GCC unroll 16
    for (std::int64_t i = 0; i < kTileRows; ++i) {
      const std::int64_t at = (t0 + i) * blocks + blk;
      __m512i s = _mm512_load_si512(sums[i]);
      if (signed_codes) s = _mm512_add_epi32(s, _mm512_set1_epi32(-128 * x.sum[at]));
      acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s),
                               _mm512_mul_ps(scales, _mm512_set1_ps(x.d[at])), acc[i]);
      if (!signed_codes) acc[i] = _mm512_fmadd_ps(adds, _mm512_set1_ps(x.s[at]), acc[i]);
    }
  }
  for (std::int64_t i = 0; i < kTileRows; ++i) _mm512_mask_storeu_ps(y + i * ldy, mask, acc[i]);
}

// Whole tiles of input rows on the tiles, the rows after them on VNNI.
void amx_gemm_q8(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels, std::int64_t rows,
                 const float* bias, float* y, std::int64_t ldy, bool signed_codes) {
  const std::int64_t blocks = x.k / 32;
  const std::int64_t whole = n / kTileRows * kTileRows;
  if (whole > 0) {
    const ConfiguredTiles tiles;
    for (std::int64_t r0 = 0; r0 < rows; r0 += kQ8PanelRows) {
      const std::uint8_t* panel = panels + r0 / kQ8PanelRows * blocks * kQ8PanelBlockBytes;
      const std::int64_t width = rows - r0 < kQ8PanelRows ? rows - r0 : kQ8PanelRows;
      for (std::int64_t t = 0; t < whole; t += kTileRows)
        amx_tile(x, t, panel, bias ? bias + r0 : nullptr, y + t * ldy + r0, ldy, width,
                 signed_codes);
    }
  }
  if (whole == n) return;
  const Q8Rows rest{x.q + whole * x.k, x.d + whole * blocks, x.s + whole * blocks,
                    x.sum + whole * blocks, x.k};
  vnni_gemm_q8(rest, n - whole, panels, rows, bias, y + whole * ldy, ldy, signed_codes);
}

}  // namespace

#pragma GCC diagnostic pop
#pragma GCC pop_options

const KernelSet* amx_kernel_set() {
  static const KernelSet* set = []() -> const KernelSet* {
    if (!util::tile_state_permitted()) return nullptr;
    static KernelSet tiles = avx512_vnni_kernel_set();
    tiles.name = "amx";
    tiles.gemm_q8 = amx_gemm_q8;
    tiles.q8_tile_rows = kTileRows;
    return &tiles;
  }();
  return set;
}

}  // namespace tolvanmere::stt::whisper
