// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG, read from memory.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image::detail {
namespace {

// Decodes a JPEG 2000 image held in memory into an 8-bit interleaved image. Tile-part headers that
// claim more bytes than the input holds are first patched in a copy, then OpenJPEG pulls the data
// through three callbacks that share one cursor. The error handler writes into the same object,
// which supplies the text for failures raised later. Sizes are checked after the header and before
// the pixel decode, and the component planes are then scaled to 8 bits and woven into rows.
struct Source {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
  std::string error;
};

OPJ_SIZE_T read_source(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<Source*>(user);
  // OpenJPEG takes -1, not 0, as the end of the stream. A short read is normal: with 100 bytes
  // left, a request for 65536 copies 100.
  if (s->offset >= s->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(size, s->data.size() - s->offset);
  std::memcpy(buffer, s->data.data() + s->offset, n);
  s->offset += n;
  return n;
}

OPJ_OFF_T skip_source(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<Source*>(user);
  const auto remaining = static_cast<OPJ_OFF_T>(s->data.size() - s->offset);
  // Clamping in both directions keeps offset between 0 and the size, so the subtraction above
  // cannot wrap. At offset 10 of 100, a skip of 200 moves 90 and one of -20 moves -10.
  const OPJ_OFF_T n = std::clamp<OPJ_OFF_T>(count, -static_cast<OPJ_OFF_T>(s->offset), remaining);
  s->offset = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(s->offset) + n);
  return n;
}

OPJ_BOOL seek_source(OPJ_OFF_T position, void* user) {
  auto* s = static_cast<Source*>(user);
  if (position < 0 || static_cast<std::size_t>(position) > s->data.size()) return OPJ_FALSE;
  s->offset = static_cast<std::size_t>(position);
  return OPJ_TRUE;
}

void on_error(const char* message, void* user) {
  auto* s = static_cast<Source*>(user);
  if (s->error.empty()) {
    s->error = message;
    while (!s->error.empty() && s->error.back() == '\n') s->error.pop_back();
  }
}

void on_nothing(const char* /*message*/, void* /*user*/) {}

std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  // Callers must ensure that at + 3 lies inside the span. Widening each byte first keeps a top
  // byte of 0x80 or more out of an int's sign bit.
  return (std::uint32_t{d[at]} << 24U) | (std::uint32_t{d[at + 1]} << 16U) |
         (std::uint32_t{d[at + 2]} << 8U) | std::uint32_t{d[at + 3]};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> bounded_jpeg2000_tile_parts(
    std::span<const std::uint8_t> data) {
  // Every 0xFF 0x90 is a start-of-tile-part marker: coded data never holds 0xFF followed by a
  // byte above 0x8F. Found by scanning, since OpenJPEG itself reads past damaged headers.
  std::optional<std::vector<std::uint8_t>> bounded;
  for (std::size_t at = 0; at + 12 <= data.size(); ++at) {
    if (data[at] != 0xff || data[at + 1] != 0x90) continue;
    const std::uint32_t length = be32(data, at + 6);  // Psot: from the marker to the part's end
    if (length <= data.size() - at) continue;
    // The copy is made at the first overrun only, so input without one costs no allocation and
    // yields nullopt.
    if (!bounded) bounded.emplace(data.begin(), data.end());
    // A zero length tells the decoder that the part runs to the end of the codestream.
    std::fill_n(bounded->begin() + static_cast<std::ptrdiff_t>(at + 6), 4, std::uint8_t{0});
  }
  return bounded;
}

Image decode_jpeg2000(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  const std::optional<std::vector<std::uint8_t>> bounded = bounded_jpeg2000_tile_parts(data);
  // The span now points into bounded, which therefore has to outlive every use of data and source.
  if (bounded) data = *bounded;
  // Declared before the codec and stream, which hold pointers to it, so it is destroyed after
  // them.
  Source source{data, 0, {}};
  const bool codestream = data.size() >= 2 && data[0] == 0xff && data[1] == 0x4f;
  std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
      opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), &opj_destroy_codec);
  std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(
      opj_stream_create(64 * 1024, OPJ_TRUE), &opj_stream_destroy);
  if (!codec || !stream) throw general_failure("Cannot start the JPEG 2000 codec");
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), read_source);
  opj_stream_set_skip_function(stream.get(), skip_source);
  opj_stream_set_seek_function(stream.get(), seek_source);
  opj_set_error_handler(codec.get(), on_error, &source);
  opj_set_warning_handler(codec.get(), on_nothing, nullptr);
  opj_set_info_handler(codec.get(), on_nothing, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) decode_failure("JPEG 2000", source.error);
  // Decode truncated codestreams as far as they go.
  opj_decoder_set_strict_mode(codec.get(), OPJ_FALSE);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    // A failed header read may still leave an image behind, and no smart pointer owns it yet.
    if (raw != nullptr) opj_image_destroy(raw);
    decode_failure("JPEG 2000", source.error.empty() ? "unreadable header" : source.error);
  }
  std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> img(raw, &opj_image_destroy);
  // The corners are unsigned, so they are widened before subtracting: x0 = 20 and x1 = 10 give -10
  // instead of a huge width.
  check_size(static_cast<std::int64_t>(img->x1) - img->x0,
             static_cast<std::int64_t>(img->y1) - img->y0, options);
  if (img->numcomps == 0 || img->numcomps > 4)
    decode_failure("JPEG 2000", "unsupported components");
  for (OPJ_UINT32 c = 0; c < img->numcomps; ++c) {
    check_size(img->comps[c].w == 0 ? 1 : img->comps[c].w,
               img->comps[c].h == 0 ? 1 : img->comps[c].h, options);
  }
  if (!opj_decode(codec.get(), stream.get(), img.get())) {
    decode_failure("JPEG 2000", source.error.empty() ? "corrupt data" : source.error);
  }
  opj_end_decompress(codec.get(), stream.get());

  const int w = static_cast<int>(img->x1 - img->x0);
  const int h = static_cast<int>(img->y1 - img->y0);
  const int ch = static_cast<int>(img->numcomps);
  const Mode mode = ch == 1 ? Mode::L : ch == 2 ? Mode::LA : ch == 3 ? Mode::RGB : Mode::RGBA;
  Image out(w, h, mode, 0);
  for (int c = 0; c < ch; ++c) {
    const opj_image_comp_t& comp = img->comps[c];
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0) continue;
    // Twelve-bit samples shift right by 4, so 4095 becomes 255; below 8 bits the shift is negative
    // and samples move left.
    const int shift = static_cast<int>(comp.prec) - 8;
    // Signed samples are raised to start at zero: at 8 bits the offset is 128, so -128 becomes 0
    // and 127 becomes 255.
    const int offset = comp.sgnd ? 1 << (comp.prec - 1) : 0;
    const int dx = std::max<int>(static_cast<int>(comp.dx), 1);
    const int dy = std::max<int>(static_cast<int>(comp.dy), 1);
    for (int y = 0; y < h; ++y) {
      // Subsampled planes repeat their samples: with dy = 2, rows 4 and 5 both read plane row 2,
      // or the last row if the plane is shorter.
      const int cy = std::min<int>(y / dy, static_cast<int>(comp.h) - 1);
      std::uint8_t* d = out.row(y);
      for (int x = 0; x < w; ++x) {
        const int cx = std::min<int>(x / dx, static_cast<int>(comp.w) - 1);
        int v = comp.data[static_cast<std::size_t>(cy) * comp.w + cx] + offset;
        v = shift > 0 ? v >> shift : v << -shift;
        d[x * ch + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return out;
}

}  // namespace pagelark::image::detail
