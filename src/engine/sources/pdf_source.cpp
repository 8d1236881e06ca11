/*
 * Answers PDF requests in two ways. Mode choice, rendering, picture extraction and document
 * information are forwarded to the MuPDF module, which one accessor hands out to all callers. The
 * arithmetic for sharing out pages and for scaling them lives here and needs no module. The class
 * at the end is independent of MuPDF too: it loads the whole file into memory and cuts out JPEG
 * data by searching for byte markers.
 */
#include "sources/pdf_source.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/engine_module.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "mupdf/mupdf_module.hpp"

namespace pagelark {

namespace fs = std::filesystem;

const MupdfModule& mupdf_module() {
  static EngineModule<MupdfModule> module(PAGELARK_MUPDF_FILE, "pagelark_mupdf",
                                          "the PDF reader and writer");
  return module.get();
}

// The added 1 makes W segments of this length always cover N pages, and both ends are capped at N.
// With 10 pages and 4 workers the length is 3, giving [0,3), [3,6), [6,9) and [9,10); with 8 pages
// the last worker gets the empty [8,8).
PageSegment page_segment(int worker_index, int worker_count, int page_count) {
  const int length = page_count / std::max(worker_count, 1) + 1;
  const int first = std::min(worker_index * length, page_count);
  return {first, std::min(worker_index * length + length, page_count)};
}

// For a 600 x 800 page and a 1200 x 1920 target the result is 1920 / 800 = 2.4, or 1200 / 600 =
// 2.0 with pdfwidth set.
double render_zoom(double page_width, double page_height, double target_width, double target_height,
                   bool pdfwidth) {
  if (pdfwidth && page_width <= page_height) return target_width / page_width;
  return target_height / page_height;
}

// The readers that need MuPDF are in its module, loaded on the first PDF.

PdfMode choose_pdf_mode(const std::string& pdf_path) {
  return mupdf_module().choose_pdf_mode(pdf_path);
}

void render_page(const PdfWorkerTask& vector, const PdfLog& log) {
  mupdf_module().render_page(vector, log);
}

void extract_page(const PdfWorkerTask& vector, const PdfLog& log) {
  mupdf_module().extract_page(vector, log);
}

void mupdf_pdf_process_pages_parallel(const std::string& filename, const std::string& output_dir,
                                      double target_width, double target_height, bool pdfwidth,
                                      const PdfLog& log, int worker_count, const PdfLog& progress) {
  mupdf_module().process_pages_parallel(filename, output_dir, target_width, target_height, pdfwidth,
                                        log, worker_count, progress);
}

PdfDocumentInfo read_pdf_info(const std::string& path) {
  return mupdf_module().read_pdf_info(path);
}

PdfJpgExtract::PdfJpgExtract(std::string fname, std::string fullPath)
    : fname_(std::move(fname)), path_(std::move(fullPath)) {}

int PdfJpgExtract::extract() {
  std::string pdf;
  {
    std::ifstream in(fname_, std::ios::binary);
    if (!in) throw io_failure("File not found.");
    pdf.assign(std::istreambuf_iterator<char>(in), {});
  }
  constexpr std::size_t SEARCH_SPAN = 20;
  const std::string_view start_marker("\xFF\xD8", 2);
  const std::string_view end_marker("\xFF\xD9", 2);
  const std::string_view bytes(pdf);
  std::size_t position = 0;
  int count = 0;
  while (true) {
    const std::size_t stream = bytes.find("stream", position);
    if (stream == std::string_view::npos) break;
    // Cutting the view 20 bytes after the keyword's start keeps the search from picking up a JPEG
    // that belongs to a later stream.
    const std::size_t jpeg_start =
        bytes.substr(0, std::min(stream + SEARCH_SPAN, bytes.size())).find(start_marker, stream);
    if (jpeg_start == std::string_view::npos) {
      position = stream + SEARCH_SPAN;
      continue;
    }
    const std::size_t end_stream = bytes.find("endstream", jpeg_start);
    if (end_stream == std::string_view::npos) throw general_failure("Didn't find end of stream!");
    // Never search before the start marker: a short stream would otherwise find an end marker
    // in front of it and the scan would go round in circles.
    const std::size_t search_from =
        std::max(end_stream >= SEARCH_SPAN ? end_stream - SEARCH_SPAN : 0, jpeg_start + 2);
    const std::size_t jpeg_end = bytes.find(end_marker, search_from);
    if (jpeg_end == std::string_view::npos) throw general_failure("Didn't find end of JPG!");
    const std::string_view jpeg = bytes.substr(jpeg_start, jpeg_end + 2 - jpeg_start);
    // Moving on before the length test matters: a skipped picture would otherwise be found again
    // forever. It also uses up no number, so the written files count up without gaps.
    position = jpeg_end + 2;
    if (jpeg.size() < STRAY_IMAGE_LENGTH_THRESHOLD) continue;
    const fs::path file = fs::path(path_) / ("jpg" + std::to_string(count) + ".jpg");
    write_text_file(file, std::string(jpeg));
    ++count;
  }
  return count;
}

}  // namespace pagelark
