// Progressive JPEGs rewritten as baseline files with the very same coefficients, a band of rows
// at a time.
//
// libjpeg decodes a progressive file into coefficient arrays of the whole image (six bytes a
// pixel for 4:4:4 colour, 52 MB for an 8.7-megapixel page), because every scan adds to every
// block. But each scan is a stream of its own: it can be decoded a band of block rows at a time
// when its reading position, DC predictions, end-of-band run and restart count are kept between
// bands. Here every scan in turn decodes the first band, then every scan the second, and so on;
// once the last scan has passed a band, its blocks are final and are coded into the baseline file
// straight away. A band of blocks is all the memory the coefficients need.
//
// The file written is byte for byte the one libjpeg's transcoding writes for the same
// coefficients (jpeg_write_coefficients with the source's critical parameters): JFIF header,
// the source's quantisation tables, the standard Huffman tables, one interleaved scan.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/codec_internal.hpp"
#include "image/jpeg_blocks.hpp"
#include "image/jpeg_errors.hpp"
#include "image/jpeg_markers.hpp"

namespace pagelark::image::detail {
namespace {

constexpr int MOST_COMPONENTS = 4;
constexpr int MAX_BLOCKS_IN_MCU = 10;
constexpr std::size_t MOST_SCANS = 1000;
// Rows of MCUs decoded and coded together. One: a reader that stops early (the safety scan, at
// the first rows that show ink) then has hardly more of the copy made than it reads, and the
// band's coefficients (tens of kilobytes) stay in the cache. Whole copies take no longer than
// with bands of four rows.
constexpr int BAND_MCU_ROWS = 1;

// Blocks are kept in coding (zigzag) order here, which both the scans and the baseline coding
// walk; only the quantisation tables are in the blocks' row order.

// ---------------------------------------------------------------------------------------------
// Reading

// Entropy-coded bytes, most significant bit first, with stuffed zero bytes removed. Reading stops
// at the first marker; past it the reader yields zeros and counts them, so that a segment that
// needed more bits than it holds is seen once it is done.
class BitReader {
 public:
  BitReader(const std::uint8_t* begin, const std::uint8_t* end) : p_(begin), end_(end) {}

  void fill() {
    while (bits_ <= 56) {
      std::uint64_t byte = 0;
      if (!stopped_ && p_ < end_ && (*p_ != 0xFF || (p_ + 1 < end_ && p_[1] == 0))) {
        byte = *p_;
        p_ += byte == 0xFF ? 2 : 1;
      } else {
        stopped_ = true;
        pad_ += 8;
      }
      buffer_ |= byte << (56 - bits_);
      bits_ += 8;
    }
  }
  // At least 32 bits are available after this.
  void ensure() {
    if (bits_ < 32) fill();
  }
  [[nodiscard]] std::uint32_t peek(int n) const {
    return static_cast<std::uint32_t>(buffer_ >> (64 - n));
  }
  void skip(int n) {
    buffer_ <<= n;
    bits_ -= n;
  }
  std::uint32_t take(int n) {
    if (n == 0) return 0;
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // Whether the segment so far held every bit read from it.
  [[nodiscard]] bool sound() const { return bits_ >= pad_; }
  // The segment ended exactly: only the padding of its last byte is left, and the next byte is a
  // marker. Returns where that marker starts.
  [[nodiscard]] const std::uint8_t* end_of_segment() {
    fill();
    if (!stopped_ || bits_ < pad_ || bits_ - pad_ >= 8) return nullptr;
    return p_;
  }
  void restart(const std::uint8_t* at) {
    p_ = at;
    buffer_ = 0;
    bits_ = 0;
    pad_ = 0;
    stopped_ = false;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;
  int bits_ = 0;
  int pad_ = 0;
  bool stopped_ = false;
};

// A Huffman table for decoding: codes of up to FAST_BITS bits looked up at once, longer ones by
// length.
class HuffmanDecoder {
 public:
  static constexpr int FAST_BITS = 9;

  // From a DHT segment's counts and symbols; false for a table that does not describe a code.
  bool build(const std::array<std::uint8_t, 16>& counts, std::span<const std::uint8_t> symbols,
             bool dc) {
    std::size_t total = 0;
    for (const std::uint8_t c : counts) total += c;
    if (total > 256 || total != symbols.size()) return false;
    std::copy(symbols.begin(), symbols.end(), symbols_.begin());
    if (dc && std::any_of(symbols.begin(), symbols.end(), [](std::uint8_t s) { return s > 15; })) {
      return false;
    }
    std::int32_t code = 0;
    std::size_t index = 0;
    for (int length = 1; length <= 16; ++length) {
      const int count = counts[static_cast<std::size_t>(length - 1)];
      offset_[static_cast<std::size_t>(length)] = static_cast<std::int32_t>(index) - code;
      for (int i = 0; i < count; ++i, ++code, ++index) {
        // Codes past the last but one of their length (all ones is reserved), as libjpeg refuses
        // them: the counts are inconsistent.
        if (code >= (1 << length) - 1) return false;
        if (length <= FAST_BITS) {
          const int spread = FAST_BITS - length;
          for (int j = 0; j < (1 << spread); ++j) {
            fast_[static_cast<std::size_t>((code << spread) | j)] =
                static_cast<std::uint16_t>((length << 8) | symbols_[index]);
          }
        }
      }
      max_code_[static_cast<std::size_t>(length)] = count != 0 ? code - 1 : -1;
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 for a code the table does not have.
  int decode(BitReader& bits) const {
    const std::uint16_t entry = fast_[bits.peek(FAST_BITS)];
    if (entry != 0) {
      bits.skip(entry >> 8);
      return entry & 0xFF;
    }
    const std::uint32_t look = bits.peek(16);
    for (int length = FAST_BITS + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(look >> (16 - length));
      if (code <= max_code_[static_cast<std::size_t>(length)]) {
        const int index = code + offset_[static_cast<std::size_t>(length)];
        if (index < 0 || index > 255) return -1;
        bits.skip(length);
        return symbols_[static_cast<std::size_t>(index)];
      }
    }
    return -1;
  }

 private:
  std::array<std::uint16_t, 1 << FAST_BITS> fast_{};
  std::array<std::int32_t, 17> max_code_{};
  std::array<std::int32_t, 17> offset_{};
  std::array<std::uint8_t, 256> symbols_{};
};

// A value of `s` bits as the JPEG standard's EXTEND makes it signed.
inline int extend(std::uint32_t v, int s) {
  return s == 0 ? 0
                : (v < (1U << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v));
}

// What libjpeg reads from the file's header, and what its transcoding copies from it.
struct Frame {
  int width = 0;
  int height = 0;
  int count = 0;  // components
  struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    int quant = 0;
    int width_in_blocks = 0;
    int height_in_blocks = 0;
  };
  std::array<Component, MOST_COMPONENTS> components{};
  std::array<std::array<std::uint16_t, 64>, NUM_QUANT_TBLS> quant{};  // natural order
  std::array<bool, NUM_QUANT_TBLS> quant_defined{};
  bool jfif = false;
  int jfif_major = 1;
  int jfif_minor = 1;
  int density_unit = 0;
  int x_density = 1;
  int y_density = 1;
};

// The frame of an undamaged 8-bit progressive Huffman JPEG that is gray (`gray`) or
// three-component YCbCr; false for any other file. No object with a destructor lives across
// setjmp here.
bool read_frame(std::span<const std::uint8_t> data, bool gray, Frame& frame) {
  jpeg_decompress_struct src{};
  JpegErrorManager err{};
  src.err = jpeg_errors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_decompress(&src);
  jpeg_mem_src(&src, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&src, TRUE);
  bool suitable = src.progressive_mode != FALSE && src.arith_code == FALSE &&
                  src.data_precision == 8 && err.base.num_warnings == 0 &&
                  (gray ? src.jpeg_color_space == JCS_GRAYSCALE && src.num_components == 1
                        : src.jpeg_color_space == JCS_YCbCr && src.num_components == 3);
  for (int ci = 0; suitable && ci < src.num_components; ++ci) {
    if (src.comp_info[ci].quant_tbl_no < 0 || src.comp_info[ci].quant_tbl_no >= NUM_QUANT_TBLS) {
      suitable = false;
    }
  }
  if (suitable) {
    frame.width = static_cast<int>(src.image_width);
    frame.height = static_cast<int>(src.image_height);
    frame.count = src.num_components;
    for (int ci = 0; ci < src.num_components; ++ci) {
      const jpeg_component_info& info = src.comp_info[ci];
      Frame::Component& c = frame.components[static_cast<std::size_t>(ci)];
      c.id = info.component_id;
      c.h = info.h_samp_factor;
      c.v = info.v_samp_factor;
      c.quant = info.quant_tbl_no;
      c.width_in_blocks = static_cast<int>(info.width_in_blocks);
      c.height_in_blocks = static_cast<int>(info.height_in_blocks);
    }
    for (std::size_t t = 0; t < NUM_QUANT_TBLS; ++t) {
      const JQUANT_TBL* table = src.quant_tbl_ptrs[t];
      frame.quant_defined[t] = table != nullptr;
      if (table != nullptr) std::copy_n(table->quantval, 64, frame.quant[t].begin());
    }
    frame.jfif = src.saw_JFIF_marker != FALSE;
    frame.jfif_major = src.JFIF_major_version;
    frame.jfif_minor = src.JFIF_minor_version;
    frame.density_unit = src.density_unit;
    frame.x_density = src.X_density;
    frame.y_density = src.Y_density;
  }
  jpeg_destroy_decompress(&src);
  return suitable;
}

struct Scan {
  int count = 0;  // components in the scan
  std::array<int, MOST_COMPONENTS> components{};
  std::array<const HuffmanDecoder*, MOST_COMPONENTS> dc{};  // the tables it decodes with
  std::array<const HuffmanDecoder*, MOST_COMPONENTS> ac{};
  int ss = 0;
  int se = 0;
  int ah = 0;
  int al = 0;
  int restart_interval = 0;
  const std::uint8_t* begin = nullptr;  // entropy-coded data
  const std::uint8_t* end = nullptr;    // the marker after it
};

// Where the entropy-coded data starting at `p` ends: the first marker other than a restart.
const std::uint8_t* end_of_entropy_data(const std::uint8_t* p, const std::uint8_t* end) {
  p = next_marker(p, end);
  return end - p < 2 ? end : p;
}

// The scans of the file in order, with the tables each was coded with, checked against the
// progression rules libjpeg holds files to (it warns about or refuses anything else) and for
// completeness: every coefficient of every component refined to its last bit, so that libjpeg
// decodes the coefficients as they stand. False at the first irregularity.
class ScanPlan {
 public:
  bool read(std::span<const std::uint8_t> data, const Frame& frame) {
    frame_ = &frame;
    for (int c = 0; c < frame.count; ++c) known_down_to_[static_cast<std::size_t>(c)].fill(-1);
    const std::uint8_t* p = data.data();
    const std::uint8_t* end = p + data.size();
    if (end - p < 2 || p[0] != 0xFF || p[1] != 0xD8) return false;
    p += 2;
    bool framed = false;
    int restart_interval = 0;
    for (;;) {
      if (end - p < 2 || p[0] != 0xFF) return false;
      const int marker = p[1];
      p += 2;
      if (marker == 0xD9) break;  // EOI
      if (end - p < 2) return false;
      const std::size_t length = (static_cast<std::size_t>(p[0]) << 8) | p[1];
      if (length < 2 || static_cast<std::size_t>(end - p) < length) return false;
      const std::span<const std::uint8_t> segment(p + 2, length - 2);
      p += length;
      if (marker == 0xC2) {
        if (framed || !check_frame(segment)) return false;
        framed = true;
      } else if (marker == 0xC4) {
        if (!read_tables(segment)) return false;
      } else if (marker == 0xDB) {
        // The copy is written with the tables read before the first scan.
        if (!scans_.empty()) return false;
      } else if (marker == 0xDD) {
        if (segment.size() != 2) return false;
        restart_interval = (segment[0] << 8) | segment[1];
      } else if (marker == 0xDA) {
        if (!framed) return false;
        Scan scan;
        if (!read_scan_header(segment, scan)) return false;
        scan.restart_interval = restart_interval;
        scan.begin = p;
        scan.end = end_of_entropy_data(p, end);
        p = scan.end;
        // Real files have a dozen or two; each scan is revisited for every band.
        if (scans_.size() == MOST_SCANS) return false;
        scans_.push_back(scan);
      } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
        // Application data and comments carry nothing the coefficients depend on.
      } else {
        return false;
      }
    }
    for (int c = 0; c < frame.count; ++c) {
      for (const int bit : known_down_to_[static_cast<std::size_t>(c)]) {
        if (bit != 0) return false;
      }
    }
    return !scans_.empty();
  }

  [[nodiscard]] const std::vector<Scan>& scans() const { return scans_; }

 private:
  bool check_frame(std::span<const std::uint8_t> s) const {
    if (s.size() < 6 || s[0] != 8) return false;
    const int height = (s[1] << 8) | s[2];
    const int width = (s[3] << 8) | s[4];
    const int count = s[5];
    if (height != frame_->height || width != frame_->width || count != frame_->count ||
        s.size() != 6 + 3 * static_cast<std::size_t>(count)) {
      return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      const Frame::Component& c = frame_->components[i];
      if (s[6 + 3 * i] != c.id || (s[7 + 3 * i] >> 4) != c.h || (s[7 + 3 * i] & 15) != c.v ||
          s[8 + 3 * i] != c.quant) {
        return false;
      }
    }
    return true;
  }

  bool read_tables(std::span<const std::uint8_t> s) {
    while (!s.empty()) {
      if (s.size() < 17) return false;
      const int kind = s[0] >> 4;
      const int slot = s[0] & 15;
      if (kind > 1 || slot > 3) return false;
      std::array<std::uint8_t, 16> counts{};
      std::size_t total = 0;
      for (std::size_t i = 0; i < 16; ++i) {
        counts[i] = s[1 + i];
        total += counts[i];
      }
      if (s.size() < 17 + total) return false;
      // A table may be redefined between scans; those before keep theirs. It is built when a
      // scan first uses it, so that a file of countless definitions costs no memory.
      Definition& definition = (kind == 0 ? dc_ : ac_)[static_cast<std::size_t>(slot)];
      definition.counts = counts;
      definition.symbols = s.subspan(17, total);
      definition.built = nullptr;
      definition.defined = true;
      s = s.subspan(17 + total);
    }
    return true;
  }

  bool read_scan_header(std::span<const std::uint8_t> s, Scan& scan) {
    if (s.empty()) return false;
    scan.count = s[0];
    if (scan.count < 1 || scan.count > frame_->count ||
        s.size() != 1 + 2 * static_cast<std::size_t>(scan.count) + 3) {
      return false;
    }
    int blocks = 0;
    std::array<std::size_t, MOST_COMPONENTS> dc_slot{};  // the table slots each component names
    std::array<std::size_t, MOST_COMPONENTS> ac_slot{};
    for (std::size_t i = 0; i < static_cast<std::size_t>(scan.count); ++i) {
      const int id = s[1 + 2 * i];
      int found = -1;
      for (int c = 0; c < frame_->count; ++c) {
        if (frame_->components[static_cast<std::size_t>(c)].id == id) found = c;
      }
      if (found < 0) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (scan.components[j] == found) return false;
      }
      const std::uint8_t tables = s[2 + 2 * i];
      if ((tables >> 4) > 3 || (tables & 15) > 3) return false;
      scan.components[i] = found;
      dc_slot[i] = tables >> 4;
      ac_slot[i] = tables & 15;
      const Frame::Component& c = frame_->components[static_cast<std::size_t>(found)];
      blocks += c.h * c.v;
    }
    const std::size_t at = 1 + 2 * static_cast<std::size_t>(scan.count);
    scan.ss = s[at];
    scan.se = s[at + 1];
    scan.ah = s[at + 2] >> 4;
    scan.al = s[at + 2] & 15;
    if (scan.count > 1 && blocks > MAX_BLOCKS_IN_MCU) return false;
    if (scan.ss == 0) {
      if (scan.se != 0) return false;
    } else if (scan.ss > scan.se || scan.se > 63 || scan.count != 1) {
      return false;
    }
    if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(scan.count); ++i) {
      auto& known = known_down_to_[static_cast<std::size_t>(scan.components[i])];
      if (scan.ss > 0 && known[0] < 0) return false;
      for (int k = scan.ss; k <= scan.se; ++k) {
        const int bit = known[static_cast<std::size_t>(k)];
        if (scan.ah == 0 ? bit >= 0 : bit != scan.ah) return false;
        known[static_cast<std::size_t>(k)] = scan.al;
      }
      // DC refinement reads raw bits and needs no table.
      if (scan.ss == 0 && scan.ah == 0) {
        scan.dc[i] = table(dc_[dc_slot[i]], true);
        if (scan.dc[i] == nullptr) return false;
      }
      if (scan.ss > 0) {
        scan.ac[i] = table(ac_[ac_slot[i]], false);
        if (scan.ac[i] == nullptr) return false;
      }
    }
    return true;
  }

  // A DHT table as last defined.
  struct Definition {
    std::array<std::uint8_t, 16> counts{};
    std::span<const std::uint8_t> symbols;
    const HuffmanDecoder* built = nullptr;
    bool defined = false;
  };

  // The decoder of the table as now defined; null for a table never defined or not a code.
  const HuffmanDecoder* table(Definition& definition, bool dc) {
    if (!definition.defined) return nullptr;
    if (definition.built == nullptr) {
      auto decoder = std::make_unique<HuffmanDecoder>();
      if (!decoder->build(definition.counts, definition.symbols, dc)) return nullptr;
      definition.built = decoder.get();
      tables_.push_back(std::move(decoder));
    }
    return definition.built;
  }

  const Frame* frame_ = nullptr;
  std::vector<Scan> scans_;
  std::vector<std::unique_ptr<HuffmanDecoder>> tables_;
  std::array<Definition, 4> dc_{};
  std::array<Definition, 4> ac_{};
  // Per component and zigzag position, the low bit the coefficient is known down to; -1 before
  // its first scan.
  std::array<std::array<int, 64>, MOST_COMPONENTS> known_down_to_{};
};

// Which of a block's 64 coefficients are nonzero: bit k for coding position k.
std::uint64_t nonzero_mask(const JCOEF* block) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    // Saturation keeps nonzero values nonzero.
    const __m128i zeros = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero);
    mask |= static_cast<std::uint64_t>(~static_cast<unsigned>(_mm_movemask_epi8(zeros)) & 0xFFFFU)
            << i;
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(block[k] != 0) << k;
  return mask;
#endif
}

// Bits first to last of a 64-bit mask.
constexpr std::uint64_t bit_range(int first, int last) {
  return (last == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1) &
         ~((std::uint64_t{1} << first) - 1);
}

// The blocks of a band of MCU rows, per component: `across` blocks a row, whole MCUs wide, each
// in coding order.
struct Band {
  struct Plane {
    std::vector<JCOEF> coefficients;  // 64 a block
    int across = 0;
    JCOEF* block(int row, int column) {
      return coefficients.data() +
             (static_cast<std::size_t>(row) * static_cast<std::size_t>(across) +
              static_cast<std::size_t>(column)) *
                 DCTSIZE2;
    }
  };
  std::array<Plane, MOST_COMPONENTS> planes;
  int first_row = 0;  // the band's first MCU row
};

// The block layout of the frame as libjpeg sees it: a one-component frame is coded a block at a
// time whatever its sampling factors say.
struct Layout {
  int count = 0;
  std::array<int, MOST_COMPONENTS> h{};
  std::array<int, MOST_COMPONENTS> v{};
  std::array<int, MOST_COMPONENTS> width_in_blocks{};
  std::array<int, MOST_COMPONENTS> height_in_blocks{};
  int mcus_across = 0;
  int mcu_rows = 0;

  explicit Layout(const Frame& frame) : count(frame.count) {
    int max_h = 1;
    int max_v = 1;
    for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) {
      const Frame::Component& component = frame.components[c];
      h[c] = count == 1 ? 1 : component.h;
      v[c] = count == 1 ? 1 : component.v;
      width_in_blocks[c] = component.width_in_blocks;
      height_in_blocks[c] = component.height_in_blocks;
      max_h = std::max(max_h, h[c]);
      max_v = std::max(max_v, v[c]);
    }
    mcus_across = (frame.width + 8 * max_h - 1) / (8 * max_h);
    mcu_rows = (frame.height + 8 * max_v - 1) / (8 * max_v);
    if (count == 1) {
      mcus_across = width_in_blocks[0];
      mcu_rows = height_in_blocks[0];
    }
  }
};

// One scan's decoding, resumed band after band.
class ScanDecoder {
 public:
  ScanDecoder(const Scan& scan, const Layout& layout)
      : scan_(scan),
        layout_(layout),
        bits_(scan.begin, scan.end),
        restarts_to_go_(scan.restart_interval) {}

  // Decodes the scan's blocks in the band's MCU rows; false at the first irregularity.
  bool decode(Band& band, int rows) {
    if (scan_.count > 1) {
      for (int my = band.first_row; my < band.first_row + rows; ++my) {
        for (int mx = 0; mx < layout_.mcus_across; ++mx) {
          if (!next_mcu()) return false;
          for (std::size_t i = 0; i < static_cast<std::size_t>(scan_.count); ++i) {
            const auto c = static_cast<std::size_t>(scan_.components[i]);
            for (int y = 0; y < layout_.v[c]; ++y) {
              for (int x = 0; x < layout_.h[c]; ++x) {
                JCOEF* block = band.planes[c].block((my - band.first_row) * layout_.v[c] + y,
                                                    mx * layout_.h[c] + x);
                if (!decode_dc(i, block)) return false;
              }
            }
          }
        }
      }
      return true;
    }
    // One component: its own blocks only, row by row, none of the MCUs' padding.
    const auto c = static_cast<std::size_t>(scan_.components[0]);
    const int first = band.first_row * layout_.v[c];
    const int last = std::min((band.first_row + rows) * layout_.v[c], layout_.height_in_blocks[c]);
    for (int by = first; by < last; ++by) {
      for (int bx = 0; bx < layout_.width_in_blocks[c]; ++bx) {
        if (!next_mcu()) return false;
        JCOEF* block = band.planes[c].block(by - first, bx);
        const bool ok = scan_.ss == 0   ? decode_dc(0, block)
                        : scan_.ah == 0 ? decode_ac_first(block)
                                        : decode_ac_refine(block);
        if (!ok) return false;
      }
    }
    return true;
  }

  // Whether the scan's data held exactly what was decoded.
  bool finished() { return bits_.end_of_segment() == scan_.end; }

 private:
  // Steps over the restart marker due before the next MCU.
  bool next_mcu() {
    if (scan_.restart_interval == 0) return true;
    if (restarts_to_go_ == 0) {
      const std::uint8_t* marker = bits_.end_of_segment();
      if (marker == nullptr || scan_.end - marker < 2 || marker[0] != 0xFF ||
          marker[1] != 0xD0 + next_restart_) {
        return false;
      }
      bits_.restart(marker + 2);
      next_restart_ = (next_restart_ + 1) & 7;
      predictions_.fill(0);
      eob_run_ = 0;
      restarts_to_go_ = scan_.restart_interval;
    }
    --restarts_to_go_;
    return true;
  }

  bool decode_dc(std::size_t i, JCOEF* block) {
    bits_.ensure();
    if (scan_.ah != 0) {
      if (bits_.take(1) != 0) block[0] = static_cast<JCOEF>(block[0] | (1 << scan_.al));
      return true;
    }
    const int s = scan_.dc[i]->decode(bits_);
    if (s < 0) return false;
    const std::int64_t value = std::int64_t{predictions_[i]} + extend(bits_.take(s), s);
    if (value > INT32_MAX || value < INT32_MIN) return false;
    predictions_[i] = static_cast<int>(value);
    block[0] = static_cast<JCOEF>(static_cast<unsigned>(predictions_[i]) << scan_.al);
    return bits_.sound();
  }

  bool decode_ac_first(JCOEF* block) {
    if (eob_run_ > 0) {
      --eob_run_;
      return true;
    }
    const HuffmanDecoder& table = *scan_.ac[0];
    for (int k = scan_.ss; k <= scan_.se; ++k) {
      bits_.ensure();
      const int rs = table.decode(bits_);
      if (rs < 0) return false;
      const int r = rs >> 4;
      const int s = rs & 15;
      if (s != 0) {
        k += r;
        if (k > scan_.se) return false;
        block[k] = static_cast<JCOEF>(static_cast<unsigned>(extend(bits_.take(s), s)) << scan_.al);
      } else if (r == 15) {
        k += 15;
      } else {
        eob_run_ = (1 << r) + static_cast<int>(bits_.take(r)) - 1;
        break;
      }
    }
    return bits_.sound();
  }

  // Successive approximation of AC coefficients, as the JPEG standard's G.1.2.3 describes it:
  // every coefficient already nonzero that the decoding passes takes a correction bit, and each
  // new one lands on the next zero coefficient after a run of zeros. The block's nonzero and
  // zero coefficients ahead are kept as bit masks.
  bool decode_ac_refine(JCOEF* block) {
    const HuffmanDecoder& table = *scan_.ac[0];
    const int p1 = 1 << scan_.al;
    const int m1 = -p1;
    // The correction bits of the coefficients passed, read up to 32 at a time and applied
    // without branching on them (they are as good as random).
    const auto refine = [&](std::uint64_t coefficients) {
      while (coefficients != 0) {
        bits_.ensure();
        std::uint32_t corrections = bits_.peek(32);
        int used = 0;
        for (; coefficients != 0 && used < 32; ++used) {
          JCOEF& coef = block[std::countr_zero(coefficients)];
          coefficients &= coefficients - 1;
          const int apply =
              static_cast<int>(corrections >> 31) & static_cast<int>((coef & p1) == 0);
          corrections <<= 1;
          coef = static_cast<JCOEF>(coef + ((coef >= 0 ? p1 : m1) & -apply));
        }
        bits_.skip(used);
      }
    };
    const std::uint64_t band = bit_range(scan_.ss, scan_.se);
    std::uint64_t nonzero = nonzero_mask(block) & band;
    std::uint64_t zero = ~nonzero & band;
    if (eob_run_ == 0) {
      for (int k = scan_.ss; k <= scan_.se;) {
        bits_.ensure();
        const int rs = table.decode(bits_);
        if (rs < 0) return false;
        const int r = rs >> 4;
        int s = rs & 15;
        if (s != 0) {
          if (s != 1) return false;
          s = bits_.take(1) != 0 ? p1 : m1;
        } else if (r != 15) {
          eob_run_ = (1 << r) + static_cast<int>(bits_.take(r));
          break;
        }
        // Past r zero coefficients (a run of 16 with no new one) to the next zero one.
        std::uint64_t ahead = zero;
        for (int i = 0; i < r && ahead != 0; ++i) ahead &= ahead - 1;
        if (ahead == 0) {
          // The band ends first: only a run without a new coefficient may do that.
          if (s != 0) return false;
          refine(nonzero);
          return bits_.sound();
        }
        const int at = std::countr_zero(ahead);
        const std::uint64_t passed = bit_range(0, at);
        refine(nonzero & passed);
        nonzero &= ~passed;
        zero &= ~passed;
        if (s != 0) block[at] = static_cast<JCOEF>(s);
        k = at + 1;
      }
    }
    if (eob_run_ > 0) {
      refine(nonzero);
      --eob_run_;
    }
    return bits_.sound();
  }

  const Scan& scan_;
  const Layout& layout_;
  BitReader bits_;
  std::array<int, MOST_COMPONENTS> predictions_{};
  int eob_run_ = 0;
  int restarts_to_go_;
  int next_restart_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

// A Huffman table as libjpeg writes it in DHT, and its codes.
struct HuffmanEncoder {
  std::array<std::uint8_t, 17> bits{};  // bits[n]: codes of n bits
  std::array<std::uint8_t, 256> values{};
  int value_count = 0;
  std::array<std::uint32_t, 256> code{};
  std::array<std::uint8_t, 256> size{};  // 0: no code for the symbol

  void derive() {
    std::uint32_t next = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
      for (int i = 0; i < bits[static_cast<std::size_t>(length)]; ++i, ++k) {
        const std::uint8_t symbol = values[static_cast<std::size_t>(k)];
        code[symbol] = next++;
        size[symbol] = static_cast<std::uint8_t>(length);
      }
      next <<= 1;
    }
  }
};

// The standard tables libjpeg codes with when not asked to optimise them (the JPEG standard's
// K.3): [0] for luma or gray, [1] for chroma. Taken from libjpeg so that they are its own.
struct StandardTables {
  std::array<HuffmanEncoder, 2> dc;
  std::array<HuffmanEncoder, 2> ac;
  bool ok = false;
};

// No object with a destructor lives across setjmp here.
bool read_standard_tables(StandardTables& tables) {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  cinfo.err = jpeg_errors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_YCbCr;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  bool ok = true;
  for (std::size_t t = 0; t < 2; ++t) {
    for (const bool dc : {true, false}) {
      const JHUFF_TBL* source = dc ? cinfo.dc_huff_tbl_ptrs[t] : cinfo.ac_huff_tbl_ptrs[t];
      HuffmanEncoder& table = dc ? tables.dc[t] : tables.ac[t];
      if (source == nullptr) {
        ok = false;
        continue;
      }
      int total = 0;
      for (std::size_t n = 1; n <= 16; ++n) {
        table.bits[n] = source->bits[n];
        total += source->bits[n];
      }
      table.value_count = std::min(total, 256);
      std::copy_n(source->huffval, table.value_count, table.values.begin());
      table.derive();
    }
  }
  jpeg_destroy_compress(&cinfo);
  return ok;
}

const StandardTables& standard_tables() {
  static const StandardTables tables = [] {
    StandardTables t;
    t.ok = read_standard_tables(t);
    return t;
  }();
  return tables;
}

// Entropy-coded output: bits most significant first, a zero byte stuffed after every 0xFF.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out), used_(out.size()) {}

  // Room for one more block, at most 64 codes and values of 16 + 11 bits, each byte stuffed.
  void reserve_block() {
    constexpr std::size_t MOST = 64 * 27 / 8 * 2 + 16;
    if (out_.size() - used_ < MOST) out_.resize(std::max(out_.size() * 3 / 2, used_ + MOST));
  }
  void put(std::uint32_t value, int size) {
    buffer_ = (buffer_ << size) | (value & ((std::uint64_t{1} << size) - 1));
    bits_ += size;
    if (bits_ >= 32) {
      bits_ -= 32;
      const auto word = static_cast<std::uint32_t>(buffer_ >> bits_);
      // No 0xFF byte among the four (no zero byte in its complement): all at once.
      const std::uint32_t inverse = ~word;
      if (((inverse - 0x01010101U) & ~inverse & 0x80808080U) == 0) {
        std::uint8_t* p = out_.data() + used_;
        p[0] = static_cast<std::uint8_t>(word >> 24);
        p[1] = static_cast<std::uint8_t>(word >> 16);
        p[2] = static_cast<std::uint8_t>(word >> 8);
        p[3] = static_cast<std::uint8_t>(word);
        used_ += 4;
      } else {
        for (int shift = 24; shift >= 0; shift -= 8) emit(static_cast<std::uint8_t>(word >> shift));
      }
    }
  }
  // The last byte filled up with one bits, as libjpeg ends a segment; the output then holds
  // exactly what was written.
  void finish() {
    reserve_block();
    put(0x7F, 7);
    while (bits_ >= 8) {
      bits_ -= 8;
      emit(static_cast<std::uint8_t>(buffer_ >> bits_));
    }
    out_.resize(used_);
  }

  // The bytes written so far: the output may hold room for more past them.
  [[nodiscard]] std::size_t used() const { return used_; }

 private:
  void emit(std::uint8_t byte) {
    out_[used_++] = byte;
    if (byte == 0xFF) out_[used_++] = 0;
  }

  std::vector<std::uint8_t>& out_;
  std::size_t used_;
  std::uint64_t buffer_ = 0;
  int bits_ = 0;
};

// A Huffman code followed by the `bits` low bits of a value as JPEG codes it (negative values
// less one).
inline std::uint32_t code_and_value(std::uint32_t code, int value, int bits) {
  const auto coded = static_cast<std::uint32_t>(value < 0 ? value - 1 : value);
  return (code << bits) | (coded & ((std::uint32_t{1} << bits) - 1));
}

// Codes one block (in coding order) as libjpeg's Huffman encoder does; false for a coefficient
// the 8-bit tables cannot code (libjpeg's transcoding writes such AC coefficients with codes
// the tables lack: a file that decodes to other pixels).
bool encode_block(const JCOEF* block, int& last_dc, const HuffmanEncoder& dc,
                  const HuffmanEncoder& ac, BitWriter& out) {
  out.reserve_block();
  const int diff = block[0] - last_dc;
  last_dc = block[0];
  const int dc_bits = magnitude_bits(diff);
  if (dc_bits > 11 || dc.size[static_cast<std::size_t>(dc_bits)] == 0) return false;
  // A code and the value after it go out together: at most 16 + 11 bits.
  out.put(code_and_value(dc.code[static_cast<std::size_t>(dc_bits)], diff, dc_bits),
          dc.size[static_cast<std::size_t>(dc_bits)] + dc_bits);
  std::uint64_t nonzero = nonzero_mask(block) & ~std::uint64_t{1};
  int last = 0;
  while (nonzero != 0) {
    const int k = std::countr_zero(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    while (run > 15) {
      out.put(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    const int value = block[k];
    const int n = magnitude_bits(value);
    const int run_size = (run << 4) + n;
    const auto symbol = static_cast<std::size_t>(run_size);
    if (n > 10 || ac.size[symbol] == 0) return false;
    out.put(code_and_value(ac.code[symbol], value, n), ac.size[symbol] + n);
  }
  if (last != 63) out.put(ac.code[0], ac.size[0]);
  return true;
}

void put16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void put_table(std::vector<std::uint8_t>& out, const HuffmanEncoder& table, int index) {
  out.insert(out.end(), {0xFF, 0xC4});
  put16(out, 2 + 1 + 16 + table.value_count);
  out.push_back(static_cast<std::uint8_t>(index));
  out.insert(out.end(), table.bits.begin() + 1, table.bits.end());
  out.insert(out.end(), table.values.begin(), table.values.begin() + table.value_count);
}

// The markers libjpeg writes before the entropy-coded data of a baseline file of these
// coefficients, in its order.
void put_header(std::vector<std::uint8_t>& out, const Frame& frame, const StandardTables& tables) {
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE0});
  put16(out, 16);
  out.insert(out.end(), {'J', 'F', 'I', 'F', 0});
  const bool jfif_version = frame.jfif && (frame.jfif_major == 1 || frame.jfif_major == 2);
  out.push_back(static_cast<std::uint8_t>(jfif_version ? frame.jfif_major : 1));
  out.push_back(static_cast<std::uint8_t>(jfif_version ? frame.jfif_minor : 1));
  out.push_back(static_cast<std::uint8_t>(frame.jfif ? frame.density_unit : 0));
  put16(out, frame.jfif ? frame.x_density : 1);
  put16(out, frame.jfif ? frame.y_density : 1);
  out.insert(out.end(), {0, 0});

  std::array<bool, NUM_QUANT_TBLS> sent{};
  bool wide = false;  // a quantisation step above 255: not baseline
  for (int c = 0; c < frame.count; ++c) {
    const auto t = static_cast<std::size_t>(frame.components[static_cast<std::size_t>(c)].quant);
    if (sent[t]) continue;
    sent[t] = true;
    const auto& q = frame.quant[t];
    const bool precise = std::any_of(q.begin(), q.end(), [](std::uint16_t s) { return s > 255; });
    wide = wide || precise;
    out.insert(out.end(), {0xFF, 0xDB});
    put16(out, precise ? 64 * 2 + 1 + 2 : 64 + 1 + 2);
    out.push_back(static_cast<std::uint8_t>(t + (precise ? 0x10 : 0)));
    for (const std::uint8_t k : NATURAL_ORDER) {
      if (precise) out.push_back(static_cast<std::uint8_t>(q[k] >> 8));
      out.push_back(static_cast<std::uint8_t>(q[k] & 0xFF));
    }
  }

  out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(wide ? 0xC1 : 0xC0)});
  put16(out, 8 + 3 * frame.count);
  out.push_back(8);
  put16(out, frame.height);
  put16(out, frame.width);
  out.push_back(static_cast<std::uint8_t>(frame.count));
  for (int c = 0; c < frame.count; ++c) {
    const Frame::Component& component = frame.components[static_cast<std::size_t>(c)];
    out.push_back(static_cast<std::uint8_t>(component.id));
    out.push_back(static_cast<std::uint8_t>((component.h << 4) + component.v));
    out.push_back(static_cast<std::uint8_t>(component.quant));
  }

  // Luma (or gray) codes with tables 0, chroma with tables 1.
  put_table(out, tables.dc[0], 0x00);
  put_table(out, tables.ac[0], 0x10);
  if (frame.count > 1) {
    put_table(out, tables.dc[1], 0x01);
    put_table(out, tables.ac[1], 0x11);
  }

  out.insert(out.end(), {0xFF, 0xDA});
  put16(out, 6 + 2 * frame.count);
  out.push_back(static_cast<std::uint8_t>(frame.count));
  for (int c = 0; c < frame.count; ++c) {
    out.push_back(static_cast<std::uint8_t>(frame.components[static_cast<std::size_t>(c)].id));
    out.push_back(c == 0 ? 0x00 : 0x11);
  }
  out.insert(out.end(), {0, 63, 0});
}

// Codes the band's MCU rows in the interleaved order of the baseline scan. Blocks the MCU grid
// has past a component's own blocks are libjpeg's dummies: no AC coefficient, and the DC of the
// block coded before them.
class BandWriter {
 public:
  BandWriter(const Layout& layout, const StandardTables& tables, std::vector<std::uint8_t>& out)
      : layout_(layout), tables_(tables), bits_(out) {}

  bool write(Band& band, int rows) {
    JBLOCK dummy{};
    for (int my = band.first_row; my < band.first_row + rows; ++my) {
      for (int mx = 0; mx < layout_.mcus_across; ++mx) {
        int previous_dc = 0;
        for (std::size_t c = 0; c < static_cast<std::size_t>(layout_.count); ++c) {
          const std::size_t t = c == 0 ? 0 : 1;
          for (int y = 0; y < layout_.v[c]; ++y) {
            const int by = my * layout_.v[c] + y;
            for (int x = 0; x < layout_.h[c]; ++x) {
              const int bx = mx * layout_.h[c] + x;
              const JCOEF* block = nullptr;
              if (by < layout_.height_in_blocks[c] && bx < layout_.width_in_blocks[c]) {
                block = band.planes[c].block(by - band.first_row * layout_.v[c], bx);
              } else {
                dummy[0] = static_cast<JCOEF>(previous_dc);
                block = dummy;
              }
              if (!encode_block(block, last_dc_[c], tables_.dc[t], tables_.ac[t], bits_)) {
                return false;
              }
              previous_dc = block[0];
            }
          }
        }
      }
    }
    return true;
  }

  void finish() { bits_.finish(); }

  [[nodiscard]] std::size_t used() const { return bits_.used(); }

 private:
  const Layout& layout_;
  const StandardTables& tables_;
  BitWriter bits_;
  std::array<int, MOST_COMPONENTS> last_dc_{};
};

}  // namespace

// Everything a copy in the making holds; it stays where it is made, since the decoders and the
// writer keep references into it.
struct BaselineCopyMaker::State {
  Frame frame;
  ScanPlan plan;
  std::optional<Layout> layout;
  std::vector<ScanDecoder> decoders;
  Band band;
  std::vector<std::uint8_t> out;
  std::optional<BandWriter> writer;
  bool complete = false;
};

BaselineCopyMaker::BaselineCopyMaker() = default;
BaselineCopyMaker::~BaselineCopyMaker() = default;

bool BaselineCopyMaker::start(std::span<const std::uint8_t> data, bool gray) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  if (!read_frame(data, gray, s.frame)) return false;
  const StandardTables& tables = standard_tables();
  if (!tables.ok) return false;
  for (int c = 0; c < s.frame.count; ++c) {
    if (!s.frame.quant_defined[static_cast<std::size_t>(
            s.frame.components[static_cast<std::size_t>(c)].quant)]) {
      return false;
    }
  }
  const Layout& layout = s.layout.emplace(s.frame);
  int blocks_in_mcu = 0;
  for (int c = 0; c < layout.count; ++c) {
    blocks_in_mcu += layout.h[static_cast<std::size_t>(c)] * layout.v[static_cast<std::size_t>(c)];
  }
  if (blocks_in_mcu > MAX_BLOCKS_IN_MCU || layout.mcus_across <= 0 || layout.mcu_rows <= 0) {
    return false;
  }

  if (!s.plan.read(data, s.frame)) return false;
  s.decoders.reserve(s.plan.scans().size());
  for (const Scan& scan : s.plan.scans()) s.decoders.emplace_back(scan, layout);

  for (std::size_t c = 0; c < static_cast<std::size_t>(layout.count); ++c) {
    s.band.planes[c].across = layout.mcus_across * layout.h[c];
    s.band.planes[c].coefficients.resize(static_cast<std::size_t>(s.band.planes[c].across) *
                                         static_cast<std::size_t>(BAND_MCU_ROWS * layout.v[c]) *
                                         DCTSIZE2);
  }
  s.out.reserve(data.size() + data.size() / 4);
  put_header(s.out, s.frame, tables);
  s.writer.emplace(layout, tables, s.out);
  return true;
}

bool BaselineCopyMaker::next() {
  State& s = *state_;
  if (s.complete) return true;
  if (s.band.first_row < s.layout->mcu_rows) {
    const int rows = std::min(BAND_MCU_ROWS, s.layout->mcu_rows - s.band.first_row);
    for (auto& plane : s.band.planes) {
      std::fill(plane.coefficients.begin(), plane.coefficients.end(), JCOEF{0});
    }
    for (ScanDecoder& decoder : s.decoders) {
      if (!decoder.decode(s.band, rows)) return false;
    }
    if (!s.writer->write(s.band, rows)) return false;
    s.band.first_row += BAND_MCU_ROWS;
    return true;
  }
  for (ScanDecoder& decoder : s.decoders) {
    if (!decoder.finished()) return false;
  }
  s.writer->finish();
  s.out.insert(s.out.end(), {0xFF, 0xD9});
  s.complete = true;
  return true;
}

bool BaselineCopyMaker::complete() const { return state_ && state_->complete; }

std::span<const std::uint8_t> BaselineCopyMaker::made() const {
  const State& s = *state_;
  return {s.out.data(), s.writer && !s.complete ? s.writer->used() : s.out.size()};
}

std::vector<std::uint8_t> BaselineCopyMaker::take() { return std::move(state_->out); }

std::optional<std::vector<std::uint8_t>> progressive_baseline_copy(
    std::span<const std::uint8_t> data, bool gray) {
  BaselineCopyMaker maker;
  if (!maker.start(data, gray)) return std::nullopt;
  while (!maker.complete()) {
    if (!maker.next()) return std::nullopt;
  }
  return maker.take();
}

}  // namespace pagelark::image::detail
