/*
 * Builds PDFs from folders of small generated images and checks them from outside with the mutool
 * program. The fixture lays out a temporary book folder and skips its tests where mutool is
 * missing. Each test writes its pages under OEBPS/Images, creates the output folder and calls
 * buildPDF. Page order is read back through page sizes, since no two pages of the book share one.
 * A damaged page must end in a Failure with the output folder still empty.
 */
#include "writers/pdf_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "core/subprocess.hpp"
#include "image/codecs.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight away.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Fills every channel byte with a repeating pattern that wraps at 256: index 37 gives 259, stored
// as 3.
image::Image gradient(int width, int height, image::Mode mode) {
  image::Image picture(width, height, mode);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return picture;
}

// (width, height) of every page of `pdf`, read with MuPDF's command-line tool.
std::vector<std::pair<int, int>> page_sizes(const fs::path& pdf) {
  const auto result = subprocess_run({"mutool", "pages", pdf.string()});
  EXPECT_EQ(result.returncode, 0) << result.output;
  std::vector<std::pair<int, int>> sizes;
  // stoi stops at the closing quote, so r="32" gives 32. The right and top edges equal width and
  // height because the boxes start at 0.
  const auto number_after = [&](const std::string& key, std::size_t from) {
    return std::stoi(result.output.substr(result.output.find(key, from) + key.size()));
  };
  for (std::size_t at = result.output.find("<MediaBox"); at != std::string::npos;
       at = result.output.find("<MediaBox", at + 1)) {
    sizes.emplace_back(number_after(" r=\"", at), number_after(" t=\"", at));
  }
  return sizes;
}

class PdfWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running.
    if (!find_program("mutool")) GTEST_SKIP() << "mutool (mupdf-tools) is not installed";
  }
  // Members are initialised in the order they are declared, so dir must stay above the paths built
  // from it, and volume above images.
  testing::TempDir dir;
  fs::path volume = dir.path() / "TAV-volume";
  fs::path images = volume / "OEBPS" / "Images";
  fs::path out = dir.path() / "out";
};

TEST_F(PdfWriter, OnePagePerImageAtItsPixelSizeInBookOrder) {
  // Every page has its own size, so the page order shows in the PDF's page boxes.
  write_bytes(images / "tav-0010-tav-x.jpg",
              image::encode_jpeg(gradient(30, 40, image::Mode::L), 90));
  write_bytes(images / "tav-0002-tav-x.png", image::encode_png(gradient(31, 41, image::Mode::RGB)));
  write_bytes(images / "cover.jpg", image::encode_jpeg(gradient(32, 42, image::Mode::RGB), 90));
  write_bytes(images / "chapter-2" / "tav-0011-tav-x.webp",
              image::encode_webp(gradient(33, 43, image::Mode::RGB), 80, false));
  // Chapter 10 is expected after chapter 2, so folder numbers are compared as numbers; plain text
  // order would put "chapter-10" first.
  write_bytes(images / "chapter-10" / "tav-0012-tav-x.gif",
              image::encode_gif(gradient(34, 44, image::Mode::L)));
  fs::create_directories(out);

  ConversionContext context;
  context.options.authors = {"First Author", "Second Author"};
  const fs::path pdf = out / "Book.pdf";
  EXPECT_EQ(buildPDF(volume, "Book [01/12]", context, pdf), pdf);

  // The cover comes first, then the loose pages 0002 and 0010, then the chapter folders, although
  // the files were written in another order.
  const std::vector<std::pair<int, int>> expected = {
      {32, 42}, {31, 41}, {30, 40}, {33, 43}, {34, 44}};
  EXPECT_EQ(page_sizes(pdf), expected);
  const auto info = subprocess_run({"mutool", "info", pdf.string()});
  EXPECT_THAT(info.output, HasSubstr("/Title(Book [01/12])"));
  EXPECT_THAT(info.output, HasSubstr("/Author(First Author)"));
  EXPECT_THAT(info.output, ::testing::Not(HasSubstr("Second Author")));
  // Content streams are deflated.
  const auto contents =
      subprocess_run({"mutool", "show", pdf.string(), "trailer/Root/Pages/Kids/1/Contents"});
  EXPECT_THAT(contents.output, HasSubstr("/Filter /FlateDecode"));
  // No temporary file may remain beside the finished PDF.
  EXPECT_EQ(testing::files_below(out), std::vector<std::string>{"Book.pdf"});
}

TEST_F(PdfWriter, UnreadablePageLeavesNoFile) {
  // A good page comes first, so the failure happens with part of the book already readable.
  write_bytes(images / "tav-0001-tav-x.jpg",
              image::encode_jpeg(gradient(30, 40, image::Mode::L), 90));
  write_bytes(images / "tav-0002-tav-x.jpg",
              {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  fs::create_directories(out);
  ConversionContext context;
  EXPECT_THROW(buildPDF(volume, "Book", context, out / "Book.pdf"), Failure);
  // Neither a partial PDF nor a temporary file may be left behind.
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace pagelark
