// The entry point the engine looks up when it loads this module.
#include "mupdf/mupdf_functions.hpp"

extern "C" __attribute__((visibility("default"))) const void* pagelark_mupdf() {
  using namespace pagelark::mupdf::loaded;
  static const pagelark::MupdfModule module{
      &choose_pdf_mode, &render_page, &extract_page,      &mupdf_pdf_process_pages_parallel,
      &read_pdf_info,   &buildPDF,    &draw_outlined_text};
  return &module;
}
