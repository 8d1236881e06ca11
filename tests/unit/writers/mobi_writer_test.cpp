// The built-in MOBI writer, from small EPUBs made here: the record layout both Kindle parts rely
// on, the header fix working on its files, and the limits it refuses with a clear message.
#include "writers/mobi_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/errors.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "writers/dual_meta_fix.hpp"
#include "writers/mobi_format.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The literal is split because a hex escape takes as many hex digits as follow: joined, \xE0 would
// swallow the "a" of "a page". The bytes start like a JPEG but can't be decoded, so these tests
// pass only if the writer copies images without opening them.
const std::string JPEG_BYTES = std::string("\xFF\xD8\xFF\xE0", 4) + "a page, as made";

// The links are relative to the Text folder, hence the "../" in front. write_epub searches for
// "<title>p" in this text, so a change to the title has to be made there too.
std::string page_document(const std::string& image) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
         "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>p</title><link "
         "href=\"../style.css\" type=\"text/css\" rel=\"stylesheet\"/></head>\n<body "
         "style=\"\"><div><img src=\"../Images/" +
         image + "\"/></div></body></html>";
}

// An EPUB like ours: two pages (the second with an "ü" in its title so text records hold
// multibyte characters), a cover, a stylesheet and a table of contents.
fs::path write_epub(const testing::TempDir& dir, const std::string& image_type = "image/jpeg",
                    const std::string& image = JPEG_BYTES) {
  // The tests depend on details here: the cover comes first among the images in the manifest, the
  // two pages are spread right then left, and the identifier has a "urn:uuid:" prefix that the
  // written header must not contain.
  const std::string opf =
      "<?xml version=\"1.0\"?><package version=\"3.0\" xmlns=\"http://www.idpf.org/2007/opf\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bird Book</dc:title>"
      "<dc:language>ja</dc:language><dc:identifier>urn:uuid:0123</dc:identifier>"
      "<dc:creator>Ann</dc:creator><dc:creator>Bo</dc:creator>"
      "<meta name=\"cover\" content=\"cover\"/><meta name=\"fixed-layout\" content=\"true\"/>"
      "<meta name=\"original-resolution\" content=\"1236x1648\"/>"
      "<meta name=\"primary-writing-mode\" content=\"horizontal-rl\"/></metadata><manifest>"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
      "<item id=\"cover\" href=\"Images/cover.jpg\" media-type=\"image/jpeg\"/>"
      "<item id=\"p1\" href=\"Text/1.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"i1\" href=\"Images/1.jpg\" media-type=\"" +
      image_type +
      "\"/><item id=\"p2\" href=\"Text/2.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"i2\" href=\"Images/2.jpg\" media-type=\"image/jpeg\"/>"
      "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/></manifest>"
      "<spine page-progression-direction=\"rtl\" toc=\"ncx\">"
      "<itemref idref=\"p1\" properties=\"page-spread-right\"/>"
      "<itemref idref=\"p2\" properties=\"page-spread-left\"/></spine></package>";
  // The second entry sits inside the first, so the reader has to return it with entry 0 as its
  // parent.
  const std::string ncx =
      "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
      "<navPoint id=\"a\"><navLabel><text>One</text></navLabel><content src=\"Text/1.xhtml\"/>"
      "<navPoint id=\"b\"><navLabel><text>Two</text></navLabel><content src=\"Text/2.xhtml\"/>"
      "</navPoint></navPoint></navMap></ncx>";
  std::string second = page_document("2.jpg");
  // Replaces the 8 characters of "<title>p" with a title of 2000 letters and a two-byte "ü".
  second.replace(second.find("<title>p"), 8, "<title>" + std::string(2000, 'x') + "\xC3\xBC");
  const fs::path epub = dir.path() / "book.epub";
  testing::write_zip(epub, {{"mimetype", "application/epub+zip"},
                            {"META-INF/container.xml",
                             "<?xml version=\"1.0\"?><container><rootfiles><rootfile "
                             "full-path=\"OEBPS/content.opf\"/></rootfiles></container>"},
                            {"OEBPS/content.opf", opf},
                            {"OEBPS/toc.ncx", ncx},
                            {"OEBPS/style.css", "img { margin: 0 }"},
                            {"OEBPS/Text/1.xhtml", page_document("1.jpg")},
                            {"OEBPS/Text/2.xhtml", second},
                            {"OEBPS/Images/cover.jpg", JPEG_BYTES + "cover"},
                            {"OEBPS/Images/1.jpg", image},
                            {"OEBPS/Images/2.jpg", JPEG_BYTES + "2"}});
  return epub;
}

// Reads four bytes, highest first: 00 00 01 02 gives 258. The cast to unsigned char stops bytes
// from 0x80 up being sign-extended, which would set all the higher bits. There is no bounds check,
// so at + 4 must not exceed the size.
std::uint32_t be32_at(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

TEST(MobiWriter, JointFileWithSharedImagesAndBothHeaders) {
  testing::TempDir dir;
  const EpubBook book = read_epub_book(write_epub(dir));
  EXPECT_EQ(book.authors, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(book.cover, 0);
  ASSERT_EQ(book.toc.size(), 2U);
  EXPECT_EQ(book.toc[1].parent, 0);
  // The position in this vector is the record number in the file, so numbers read from the headers
  // can be used as indexes directly.
  const std::vector<std::string> records = mobi_records(book, "PDOC");

  const std::string& old_header = records[0];
  EXPECT_EQ(old_header.substr(16, 4), "MOBI");
  // The field at 0x24 is the format version: 6 in the first header and 8 in the KF8 header further
  // down.
  EXPECT_EQ(be32_at(old_header, 0x24), 6U);
  // The images come once, in manifest order, right after the MOBI 6 text.
  const std::uint32_t first_image = be32_at(old_header, 0x6C);
  EXPECT_EQ(records[first_image], JPEG_BYTES + "cover");
  EXPECT_EQ(records[first_image + 1], JPEG_BYTES);
  EXPECT_EQ(records[first_image + 2], JPEG_BYTES + "2");
  EXPECT_EQ(records[first_image + 3].substr(0, 4), "RESC");
  // Skeletons are counted from 0, so skelid 1 is the second page, which the spine puts on the
  // left.
  EXPECT_THAT(records[first_image + 3], HasSubstr("skelid=\"1\" properties=\"page-spread-left\""));

  const Bytes header(old_header.begin(), old_header.end());
  // EXTH 121 in the old header holds the record number of the KF8 header as four big-endian bytes.
  // The record just before it is the BOUNDARY marker.
  const auto boundary_next = read_exth(header, 121);
  ASSERT_EQ(boundary_next.size(), 1U);
  const std::uint32_t kf8 =
      be32_at(std::string(boundary_next[0].begin(), boundary_next[0].end()), 0);
  EXPECT_EQ(records[kf8 - 1], "BOUNDARY");
  EXPECT_EQ(be32_at(records[kf8], 0x24), 8U);
  EXPECT_EQ(records.back(), "\xE9\x8E\x0D\x0A");

  // The KF8 text: each page's body content follows its skeleton, images by resource number.
  const std::string& kf8_header = records[kf8];
  const std::uint32_t text_length = be32_at(kf8_header, 4);
  std::string text;
  // Text records follow the KF8 header directly and are joined as they are, which works because
  // the text is stored uncompressed. The loop ends once the length from the header is reached, and
  // the equality check after it catches a last record that is too long.
  for (std::size_t i = 1; text.size() < text_length; ++i) {
    const std::string& record = records[kf8 + i];
    // Each text record ends with its multibyte-overlap entry; the last byte counts the bytes
    // before it that belong to the next record.
    const std::size_t overlap = static_cast<unsigned char>(record.back());
    // A last byte of 0 removes just itself; a last byte of 1 removes two bytes, the count and the
    // one overlap byte. Leaving the overlap in would repeat part of a character, since the next
    // record holds it again.
    text += record.substr(0, record.size() - 1 - overlap);
  }
  EXPECT_EQ(text.size(), text_length);
  EXPECT_THAT(text, HasSubstr("<body style=\"\" aid=\"1\">"));
  // Resource numbers start at 1 and the cover is number 1, so the first page's image is 0002.
  EXPECT_THAT(text, HasSubstr("src=\"kindle:embed:0002?mime=image/jpeg\""));
  // Flow 0 is the page text itself, so the stylesheet is flow 1. It is stored after the pages,
  // which is why the joined text ends with the CSS.
  EXPECT_THAT(text, HasSubstr("href=\"kindle:flow:0001?mime=text/css\""));
  EXPECT_THAT(text, HasSubstr("x\xC3\xBC</title>"));
  EXPECT_TRUE(text.ends_with("img { margin: 0 }"));

  // Record numbers in the KF8 header count from that header, not from the start of the file, so
  // kf8 has to be added to each.
  const auto fdst = records[kf8 + be32_at(kf8_header, 0xC0)];
  EXPECT_EQ(fdst.substr(0, 4), "FDST");
  EXPECT_EQ(be32_at(fdst, 8), 2U);
  // After 12 bytes of header come start and end pairs of four bytes each: the first flow at 12 and
  // 16, the second at 20 and 24. Offset 24 is thus the end of the last flow, which must equal the
  // full text length.
  EXPECT_EQ(be32_at(fdst, 24), text_length);
  for (const std::size_t field : {0xF4, 0xF8, 0xFC}) {  // NCX, fragment and skeleton indexes
    EXPECT_EQ(records[kf8 + be32_at(kf8_header, field)].substr(0, 4), "INDX");
  }
  // Entry 113 is the identifier without its "urn:uuid:" prefix, 501 is the type passed to
  // mobi_records, and 129 points to the cover as resource 1.
  for (const auto& [type, value] :
       std::vector<std::pair<std::uint32_t, std::string>>{{503, "Bird Book"},
                                                          {524, "ja"},
                                                          {113, "0123"},
                                                          {501, "PDOC"},
                                                          {525, "horizontal-rl"},
                                                          {527, "rtl"},
                                                          {126, "1236x1648"},
                                                          {122, "true"},
                                                          {129, "kindle:embed:0001"}}) {
    const auto found = read_exth(Bytes(kf8_header.begin(), kf8_header.end()), type);
    ASSERT_EQ(found.size(), 1U) << type;
    EXPECT_EQ(std::string(found[0].begin(), found[0].end()), value) << type;
  }
}

TEST(MobiWriter, TheHeaderFixWorksOnTheWrittenFile) {
  testing::TempDir dir;
  const fs::path mobi = dir.path() / "book.mobi";
  // Written as EBOK so that the PDOC expected below can only come from the fix.
  write_mobi(write_epub(dir), mobi, "EBOK");
  const auto size = fs::file_size(mobi);
  const std::string asin = "11111111-2222-3333-4444-555555555555";
  DualMobiMetaFix(mobi.string(),
                  std::span(reinterpret_cast<const std::uint8_t*>(asin.data()), asin.size()), true);
  // The identifier grows from the 4 characters of "0123" to 36, yet the file must keep its size.
  // The fix therefore has to make room inside the header record, and the record offsets stay
  // valid.
  EXPECT_EQ(fs::file_size(mobi), size);
  std::ifstream in(mobi, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  const Bytes header = readsection(file, 0);
  const auto kf8 = read_exth(header, 121);
  ASSERT_EQ(kf8.size(), 1U);
  const std::uint32_t kf8_record = be32_at(std::string(kf8[0].begin(), kf8[0].end()), 0);
  // Both parts carry their own EXTH entries, so both have to be patched, each with exactly one
  // entry per type.
  for (const Bytes& part : {header, readsection(file, kf8_record)}) {
    const auto type = read_exth(part, 501);
    const auto id = read_exth(part, 113);
    ASSERT_EQ(type.size(), 1U);
    ASSERT_EQ(id.size(), 1U);
    EXPECT_EQ(std::string(type[0].begin(), type[0].end()), "PDOC");
    EXPECT_EQ(std::string(id[0].begin(), id[0].end()), asin);
  }
}

TEST(MobiWriter, BooksAKindleCannotShowAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string image_type;
    std::string image;
    std::string message;
  };
  // The second image is a single byte over the limit, so it also fixes the limit itself as the
  // largest size that could pass.
  const Case cases[] = {
      {"image/webp", "RIFF....WEBP", "image/webp image, which Kindles do not show"},
      {"image/jpeg", std::string(MAX_MOBI_IMAGE_BYTES + 1, 'x'), "Kindles show images of at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_type);
    testing::TempDir dir;
    const fs::path epub = write_epub(dir, c.image_type, c.image);
    try {
      write_mobi(epub, dir.path() / "book.mobi", "EBOK");
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
      EXPECT_THAT(failure.what(), HasSubstr(c.message));
    }
    // Lists the whole folder, so a half-written MOBI or a leftover temporary file would fail here
    // too.
    EXPECT_EQ(testing::files_below(dir.path()), std::vector<std::string>{"book.epub"});
  }
}

TEST(MobiFormat, TheRecordCountLimitIsAClearFailure) {
  std::ostringstream out;
  // One record more than the format can count. Empty strings are enough, since only their number
  // matters.
  const std::vector<std::string> records(mobi::MAX_PDB_RECORDS + 1);
  try {
    mobi::write_palm_database(out, "x", records);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("more than the 65535 one MOBI file can hold"));
  }
  // The count is checked before the first byte goes out, so a refused book leaves the stream
  // untouched.
  EXPECT_TRUE(out.str().empty());
}

TEST(MobiFormat, NumbersAsKf8WritesThem) {
  struct Case {
    std::uint32_t value;
    std::string encint;
    std::string base32;
  };
  // encint stores 7 bits per byte, highest first, and sets the top bit on the last byte: 146 is 1
  // * 128 + 18, so 0x01 and then 0x12 | 0x80 = 0x92. base32 uses 0-9 and then A-V, padded to the
  // given width: 146 is 4 * 32 + 18, and digit 18 is I, so "004I".
  const Case cases[] = {
      {0, "\x80", "0000"},
      {146, std::string("\x01\x92", 2), "004I"},
      {31, "\x9F", "000V"},
      {32, "\xA0", "0010"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mobi::encint(c.value), c.encint) << c.value;
    EXPECT_EQ(mobi::base32(c.value, 4), c.base32) << c.value;
  }
}

}  // namespace
}  // namespace pagelark
