// JPEG through libjpeg-turbo: TurboJPEG for decoding and the lossless transform, the libjpeg API
// for decoding a band of rows at a time and for encoding (in jpeg_one_pass_encoder.cpp). The
// baseline copies of progressive pages are made in progressive_jpeg.cpp.
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"
#include "image/image_size.hpp"
#include "image/jpeg_errors.hpp"
#include "image/jpeg_markers.hpp"

#include <jerror.h>

namespace pagelark::image {
namespace {

struct TjHandle {
  tjhandle handle;
  explicit TjHandle(tjhandle h) : handle(h) {
    if (handle == nullptr) throw general_failure("Cannot start the JPEG codec");
  }
  ~TjHandle() { tjDestroy(handle); }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

// Adobe CMYK JPEGs store inverted ink values; this is the common reading of them.
Image cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, int w, int h) {
  Image out(w, h, Mode::RGB);
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < n; ++i) {
    const int k = cmyk[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      out.pixels[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
    }
  }
  return out;
}

// Progressive pages are decoded twice in a conversion, by the safety scan and by the page stage,
// and their entropy decoding is most of the work. A scan that had to read a whole page (most
// stop at the first rows that show ink) keeps its baseline copy here, found again by content; a
// few recent ones are kept, within a fixed number of bytes.
class BaselineCopies {
 public:
  // The copy of `data`; null when there is none.
  std::shared_ptr<const std::vector<std::uint8_t>> find(std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    const auto found = find_locked(data);
    if (found == entries_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found);
    return entries_.front().baseline;
  }

  // Keeps `baseline` as the copy of `data`; returns the copy kept.
  std::shared_ptr<const std::vector<std::uint8_t>> keep(std::span<const std::uint8_t> data,
                                                        std::vector<std::uint8_t> baseline) {
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(std::move(baseline));
    const std::lock_guard lock(mutex_);
    // Another thread may have made the same copy meanwhile: keep one.
    if (const auto found = find_locked(data); found != entries_.end()) return found->baseline;
    entries_.push_front({std::vector<std::uint8_t>(data.begin(), data.end()), copy});
    bytes_ += entries_.front().original.size() + copy->size();
    while (bytes_ > MAX_BYTES && entries_.size() > 1) {
      bytes_ -= entries_.back().original.size() + entries_.back().baseline->size();
      entries_.pop_back();
    }
    return copy;
  }

 private:
  static constexpr std::size_t MAX_BYTES = std::size_t{64} << 20;
  struct Entry {
    std::vector<std::uint8_t> original;
    std::shared_ptr<const std::vector<std::uint8_t>> baseline;
  };

  // The entry holding exactly `data`; the caller holds the lock. Files of other sizes are told
  // apart without reading them, and those of one size mostly within their first bytes.
  std::list<Entry>::iterator find_locked(std::span<const std::uint8_t> data) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return std::equal(data.begin(), data.end(), entry.original.begin(), entry.original.end());
    });
  }

  std::mutex mutex_;
  std::list<Entry> entries_;
  std::size_t bytes_ = 0;
};

BaselineCopies& baseline_copies() {
  static BaselineCopies copies;
  return copies;
}

// The smallest power-of-two reduction of a width x height JPEG that still covers the requested
// size; none unless both sides are requested.
tjscalingfactor reduction(int width, int height, int min_width, int min_height) {
  tjscalingfactor scale{1, 1};
  if (min_width > 0 && min_height > 0) {
    for (int denom : {2, 4, 8}) {
      const tjscalingfactor f{1, denom};
      if (TJSCALED(width, f) >= min_width && TJSCALED(height, f) >= min_height) {
        scale = f;
      }
    }
  }
  return scale;
}

// A progressive page decodes from a baseline copy of itself: the same pixels, without the whole
// page's coefficients in memory (libjpeg's progressive decoding holds six bytes a pixel for
// colour) and, when the safety scan has kept the copy, without decoding the scans again. Null for
// a baseline file, and for a file the copy refuses, which keeps its own decode: libjpeg's
// transcoding would write coefficients the baseline tables cannot code as it finds them, a copy
// that decodes to other pixels.
std::shared_ptr<const std::vector<std::uint8_t>> baseline_copy(std::span<const std::uint8_t> data,
                                                               bool gray,
                                                               const DecodeOptions& options) {
  if (!jpeg_is_progressive(data)) return nullptr;
  if (auto kept = baseline_copies().find(data)) return kept;
  auto copy = detail::progressive_baseline_copy(data, gray);
  if (!copy) return nullptr;
  return options.keep_baseline_copy
             ? baseline_copies().keep(data, std::move(*copy))
             : std::make_shared<const std::vector<std::uint8_t>>(std::move(*copy));
}

}  // namespace

namespace detail {

namespace {

void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void quiet(j_common_ptr /*cinfo*/) {}

}  // namespace

jpeg_error_mgr* jpeg_errors(JpegErrorManager& err) {
  jpeg_error_mgr* base = jpeg_std_error(&err.base);
  err.base.error_exit = error_exit;
  err.base.output_message = quiet;
  return base;
}

Image decode_jpeg(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  TjHandle tj(tjInitDecompress());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                          &height, &subsamp, &colorspace) != 0) {
    decode_failure("JPEG", tjGetErrorStr2(tj.handle));
  }
  check_size(width, height, options);
  // Cameras and phones store the sensor's rows and say in EXIF how to turn them; every
  // measurement after decoding must see the page the way a viewer shows it.
  const int orientation = jpeg_orientation(data);
  const bool swapped = orientation_swaps_sides(orientation);
  const int min_width = swapped ? options.min_height : options.min_width;
  const int min_height = swapped ? options.min_width : options.min_height;

  const tjscalingfactor scale = reduction(width, height, min_width, min_height);
  const int w = TJSCALED(width, scale);
  const int h = TJSCALED(height, scale);

  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const int ch = tjPixelSize[format];
  // Zero-filled: rows a truncated file cannot reach stay black.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * ch, 0);
  const auto baseline = cmyk ? nullptr : baseline_copy(data, gray, options);
  const std::span<const std::uint8_t> coded = baseline ? std::span(*baseline) : data;
  if (tjDecompress2(tj.handle, coded.data(), static_cast<unsigned long>(coded.size()),
                    pixels.data(), w, 0, h, format, 0) != 0) {
    // A warning (such as premature end of data) still leaves the decodable part in the buffer.
    if (tjGetErrorCode(tj.handle) != TJERR_WARNING)
      decode_failure("JPEG", tjGetErrorStr2(tj.handle));
    report_damage(options, tjGetErrorStr2(tj.handle));
  }
  Image out;
  if (cmyk) {
    out = cmyk_to_rgb(pixels, w, h);
  } else {
    out.width = w;
    out.height = h;
    out.mode = gray ? Mode::L : Mode::RGB;
    out.pixels = std::move(pixels);
  }
  // Not a conditional expression: its first branch would copy the whole page.
  if (orientation != 1) return orient(out, orientation);
  return out;
}

}  // namespace detail

namespace {

constexpr int ROWS_AT_ONCE = 16;

// Whether libjpeg, `n` bytes before the end of the coded data at `p`, would meet nothing but
// coded rows (stuffed bytes, restart markers) up to the end marker: then no error can come of
// what is left, only warnings about damaged rows.
bool only_rows_to_the_end(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t* const end = p + n;
  while (p < end) {
    p = next_marker(p, end);
    if (p == end) return false;
    while (p < end && *p == 0xFF) ++p;  // fill bytes
    if (p == end) return false;
    const std::uint8_t code = *p++;
    if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) continue;  // stuffed zero, restart
    return code == 0xD9;
  }
  return false;
}

// A progressive page's baseline copy as libjpeg reads it: each time it has read all there is,
// the next band is made. When the copy is refused, or libjpeg asks for more than its end, the
// read fails.
struct CopySource {
  jpeg_source_mgr base{};  // first: what libjpeg is handed
  detail::BaselineCopyMaker* maker = nullptr;
  std::size_t handed = 0;  // bytes of the copy handed to libjpeg so far
};

void copy_start(j_decompress_ptr /*cinfo*/) {}

void copy_end(j_decompress_ptr /*cinfo*/) {}

bool make_more(detail::BaselineCopyMaker& maker) noexcept {
  try {
    return !maker.complete() && maker.next();
  } catch (...) {  // not enough memory: the whole decode says so
    return false;
  }
}

boolean copy_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<CopySource*>(cinfo->src);
  while (src->handed == src->maker->made().size()) {
    if (!make_more(*src->maker)) {
      cinfo->err->msg_code = JERR_INPUT_EOF;
      (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
  }
  // All handed bytes are read when libjpeg asks for more: the copy may have moved meanwhile.
  const std::span<const std::uint8_t> made = src->maker->made();
  src->base.next_input_byte = made.data() + src->handed;
  src->base.bytes_in_buffer = made.size() - src->handed;
  src->handed = made.size();
  return TRUE;
}

void copy_skip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (static_cast<std::size_t>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    src->bytes_in_buffer = 0;
    (void)copy_fill(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// What read_rows decodes: a whole file, or a baseline copy in the making.
struct Coded {
  std::span<const std::uint8_t> whole;
  detail::BaselineCopyMaker* copy = nullptr;
};

// libjpeg's part of decode_jpeg_rows, with TurboJPEG's settings (accurate integer transform,
// smooth chroma upsampling): the same pixels. Keeps nothing with a destructor across its
// setjmp; `band` holds ROWS_AT_ONCE rows of `channels` bytes a pixel.
bool read_rows(Coded coded, tjscalingfactor scale, int width, int height, int channels,
               std::uint8_t* band, JpegRows& out) {
  jpeg_decompress_struct cinfo{};
  detail::JpegErrorManager err{};
  CopySource copy_source;
  cinfo.err = detail::jpeg_errors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (coded.copy != nullptr) {
    copy_source.maker = coded.copy;
    copy_source.base.init_source = copy_start;
    copy_source.base.fill_input_buffer = copy_fill;
    copy_source.base.skip_input_data = copy_skip;
    copy_source.base.resync_to_restart = jpeg_resync_to_restart;
    copy_source.base.term_source = copy_end;
    cinfo.src = &copy_source.base;
  } else {
    jpeg_mem_src(&cinfo, coded.whole.data(), static_cast<unsigned long>(coded.whole.size()));
  }
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_EXT_RGB;
  cinfo.scale_num = static_cast<unsigned>(scale.num);
  cinfo.scale_denom = static_cast<unsigned>(scale.denom);
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&cinfo);
  bool ok = static_cast<int>(cinfo.output_width) == width &&
            static_cast<int>(cinfo.output_height) == height && cinfo.output_components == channels;
  bool stopped = false;
  bool rest_checked = false;  // whether what follows the rows has been looked at
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  // A copy in the making costs a band of it for each row group (the rows an MCU row decodes to):
  // a caller that may stop early is asked after each group.
  const int group = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
  const int step = coded.copy != nullptr && out.stops_early() ? std::clamp(group, 1, ROWS_AT_ONCE)
                                                              : ROWS_AT_ONCE;
  while (ok && !stopped && static_cast<int>(cinfo.output_scanline) < height) {
    const auto first = static_cast<int>(cinfo.output_scanline);
    const int count = std::min(step, height - first);
    std::array<JSAMPROW, ROWS_AT_ONCE> rows{};
    for (int r = 0; r < count; ++r) rows[static_cast<std::size_t>(r)] = band + r * stride;
    int got = 0;
    while (got < count) {
      const JDIMENSION n =
          jpeg_read_scanlines(&cinfo, rows.data() + got, static_cast<JDIMENSION>(count - got));
      if (n == 0) break;
      got += static_cast<int>(n);
    }
    // A warning means damaged data: the whole decode reports it.
    ok = got == count && err.base.num_warnings == 0;
    if (ok) out.rows(first, count, band);
    if (ok && !rest_checked && out.enough()) {
      // A copy in the making is rows to its end, and its source has nothing left but coded
      // data. Otherwise, what the entropy decoder has not read yet: a marker it has met (other
      // than a restart marker, which belongs to the rows), or the bytes from where it stands.
      // Past the first other marker it never goes, so the answer holds for the rest of the rows.
      const int met = cinfo.unread_marker;
      stopped = coded.copy != nullptr ? true
                : met != 0 && (met < 0xD0 || met > 0xD7)
                    ? met == JPEG_EOI
                    : only_rows_to_the_end(cinfo.src->next_input_byte, cinfo.src->bytes_in_buffer);
      rest_checked = true;
    }
  }
  if (ok && !stopped) {
    jpeg_finish_decompress(&cinfo);
    ok = err.base.num_warnings == 0;
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace

bool decode_jpeg_rows(std::span<const std::uint8_t> data, const DecodeOptions& options,
                      JpegRows& out) {
  if (sniff_format(data) != ImageFormat::Jpeg) return false;
  int width = 0;
  int height = 0;
  int subsamp = 0;
  int colorspace = 0;
  {
    const TjHandle tj(tjInitDecompress());
    if (tjDecompressHeader3(tj.handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                            &height, &subsamp, &colorspace) != 0) {
      return false;
    }
  }
  const bool gray = colorspace == TJCS_GRAY;
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return false;
  if (jpeg_orientation(data) != 1) return false;
  if (gray && !out.take_gray()) return false;
  detail::check_size(width, height, options);
  const tjscalingfactor scale = reduction(width, height, options.min_width, options.min_height);
  const int w = TJSCALED(width, scale);
  const int h = TJSCALED(height, scale);
  const int channels = gray ? 1 : 3;
  // A progressive page is read from its baseline copy: the one kept, or one made as the rows are
  // read, so that a caller with enough early rows is spared the rest of the copy too. libjpeg's
  // own progressive decoding would hold the whole page's coefficients.
  std::shared_ptr<const std::vector<std::uint8_t>> kept;
  detail::BaselineCopyMaker maker;
  Coded coded{data, nullptr};
  std::vector<std::uint8_t> band;
  try {
    if (jpeg_is_progressive(data)) {
      kept = baseline_copies().find(data);
      if (kept) {
        coded.whole = *kept;
      } else {
        if (!maker.start(data, gray)) return false;
        coded.copy = &maker;
      }
    }
    band.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(channels) * ROWS_AT_ONCE);
    out.size(w, h);
  } catch (const std::bad_alloc&) {
    throw general_failure("Cannot decode image: not enough memory");
  }
  if (!read_rows(coded, scale, w, h, channels, band.data(), out)) return false;
  if (coded.copy != nullptr && maker.complete() && options.keep_baseline_copy) {
    try {
      (void)baseline_copies().keep(data, maker.take());
    } catch (const std::bad_alloc&) {
      // Not kept: the page stage makes the copy again.
    }
  }
  return true;
}

std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality) {
  if (image.empty()) throw general_failure("Cannot write an empty image as JPEG");
  if (image.width > 65500 || image.height > 65500) {
    throw general_failure("Cannot write JPEG: the image is larger than 65500 pixels on a side");
  }
  bool gray = image.mode == Mode::L || image.mode == Mode::LA || image.mode == Mode::Bilevel;
  if (image.mode == Mode::P) {
    gray = true;
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3) {
      gray = gray && image.palette[i] == image.palette[i + 1] &&
             image.palette[i] == image.palette[i + 2];
    }
  }
  const Mode stored = gray ? Mode::L : Mode::RGB;
  const Image converted = image.mode == stored ? Image{} : convert(image, stored);
  const Image& source = image.mode == stored ? image : converted;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string message;
  const bool ok =
      detail::encode_optimised_jpeg(source.pixels.data(), source.width, source.height, !gray,
                                    std::clamp(quality, 1, 100), &buffer, &size, message);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!ok) throw general_failure("Cannot write JPEG: " + message);
  return {buffer, buffer + size};
}

std::vector<std::uint8_t> optimize_jpeg(std::span<const std::uint8_t> jpeg) {
  const char* message = "MozJPEG was not able to process the input image";
  TjHandle tj(tjInitTransform());
  tjtransform transform{};
  transform.op = TJXOP_NONE;
  transform.options = TJXOPT_PROGRESSIVE | TJXOPT_COPYNONE;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int rc = tjTransform(tj.handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1,
                             &out, &out_size, &transform, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (rc != 0 || out == nullptr || out_size == 0) {
    throw general_failure(message, std::string("jpeg transform: ") + tjGetErrorStr2(tj.handle));
  }
  return {out, out + out_size};
}

}  // namespace pagelark::image
