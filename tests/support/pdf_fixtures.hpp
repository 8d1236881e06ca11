#pragma once
// Small PDFs written byte by byte for the PDF tests, and a tiny JPEG encoder to fill them.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pagelark::testing {

struct PdfImage {
  int width = 8;
  int height = 8;
  std::string colorspace = "DeviceGray";  // empty: an image mask without colour space
  std::string filter;                     // "", "DCTDecode", "CCITTFaxDecode", ...
  std::string data;                       // the stream as stored
};

struct PdfPage {
  double width = 600;
  double height = 800;
  std::vector<PdfImage> images;  // drawn over the whole page, in order
  std::string text;              // drawn in Helvetica when not empty
  bool vector_art = false;       // a filled rectangle
};

struct PdfInfo {
  std::string title;
  std::string author;
  // Top-level outline items, in the order given: (page index from 0, title).
  std::vector<std::pair<int, std::string>> outline = {};
};

// Writes a PDF with the pages in order.
void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages,
               const PdfInfo& info = {});

// A baseline JPEG of a gray gradient (components 1) or a colour one (3), quality 90.
[[nodiscard]] std::string make_jpeg(int width, int height, int components = 1);

// Width and height from a PNG file's header.
[[nodiscard]] std::pair<int, int> png_size(const std::filesystem::path& png);

}  // namespace pagelark::testing
