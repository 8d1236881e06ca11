/*
 * Writes small PDFs as plain text objects, and makes JPEG data and reads PNG sizes for the tests
 * around them. write_pdf first collects the object bodies in a list whose positions fix their
 * numbers, then writes them out while noting byte offsets for the cross-reference table.
 * References are computed before their targets exist, so the order in which objects are pushed
 * must match that arithmetic.
 */
#include "support/pdf_fixtures.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/image_fixtures.hpp"

namespace pagelark::testing {

namespace fs = std::filesystem;

void write_pdf(const fs::path& path, const std::vector<PdfPage>& pages, const PdfInfo& info) {
  // Objects: 1 catalog, 2 page tree, 3 font, 4 info, then per page: page, content, images.
  std::vector<std::string> objects(4);
  std::string kids;
  std::vector<std::size_t> page_numbers;
  for (const auto& page : pages) {
    // PDF object numbers start at 1, so the next one is the list size plus 1. The first page is
    // object 5, its content 6 and its images 7 onwards, and the pushes below must keep that order.
    const std::size_t page_number = objects.size() + 1;
    page_numbers.push_back(page_number);
    const std::size_t content_number = page_number + 1;
    kids += std::to_string(page_number) + " 0 R ";
    std::string content;
    std::string xobjects;
    for (std::size_t i = 0; i < page.images.size(); ++i) {
      const std::size_t image_number = content_number + 1 + i;
      xobjects += "/Im" + std::to_string(i) + " " + std::to_string(image_number) + " 0 R ";
      // An image fills a 1 by 1 unit square, which the cm matrix stretches to the page size. The q
      // and Q pair restores the old matrix, or the next image would be scaled twice.
      content += "q " + std::to_string(page.width) + " 0 0 " + std::to_string(page.height) +
                 " 0 0 cm /Im" + std::to_string(i) + " Do Q\n";
    }
    if (page.vector_art) content += "0.5 g 10 10 100 100 re f\n";
    // The text goes into a PDF literal string without escaping, so callers must keep parentheses
    // balanced and leave out backslashes. The same holds for the title, the author and the outline
    // titles.
    if (!page.text.empty()) content += "BT /F1 24 Tf 50 50 Td (" + page.text + ") Tj ET\n";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(page.width) +
                      " " + std::to_string(page.height) + "] /Resources << /Font << /F1 3 0 R >> " +
                      "/XObject << " + xobjects + ">> >> /Contents " +
                      std::to_string(content_number) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    for (const auto& image : page.images) {
      std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " +
                               std::to_string(image.width) + " /Height " +
                               std::to_string(image.height);
      // An image mask has one bit per sample and may not name a colour space, so the two cases
      // exclude each other.
      if (image.colorspace.empty()) {
        dictionary += " /ImageMask true /BitsPerComponent 1";
      } else {
        dictionary += " /ColorSpace /" + image.colorspace + " /BitsPerComponent 8";
      }
      if (!image.filter.empty()) dictionary += " /Filter /" + image.filter;
      // K -1 selects Group 4 coding. Columns has to be given because a decoder otherwise assumes
      // 1728 pixels per row.
      if (image.filter == "CCITTFaxDecode") {
        dictionary += " /DecodeParms << /K -1 /Columns " + std::to_string(image.width) + " >>";
      }
      dictionary += " /Length " + std::to_string(image.data.size()) + " >>";
      objects.push_back(dictionary + "\nstream\n" + image.data + "\nendstream");
    }
  }
  std::string outlines;
  if (!info.outline.empty()) {
    // The outline root follows the last page object and its items come right after it. With one
    // page without images and three items, the root is 7 and the items are 8 to 10, linked by Prev
    // and Next except at the two ends.
    const std::size_t root = objects.size() + 1;
    const std::size_t first = root + 1;
    const std::size_t last = root + info.outline.size();
    outlines = " /Outlines " + std::to_string(root) + " 0 R";
    objects.push_back("<< /Type /Outlines /First " + std::to_string(first) + " 0 R /Last " +
                      std::to_string(last) + " 0 R /Count " + std::to_string(info.outline.size()) +
                      " >>");
    for (std::size_t i = 0; i < info.outline.size(); ++i) {
      const auto& [page, title] = info.outline[i];
      const std::size_t number = first + i;
      std::string item = "<< /Title (" + title + ") /Parent " + std::to_string(root) + " 0 R";
      if (number > first) item += " /Prev " + std::to_string(number - 1) + " 0 R";
      if (number < last) item += " /Next " + std::to_string(number + 1) + " 0 R";
      // The page index is looked up with at(), so one outside the pages throws std::out_of_range,
      // a negative one included, since the cast makes it huge.
      item += " /Dest [" + std::to_string(page_numbers.at(static_cast<std::size_t>(page))) +
              " 0 R /Fit] >>";
      objects.push_back(item);
    }
  }
  // The first four slots were reserved so that their numbers stay fixed. They are filled here
  // because the page list and the outline reference are known only after the loops.
  objects[0] = "<< /Type /Catalog /Pages 2 0 R" + outlines + " >>";
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[3] = "<< /Title (" + info.title + ") /Author (" + info.author + ") >>";

  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the free list, which is why the count is one more than the objects.
  // Each entry must be exactly 20 bytes, line end included, so the space before the newline
  // matters.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const auto offset : offsets) {
    std::array<char, 32> line{};
    std::snprintf(line.data(), line.size(), "%010zu 00000 n \n", offset);
    pdf += line.data();
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
}

std::string make_jpeg(int width, int height, int components) {
  image::Image gradient(width, height, components == 1 ? image::Mode::L : image::Mode::RGB);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = gradient.row(y);
    // x counts bytes, not pixels, so neighbouring colour channels differ too. The mask wraps the
    // ramp: x = 40 in row 2 gives 280 + 6 = 286, stored as 30.
    for (std::size_t x = 0; x < gradient.stride(); ++x) {
      row[x] = static_cast<std::uint8_t>((x * 7 + static_cast<std::size_t>(y) * 3) & 0xFF);
    }
  }
  const auto jpeg = test::libjpeg_baseline(gradient, 90, false);
  return {jpeg.begin(), jpeg.end()};
}

std::pair<int, int> png_size(const fs::path& png) {
  std::ifstream in(png, std::ios::binary);
  std::string header(24, '\0');
  in.read(header.data(), 24);
  // The check skips the first signature byte. A file too short to hold the name leaves zeros in
  // the buffer and is refused as well.
  if (header.compare(1, 3, "PNG") != 0) throw std::runtime_error("not a PNG: " + png.string());
  const auto big_endian = [&](std::size_t at) {
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = (value << 8) | static_cast<unsigned char>(header[at + i]);
    return value;
  };
  // The 8-byte signature and the first chunk's length and type take 16 bytes, so the width is at
  // 16 and the height at 20.
  return {big_endian(16), big_endian(20)};
}

}  // namespace pagelark::testing
