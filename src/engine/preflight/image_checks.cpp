/*
 * Looks for page images that are damaged, oddly sized or blank and gathers the findings in a
 * PreflightReport. scan_source picks the route: files of a folder go through _check_image_file,
 * archive members are read into memory, and both end in _check_image_bytes, which sends SVG to an
 * XML check and other formats to probe_image. Folder pages are checked in parallel, each with its
 * own report, while archive pages are checked one after another in archive order. Once pages have
 * been found, both scans finish with device warnings that depend on profile and output format, not
 * on pixels. BlankTally keeps the running counts behind the blank verdict.
 */
#include "preflight/image_checks.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/errors.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "core/zip_reader.hpp"
#include "preflight/epub_scan.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

// The format before the first "+": "MOBI+EPUB" counts as "MOBI".
std::string normalised_format(const std::string& output_format) {
  // Without a "+", find gives npos and substr returns the whole string.
  return output_format.substr(0, output_format.find('+'));
}

bool kindle_output(const std::string& output_format) {
  const std::string format = normalised_format(output_format);
  return std::find(KINDLE_OUTPUTS.begin(), KINDLE_OUTPUTS.end(), format) != KINDLE_OUTPUTS.end();
}

// Drops a namespace prefix, so "svg:Rect" and "rect" both come out as "rect".
std::string local_lower_name(const char* name) {
  const std::string full(name);
  const auto colon = full.find(':');
  return ascii_lower(colon == std::string::npos ? full : full.substr(colon + 1));
}

// Markup that does not parse or has another root is an error and is not counted as checked. A
// drawing without shapes only earns a warning and still counts.
void check_svg(std::string_view data, const std::string& location, PreflightReport& report) {
  pugi::xml_document document;
  const auto parsed = document.load_buffer(data.data(), data.size());
  if (!parsed || !document.document_element()) {
    report.add("error", "CORRUPT_IMAGE",
               std::string("An SVG image is invalid: ") +
                   (parsed ? "no root element" : parsed.description()),
               location);
    return;
  }
  if (local_lower_name(document.document_element().name()) != "svg") {
    report.add("error", "CORRUPT_IMAGE", "An SVG image is invalid: root element is not SVG",
               location);
    return;
  }
  static const std::array<std::string, 10> drawing = {
      "use", "line", "path", "rect", "text", "image", "circle", "ellipse", "polygon", "polyline"};
  bool draws = false;
  // Visits elements at any depth, so one shape nested in groups is enough; the search stops at the
  // first hit.
  for (const auto& node : document.select_nodes("//*")) {
    const std::string name = local_lower_name(node.node().name());
    if (std::find(drawing.begin(), drawing.end(), name) != drawing.end()) {
      draws = true;
      break;
    }
  }
  if (!draws) {
    report.add("warning", "BLANK_SVG", "An SVG page image has no visible drawing elements.",
               location);
  }
  ++report.images_checked;
}

bool known_format(const std::string& format) {
  static const std::array<std::string, 6> formats = {"GIF",  "PNG",  "AVIF",
                                                     "JPEG", "WEBP", "JPEG2000"};
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// Files below `root` with a page-image extension, sorted element by element by code points.
std::vector<fs::path> image_files(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With an error code instead of exceptions, a folder that cannot be opened gives an empty list,
  // which scan_image_tree reports as NO_IMAGES.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec) && is_image_name(it->path().filename().string())) {
      files.push_back(it->path().lexically_relative(root));
    }
  }
  // Comparing whole strings would put "a-1/x.png" before "a/x.png", because "-" sorts below "/";
  // by element, "a" comes before "a-1". Digits are compared as characters, so "10.png" precedes
  // "2.png".
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const fs::path& x, const fs::path& y) { return x.string() < y.string(); });
  });
  return files;
}

}  // namespace

// Accepts both separators whatever the platform: "books/one/" gives "one" and "x\a.png" gives
// "a.png". A lone "/" gives an empty string.
std::string path_name(const std::string& value) {
  std::string trimmed = value;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
    trimmed.pop_back();
  const auto slash = trimmed.find_last_of("/\\");
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Only the last path element is examined, so a dot in a folder name plays no part.
std::string lower_extension(const std::string& name) {
  return getImageFileName(path_name(name)).second;
}

// May be called once for each row, as the counts add up. The starting values 255 and 0 are
// reversed on purpose, so the first pixel sets both extremes.
void BlankTally::add(const std::uint8_t* gray, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int value = gray[i];
    darkest = std::min(darkest, value);
    brightest = std::max(brightest, value);
    white += value >= 250 ? 1 : 0;
    black += value <= 5 ? 1 : 0;
  }
  pixels += count;
}

std::string BlankTally::reason(std::size_t total) const {
  // Tested first, so a page of pure white is called "nearly uniform", not "almost entirely white".
  // An empty tally lands here too, since 0 - 255 is below 2.
  if (brightest - darkest <= 2) return "nearly uniform";
  const double all = static_cast<double>(std::max<std::size_t>(1, total));
  // Of 1000 pixels, 999 white ones are enough and 997 are not, so a few specks do not save a page
  // from the verdict.
  if (static_cast<double>(white) >= 0.998 * all) return "almost entirely white";
  if (static_cast<double>(black) >= 0.998 * all) return "almost entirely black";
  return {};
}

// Every pixel to come could be white, or every one black.
bool BlankTally::never_blank(std::size_t total) const {
  const double all = static_cast<double>(std::max<std::size_t>(1, total));
  // The min keeps the unsigned subtraction from wrapping when more pixels were counted than
  // `total`.
  const auto to_come = static_cast<double>(total - std::min(total, pixels));
  // Once true, this stays true: the spread can only widen, and white plus the pixels to come can
  // only shrink. With 500 of 1000 pixels counted, 100 white and 300 black, the worst cases are 600
  // and 800, both under 998, so a caller may stop counting.
  return brightest - darkest > 2 && static_cast<double>(white) + to_come < 0.998 * all &&
         static_cast<double>(black) + to_come < 0.998 * all;
}

std::string _blank_reason(const std::vector<std::uint8_t>& gray_pixels) {
  BlankTally tally;
  tally.add(gray_pixels.data(), gray_pixels.size());
  return tally.reason(gray_pixels.size());
}

// Empty, undecodable or invalid SVG data ends the check at once with one error. After a successful
// decode the tests are independent, so one image can collect several findings and still counts as
// checked.
void _check_image_bytes(std::string_view data, const std::string& location,
                        PreflightReport& report) {
  if (data.empty()) {
    report.add("error", "EMPTY_IMAGE", "A page image is empty.", location);
    return;
  }
  // The name alone decides this, before any decoding: SVG is markup and goes to the XML parser
  // instead of probe_image.
  if (ascii_lower(location).ends_with(".svg")) {
    check_svg(data, location, report);
    return;
  }
  std::string reason;
  const auto facts = probe_image(data, reason);
  if (!facts) {
    report.add("error", "CORRUPT_IMAGE", "A page image cannot be decoded: " + reason, location);
    return;
  }
  if (facts->width <= 1 || facts->height <= 1) {
    report.add("error", "INVALID_DIMENSIONS", "A page image has unusable dimensions.", location);
  }
  // Widened before multiplying, since 50000 x 50000 does not fit a 32-bit int. The limit itself
  // passes: 8000 x 5000 is exactly 40000000 and draws no warning.
  if (static_cast<std::uint64_t>(facts->width) * static_cast<std::uint64_t>(facts->height) >
      MAX_IMAGE_PIXELS_WARNING) {
    report.add("warning", "HUGE_DIMENSIONS",
               "A " + std::to_string(facts->width) + "\u00d7" + std::to_string(facts->height) +
                   " page may exceed an e-reader's decoder limits.",
               location);
  }
  if (data.size() > MAX_IMAGE_BYTES_WARNING) {
    // Integer division rounds down, so 20000000 bytes are shown as 19 MB.
    report.add("warning", "HUGE_IMAGE",
               "A " + std::to_string(data.size() / 1024 / 1024) +
                   " MB page may exceed an e-reader's decoder limits.",
               location);
  }
  if (const std::string& blank = facts->blank_reason; !blank.empty()) {
    report.add("warning", "BLANK_IMAGE", "A page image appears blank (" + blank + ").", location);
  }
  if (!known_format(facts->format)) {
    report.add("warning", "UNUSUAL_IMAGE",
               "Image format " + facts->format + " may not be supported by the target reader.",
               location);
  }
  ++report.images_checked;
}

void _check_image_file(const fs::path& image_path, PreflightReport& report,
                       const std::string& /*profile*/, const std::string& /*output_format*/,
                       const std::optional<fs::path>& relative_to) {
  // The callers' paths are the folder joined with a name found in it: no need to resolve links.
  const std::string location = relative_to ? image_path.lexically_relative(*relative_to).string()
                                           : image_path.filename().string();
  std::error_code ec;
  const auto size = fs::file_size(image_path, ec);
  // The error code is tested first because a failed file_size returns the largest value, not a
  // real size. That failure is reported further down as IMAGE_READ.
  if (!ec && size == 0) {
    report.add("error", "EMPTY_IMAGE", "A page image is empty.", location);
    return;
  }
  // Read straight into a buffer the thread keeps for the next page: every page of a book passes
  // here, and fresh memory costs more to fill than the read. A buffer grown for an unusually
  // large file is let go.
  constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;
  // One buffer per thread lets pool threads read at the same time without a lock.
  thread_local std::string buffer;
  std::ifstream in(image_path, std::ios::binary);
  const std::size_t expected = ec ? 0 : static_cast<std::size_t>(size);
  // The buffer only grows here, so it may hold the tail of an earlier, larger page; the view below
  // is therefore cut to `expected` bytes.
  if (buffer.size() < expected) buffer.resize(expected);
  // A file that shrank since its size was taken ends the read early, which sets the stream's fail
  // state and lands here as well.
  if (ec || !in || !in.read(buffer.data(), static_cast<std::streamsize>(expected))) {
    report.add("error", "IMAGE_READ",
               "A page image cannot be read: " + (ec ? ec.message() : std::string("read failed")),
               location);
    return;
  }
  std::string_view bytes(buffer.data(), expected);
  // A file that grew since its size was taken is read to its end.
  std::string grown;
  if (in.peek() != std::char_traits<char>::eof()) {
    // `grown` is declared outside this block because `bytes` points into it until the check is
    // done.
    grown.assign(bytes);
    grown.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes = grown;
  }
  _check_image_bytes(bytes, location, report);
  // Must come after the check, as `bytes` may point into this buffer. Swapping with an empty
  // string gives the memory back, whereas clear would keep the capacity.
  if (buffer.size() > KEPT_BYTES) std::string().swap(buffer);
}

// Adds one warning for the whole book, carrying the count, and only when PNG pages, a Kindle
// output and a listed profile come together. "KFX+EPUB" counts as Kindle output through its first
// part.
void _add_png_device_warning(PreflightReport& report, int png_count, const std::string& profile,
                             const std::string& output_format) {
  if (png_count == 0 || !kindle_output(output_format)) return;
  if (std::find(KINDLE_RISK_PROFILES.begin(), KINDLE_RISK_PROFILES.end(), profile) ==
      KINDLE_RISK_PROFILES.end()) {
    return;
  }
  report.add("warning", "KINDLE_PNG_RISK",
             std::to_string(png_count) +
                 " PNG page(s) may render blank on Scribe or Colorsoft; JPEG output is safer.",
             profile);
}

void _add_png_device_warning(PreflightReport& report, const std::vector<std::string>& images,
                             const std::string& profile, const std::string& output_format) {
  const auto count = std::count_if(images.begin(), images.end(), [](const std::string& image) {
    return lower_extension(image) == ".png";
  });
  _add_png_device_warning(report, static_cast<int>(count), profile, output_format);
}

// Depends on profile and output only, so it appears even when no page has a finding.
void _add_device_format_warning(PreflightReport& report, const std::string& profile,
                                const std::string& output_format) {
  if ((profile == "KCS" || profile == "KSCS") && kindle_output(output_format)) {
    report.add("warning", "COLORSOFT_FIRMWARE_RISK",
               "Colorsoft firmware can intermittently show blank pages even when the book passes "
               "every structural check.",
               profile);
  }
}

PreflightReport scan_image_tree(const fs::path& source, const std::string& profile,
                                const std::string& output_format) {
  PreflightReport report(source.string());
  const auto files = image_files(source);
  if (files.empty()) {
    report.add("error", "NO_IMAGES", "No supported page images were found.",
               path_name(source.string()));
    return report;
  }
  // The pages are decoded on every processor, each into its own report; their findings are
  // then added in file order, as one pass would add them.
  std::vector<PreflightReport> found(files.size());
  std::vector<std::exception_ptr> failed(files.size());
  {
    ThreadPool pool(ThreadPool::default_size(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      // `i` is captured by value because the loop moves on before the task runs. The rest is
      // captured by reference and outlives the tasks, as wait is called before this function goes
      // on.
      pool.submit([&, i] {
        try {
          _check_image_file(source / files[i], found[i], profile, output_format, source);
        } catch (...) {
          failed[i] = std::current_exception();
        }
      });
    }
    pool.wait();
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Rethrown on the calling thread in file order: if pages 3 and 7 both failed, page 3's
    // exception is the one raised, whichever failed first in time.
    if (failed[i]) std::rethrow_exception(failed[i]);
    for (const PreflightIssue& issue : found[i].issues) {
      report.add(issue.severity, issue.code, issue.message, issue.location);
    }
    report.images_checked += found[i].images_checked;
    names.push_back(files[i].string());
  }
  _add_png_device_warning(report, names, profile, output_format);
  _add_device_format_warning(report, profile, output_format);
  return report;
}

PreflightReport scan_zip_images(const fs::path& source, const std::string& profile,
                                const std::string& output_format) {
  PreflightReport report(source.string());
  const std::string archive_name = path_name(source.string());
  try {
    const ZipReader zip(source);
    const auto& entries = zip.entries();
    // Verifies all file members, not just images, before any page is decoded.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].is_dir) continue;
      const auto read = zip.verify(i);  // streamed: members may be any size
      if (read.crc_error) {
        report.add("error", "ZIP_CRC", "The archive contains damaged data.", entries[i].name);
        // Only the first damaged member is named, but the image checks below still run.
        break;
      }
      // Unlike a CRC mismatch, any other read error abandons the scan before the images are looked
      // at.
      if (!read.error.empty()) throw io_failure(read.error);
    }
    std::vector<std::size_t> images;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].is_dir && is_image_name(path_name(entries[i].name))) images.push_back(i);
    }
    if (images.empty()) {
      report.add("error", "NO_IMAGES", "No supported page images were found in the archive.",
                 archive_name);
      return report;
    }
    int png_count = 0;
    for (const auto i : images) {
      if (lower_extension(entries[i].name) == ".png") ++png_count;
      // Members are loaded one at a time, so only one page's data is held here. One that cannot be
      // read is reported and skipped, and the others are still checked.
      const auto read = zip.read(i);
      if (!read.data) {
        report.add("error", "IMAGE_READ", "Page image cannot be read: " + read.error,
                   entries[i].name);
        continue;
      }
      _check_image_bytes(*read.data, entries[i].name, report);
    }
    _add_png_device_warning(report, png_count, profile, output_format);
    _add_device_format_warning(report, profile, output_format);
  } catch (const Failure& failure) {
    // The report lives outside the try block, so findings added before the failure are kept.
    report.add("error", "BAD_ARCHIVE",
               std::string("The archive cannot be opened: ") + failure.what(), archive_name);
  }
  return report;
}

PreflightReport scan_source(const fs::path& source, const std::string& profile,
                            const std::string& output_format) {
  std::error_code ec;
  // Tested before the extension, so a folder named "book.epub" is scanned as a folder of images.
  // If the path cannot be examined, the result is false and the extension decides.
  if (fs::is_directory(source, ec)) return scan_image_tree(source, profile, output_format);
  const std::string ext = lower_extension(source.string());
  if (ext == ".epub") return scan_epub(source, profile, output_format);
  if (ext == ".cbz" || ext == ".zip") return scan_zip_images(source, profile, output_format);
  PreflightReport report(source.string());
  if (is_image_name(path_name(source.string()))) {
    _check_image_file(source, report, profile, output_format);
  } else {
    report.add("info", "DEFERRED_SCAN",
               "This format is scanned after its pages are extracted during conversion.",
               path_name(source.string()));
  }
  return report;
}

}  // namespace pagelark
