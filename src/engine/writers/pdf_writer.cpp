#include "writers/pdf_writer.hpp"

#include "mupdf/mupdf_module.hpp"

namespace pagelark {

// The writer needs MuPDF: it is in its module, loaded on the first PDF.
std::filesystem::path buildPDF(const std::filesystem::path& path, const std::string& title,
                               const ConversionContext& context,
                               const std::filesystem::path& output_file) {
  return mupdf_module().build_pdf(path, title, context, output_file);
}

}  // namespace pagelark
