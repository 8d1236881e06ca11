#pragma once
// Everything built on MuPDF, which brings HarfBuzz, FreeType, JBIG2, a JavaScript engine and an
// HTML parser with it: the PDF readers, the PDF writer and the cover's volume label. It is a
// module the engine loads on first use (core/engine_module.hpp), so that programs do not load
// those libraries at every start.
#include <filesystem>
#include <string>

#include "image/image.hpp"
#include "options/conversion_context.hpp"
#include "sources/pdf_source.hpp"

namespace pagelark {

// What the module hands the engine: its entry point "pagelark_mupdf" returns this. Each is the
// engine function of that name.
struct MupdfModule {
  PdfMode (*choose_pdf_mode)(const std::string& pdf_path);
  void (*render_page)(const PdfWorkerTask& task, const PdfLog& log);
  void (*extract_page)(const PdfWorkerTask& task, const PdfLog& log);
  void (*process_pages_parallel)(const std::string& filename, const std::string& output_dir,
                                 double target_width, double target_height, bool pdfwidth,
                                 const PdfLog& log, int worker_count, const PdfLog& progress);
  PdfDocumentInfo (*read_pdf_info)(const std::string& path);
  std::filesystem::path (*build_pdf)(const std::filesystem::path& path, const std::string& title,
                                     const ConversionContext& context,
                                     const std::filesystem::path& output_file);
  void (*draw_outlined_text)(image::Image& image, const std::string& text, double size,
                             double center_x, double baseline, double outline);
};

// The module, loaded on the first call.
const MupdfModule& mupdf_module();

// The module's own functions, under names of their own so that they never bind to the engine's.
namespace mupdf::loaded {
PdfMode choose_pdf_mode(const std::string& pdf_path);
void render_page(const PdfWorkerTask& vector, const PdfLog& log);
void extract_page(const PdfWorkerTask& vector, const PdfLog& log);
void mupdf_pdf_process_pages_parallel(const std::string& filename, const std::string& output_dir,
                                      double target_width, double target_height, bool pdfwidth,
                                      const PdfLog& log, int worker_count, const PdfLog& progress);
PdfDocumentInfo read_pdf_info(const std::string& path);
std::filesystem::path buildPDF(const std::filesystem::path& path, const std::string& title,
                               const ConversionContext& context,
                               const std::filesystem::path& output_file);
void draw_outlined_text(image::Image& img, const std::string& text, double size, double center_x,
                        double baseline, double outline);
}  // namespace mupdf::loaded

}  // namespace pagelark
