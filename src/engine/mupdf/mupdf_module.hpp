#pragma once
// Everything built on MuPDF, which brings HarfBuzz, FreeType, JBIG2, a JavaScript engine and an
// HTML parser with it: the PDF readers, the PDF writer and the cover's volume label. It is a
// module the engine loads on first use (core/engine_module.hpp), so that programs do not load
// those libraries at every start.
#include <filesystem>
#include <functional>
#include <string>

namespace pagelark {

// Declared only: the engine areas that call through the module (sources, writers, image) need
// not see each other's headers.
struct ConversionContext;
struct PdfWorkerTask;
struct PdfDocumentInfo;
enum class PdfMode;
namespace image {
struct Image;
}

// What the module hands the engine: its entry point "pagelark_mupdf" returns this. Each is the
// engine function of that name.
struct MupdfModule {
  PdfMode (*choose_pdf_mode)(const std::string& pdf_path);
  void (*render_page)(const PdfWorkerTask& task,
                      const std::function<void(const std::string&)>& log);
  void (*extract_page)(const PdfWorkerTask& task,
                       const std::function<void(const std::string&)>& log);
  void (*process_pages_parallel)(const std::string& filename, const std::string& output_dir,
                                 double target_width, double target_height, bool pdfwidth,
                                 const std::function<void(const std::string&)>& log,
                                 int worker_count,
                                 const std::function<void(const std::string&)>& progress);
  PdfDocumentInfo (*read_pdf_info)(const std::string& path);
  std::filesystem::path (*build_pdf)(const std::filesystem::path& path, const std::string& title,
                                     const ConversionContext& context,
                                     const std::filesystem::path& output_file);
  void (*draw_outlined_text)(image::Image& image, const std::string& text, double size,
                             double center_x, double baseline, double outline);
};

// The module, loaded on the first call.
const MupdfModule& mupdf_module();

}  // namespace pagelark
