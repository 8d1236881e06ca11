#pragma once
// The module's side of mupdf_module.hpp (module code only).
#include <filesystem>
#include <string>

#include "image/image.hpp"
#include "mupdf/mupdf_module.hpp"
#include "options/conversion_context.hpp"
#include "sources/pdf_source.hpp"

// The module's own functions, under names of their own so that they never bind to the engine's.
namespace pagelark::mupdf::loaded {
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
}  // namespace pagelark::mupdf::loaded
