/*
 * Makes JPEG XL and JPEG files in memory for tests, using libjxl and libjpeg. The three functions
 * that code JPEGs from pixels share libjpeg_encode and differ in the scan script and the parameter
 * hook they pass. The Exif function works on the bytes of a finished JPEG instead, and the
 * transcoder carries DCT coefficients from one file to another without decoding to pixels. Pixel
 * encoding keeps libjpeg's standard error handler, while transcoding installs one that jumps back,
 * so that a bad input becomes an empty result.
 */
#include "support/image_fixtures.hpp"

#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstdio>
#include <cstdlib>

#include <array>
#include <csetjmp>
#include <memory>
#include <span>
#include <stdexcept>

namespace pagelark::test {

std::vector<std::uint8_t> encode_jxl(const image::Image& image, int orientation) {
  const bool gray = image.mode == image::Mode::L;
  if (!gray && image.mode != image::Mode::RGB) throw std::invalid_argument("L or RGB only");
  const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(image.width);
  info.ysize = static_cast<std::uint32_t>(image.height);
  info.bits_per_sample = 8;
  info.num_color_channels = gray ? 1 : 3;
  // Lossless coding needs the samples kept in their original colour space; otherwise libjxl
  // converts them to its own XYB space, which loses precision.
  info.uses_original_profile = JXL_TRUE;
  info.orientation = static_cast<JxlOrientation>(orientation);
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, gray ? JXL_TRUE : JXL_FALSE);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  // An alignment of 0 means rows without padding, so image.pixels must be packed that way, with
  // one byte per channel.
  const JxlPixelFormat format{gray ? 1U : 3U, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // libjxl wants the basic info before the colour encoding, and both before the frame. The ||
  // chain keeps that order and stops at the first refusal.
  if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS ||
      JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS ||
      JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderAddImageFrame(settings, &format, image.pixels.data(), image.pixels.size()) !=
          JXL_ENC_SUCCESS) {
    throw std::runtime_error("JPEG XL encoder refused the image");
  }
  // Says that no more frames will come; without it the encoder could not finish the file.
  JxlEncoderCloseInput(encoder.get());
  std::vector<std::uint8_t> out(4096);
  std::uint8_t* next = out.data();
  std::size_t available = out.size();
  JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
  while (status == JXL_ENC_NEED_MORE_OUTPUT) {
    status = JxlEncoderProcessOutput(encoder.get(), &next, &available);
    if (status == JXL_ENC_NEED_MORE_OUTPUT) {
      // The resize may move the buffer, so the write position is kept as an offset and rebuilt.
      // With all 4096 bytes used, the buffer grows to 8192 and 4096 are available again.
      const std::size_t used = static_cast<std::size_t>(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
      available = out.size() - used;
    }
  }
  if (status != JXL_ENC_SUCCESS) throw std::runtime_error("JPEG XL encoding failed");
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

// Builds a small TIFF structure in the chosen byte order, wraps it in an APP1 segment and inserts
// that into the JPEG. 32-bit fields are written as two 16-bit halves, which is why the halves swap
// places with `big_endian`.
std::vector<std::uint8_t> with_exif_orientation(std::vector<std::uint8_t> jpeg, int orientation,
                                                bool big_endian) {
  auto u16 = [&](std::vector<std::uint8_t>& out, unsigned value) {
    const auto hi = static_cast<std::uint8_t>(value >> 8);
    const auto lo = static_cast<std::uint8_t>(value & 0xFF);
    out.insert(out.end(), big_endian ? std::initializer_list<std::uint8_t>{hi, lo}
                                     : std::initializer_list<std::uint8_t>{lo, hi});
  };
  std::vector<std::uint8_t> tiff = {big_endian ? std::uint8_t{'M'} : std::uint8_t{'I'},
                                    big_endian ? std::uint8_t{'M'} : std::uint8_t{'I'}};
  u16(tiff, 42);
  u16(tiff, big_endian ? 0 : 8);  // IFD0 at offset 8, written as a 32-bit value
  u16(tiff, big_endian ? 8 : 0);
  // Two entries, the orientation after an unrelated one, as cameras write them.
  u16(tiff, 2);
  u16(tiff, 0x010F);  // Make, ASCII, 4 bytes inline
  u16(tiff, 2);
  u16(tiff, big_endian ? 0 : 4);
  u16(tiff, big_endian ? 4 : 0);
  tiff.insert(tiff.end(), {'c', 'a', 'm', 0});
  u16(tiff, 0x0112);  // Orientation, SHORT, one value
  u16(tiff, 3);
  u16(tiff, big_endian ? 0 : 1);
  u16(tiff, big_endian ? 1 : 0);
  // A SHORT fills the first two bytes of the four-byte value field in either byte order; the zero
  // after it pads the rest.
  u16(tiff, static_cast<unsigned>(orientation));
  u16(tiff, 0);
  tiff.insert(tiff.end(), 4, 0);  // no next IFD

  std::vector<std::uint8_t> segment = {0xFF, 0xE1};
  // The segment length counts its own 2 bytes and the 6-byte Exif identifier, but not the marker.
  // The TIFF part has 8 + 2 + 2 x 12 + 4 = 38 bytes, so the length is 46, written as 00 2E. JPEG
  // lengths are big-endian whatever order the TIFF part uses.
  const std::size_t length = 2 + 6 + tiff.size();
  segment.push_back(static_cast<std::uint8_t>(length >> 8));
  segment.push_back(static_cast<std::uint8_t>(length & 0xFF));
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // Skips the two bytes of the start marker, so `jpeg` must hold at least those.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

namespace {

// libjpeg's baseline or scripted progressive coding of an L or RGB image; `adjust` may change
// the parameters once the defaults are set.
template <typename Adjust>
std::vector<std::uint8_t> libjpeg_encode(const image::Image& image, int quality, bool optimised,
                                         std::span<const jpeg_scan_info> script,
                                         const Adjust& adjust) {
  const bool colour = image.mode == image::Mode::RGB;
  if (!colour && image.mode != image::Mode::L) throw std::invalid_argument("L or RGB only");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set first. The quality, the hook and
  // the script follow, because jpeg_set_defaults would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = optimised ? TRUE : FALSE;
  adjust(cinfo);
  // Set after the hook, so a given script has the last word. libjpeg keeps the pointer, so the
  // caller's scans must live until compression ends.
  if (!script.empty()) {
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, though the compressor just reads the samples.
    auto* row = const_cast<JSAMPROW>(image.row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // The final buffer address and size are stored in `out` and `size` here, so they are not to be
  // used earlier.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocates with malloc, hence free. The returned vector is a copy, made before
  // `owned` lets go of the buffer.
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  return {out, out + size};
}

}  // namespace

std::vector<std::uint8_t> libjpeg_baseline(const image::Image& image, int quality, bool optimised) {
  return libjpeg_encode(image, quality, optimised, {}, [](jpeg_compress_struct&) {});
}

// The first scan sends the DC of all three components in full; the others send AC coefficients 1
// to 63 of one component each, without the lowest bit. A coefficient of 5 is sent as 2 and read
// back as 4, as no refining scan follows. The script names components 1 and 2, so the image must
// be RGB.
std::vector<std::uint8_t> unrefined_progressive(const image::Image& rgb) {
  static const std::array<jpeg_scan_info, 4> script = {{{3, {0, 1, 2, 0}, 0, 0, 0, 0},
                                                        {1, {0, 0, 0, 0}, 1, 63, 0, 1},
                                                        {1, {1, 0, 0, 0}, 1, 63, 0, 1},
                                                        {1, {2, 0, 0, 0}, 1, 63, 0, 1}}};
  return libjpeg_encode(rgb, 85, true, script, [](jpeg_compress_struct&) {});
}

std::vector<std::uint8_t> libjpeg_progressive(const image::Image& image,
                                              const ProgressiveCoding& coding) {
  // Runs after libjpeg_encode has set the defaults and a quality limited to baseline steps, and
  // sets the quality again without that limit. At quality 5 tables are scaled by 1000 percent, so
  // a step of 99 becomes 990 instead of 255.
  const auto adjust = [&](jpeg_compress_struct& cinfo) {
    if (cinfo.num_components == 3) {
      cinfo.comp_info[0].h_samp_factor = coding.luma_h;
      cinfo.comp_info[0].v_samp_factor = coding.luma_v;
    }
    cinfo.restart_interval = static_cast<unsigned>(coding.restart_interval);
    cinfo.write_JFIF_header = coding.jfif ? TRUE : FALSE;
    cinfo.density_unit = 1;
    cinfo.X_density = 300;
    cinfo.Y_density = 300;
    // Quality as asked, steps above 255 allowed.
    jpeg_set_quality(&cinfo, coding.quality, FALSE);
    if (coding.script.empty()) jpeg_simple_progression(&cinfo);
  };
  return libjpeg_encode(image, coding.quality, coding.optimised, coding.script, adjust);
}

namespace {

// `base` must stay the first member: libjpeg knows just its address, and jump_on_error casts that
// back to the whole struct.
struct ErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, so control goes back to the setjmp in transcode.
void jump_on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void no_output(j_common_ptr /*cinfo*/) {}

// No object with a destructor lives across setjmp here; the output buffer is the caller's.
bool transcode(std::span<const std::uint8_t> jpeg, unsigned char** out, unsigned long* size) {
  jpeg_decompress_struct src{};
  jpeg_compress_struct dst{};
  ErrorJump err{};
  src.err = jpeg_std_error(&err.base);
  err.base.error_exit = jump_on_error;
  err.base.output_message = no_output;
  dst.err = src.err;
  // Changed between setjmp and a possible longjmp, so without volatile its value after the jump
  // would be indeterminate.
  volatile bool dst_created = false;
  if (setjmp(err.jump)) {
    if (dst_created) jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_decompress(&src);
  jpeg_mem_src(&src, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&src, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
  // coef_bits exists just for progressive files, so a baseline input gives false. All scans have
  // been read by now, and each entry holds the low bits still missing: 0 when exact, -1 when never
  // sent. The AC entries of unrefined_progressive stay at 1, so its files are turned down.
  bool complete = src.coef_bits != nullptr && err.base.num_warnings == 0;
  for (int ci = 0; complete && ci < src.num_components; ++ci) {
    for (int k = 0; k < DCTSIZE2; ++k) complete = complete && src.coef_bits[ci][k] == 0;
  }
  if (!complete) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_compress(&dst);
  dst_created = true;
  jpeg_mem_dest(&dst, out, size);
  jpeg_copy_critical_parameters(&src, &dst);
  jpeg_write_coefficients(&dst, coefficients);
  jpeg_finish_compress(&dst);
  // Both structs share one error manager, so this also counts warnings from the writing side.
  const bool clean = err.base.num_warnings == 0;
  jpeg_destroy_compress(&dst);
  // The coefficient arrays belong to `src` and are read while jpeg_finish_compress runs, so `src`
  // has to outlive that call.
  jpeg_destroy_decompress(&src);
  return clean;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> libjpeg_baseline_transcode(
    std::span<const std::uint8_t> jpeg) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = transcode(jpeg, &out, &size);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  if (!ok) return std::nullopt;
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace pagelark::test
