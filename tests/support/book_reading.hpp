#pragma once
// Looking at finished books from the outside, as a reader or validator would: the ZIP's
// entries, epubcheck's verdict, an EPUB's package, spine and tables of contents (read in place
// from the archive), image pixel sizes, and PDF page sizes. Everything here fails with
// std::runtime_error saying what could not be read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagelark::testing {

// ---- ZIP containers (EPUB, KEPUB, CBZ) ----

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;  // the ZIP compression method: 0 stored, 8 deflated
  std::uint64_t size = 0;    // uncompressed
  std::uint64_t compressed_size = 0;

  [[nodiscard]] bool stored() const { return method == 0; }
};

// The entries in the order of the archive's central directory.
[[nodiscard]] std::vector<ZipEntry> zip_entries(const std::filesystem::path& zip);
// The uncompressed content of the entry called `name`.
[[nodiscard]] std::string zip_read(const std::filesystem::path& zip, const std::string& name);

// ---- epubcheck ----

struct EpubcheckResult {
  int status = 0;  // epubcheck's exit status
  int fatals = 0;
  int errors = 0;
  int warnings = 0;
  std::string output;  // everything it printed, for failure messages

  [[nodiscard]] bool passed() const { return status == 0 && fatals == 0 && errors == 0; }
};

// Whether both java and the epubcheck jar (Debian's epubcheck package) are on the search path.
[[nodiscard]] bool epubcheck_available();
// Runs `java -jar epubcheck BOOK`. The counts come from its "Messages:" summary, or, when it
// printed none, from its lines starting with FATAL, ERROR and WARNING.
[[nodiscard]] EpubcheckResult epubcheck(const std::filesystem::path& book);

// ---- EPUB package documents ----

struct ManifestItem {
  std::string id;
  std::string href;  // as written in the package document
  std::string media_type;
  std::string properties;
  std::string path;  // the ZIP entry it names
};

struct SpineItem {
  std::string idref;
  std::string properties;  // e.g. "page-spread-left", "rendition:page-spread-center"
  bool linear = true;
};

struct TocEntry {
  std::string label;
  std::string src;   // as written, fragment included
  std::string path;  // the ZIP entry it points into, without the fragment
  int depth = 1;     // 1 for the top level
};

struct Epub {
  std::string opf_path;  // the package document's ZIP entry, from META-INF/container.xml
  std::string version;   // package@version
  std::string title;     // the first dc:title
  std::string language;  // the first dc:language
  // <meta property="P">V</meta> as (P, V) and <meta name="N" content="C"/> as (N, C), in order.
  std::vector<std::pair<std::string, std::string>> meta;
  std::vector<ManifestItem> manifest;
  std::string spine_toc;                   // spine@toc, the NCX's manifest id
  std::string page_progression_direction;  // spine@page-progression-direction
  std::vector<SpineItem> spine;
  std::string ncx_path;       // empty when the book has no NCX
  std::vector<TocEntry> ncx;  // every navPoint, nested ones flattened in document order
  std::string nav_path;       // empty when no manifest item has the "nav" property
  std::vector<TocEntry> nav;  // every link of the nav document's toc, in document order

  // The manifest item with this id, or nullptr.
  [[nodiscard]] const ManifestItem* item(std::string_view id) const;
  // The value of the first meta with this property or name, or "".
  [[nodiscard]] std::string meta_value(std::string_view key) const;
  // The manifest items of the spine, in reading order (throws for an idref naming nothing).
  [[nodiscard]] std::vector<const ManifestItem*> spine_items() const;
};

// Reads the container, package document, NCX and navigation document of an EPUB in place.
[[nodiscard]] Epub read_epub(const std::filesystem::path& book);

// ---- images and PDFs ----

// (width, height) in pixels of an encoded PNG, JPEG, GIF, WebP, JPEG 2000 or AVIF image.
[[nodiscard]] std::pair<int, int> pixel_size(std::string_view encoded);
[[nodiscard]] std::pair<int, int> file_pixel_size(const std::filesystem::path& image);

struct PdfPageSize {
  double width = 0;  // points, as the page is shown: rotation and UserUnit applied
  double height = 0;
};

// Every page of a PDF, measured by MuPDF's mutool (mupdf-tools). A document that needs a
// password fails.
[[nodiscard]] std::vector<PdfPageSize> pdf_page_sizes(const std::filesystem::path& pdf);

}  // namespace pagelark::testing
