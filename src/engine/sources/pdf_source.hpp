#pragma once
// PDF sources: one page image per PDF page, written into the page tree before the normal
// pipeline takes over.
//
// The normal reader uses MuPDF: when every page is a single stored picture the pictures are
// written out as stored (JPEG) or losslessly as PNG; otherwise every page is rendered to a PNG
// sized for the target screen. Pages are shared out over one worker per processor, each with
// its own contiguous segment, MuPDF context and document. The legacy reader scans the raw file
// for embedded JPEG streams.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pagelark {

// Receives the progress lines ("Starting ...", "Processed page numbers ...", "MuPDF: ...").
using PdfLog = std::function<void(const std::string&)>;

// One worker's share of the job.
struct PdfWorkerTask {
  int worker_index = 0;
  int worker_count = 1;
  std::string pdf_path;
  std::string output_dir;
  double target_width = 0;
  double target_height = 0;
  bool pdfwidth = false;
  std::function<void()> page_done = {};  // called after each page, when set
};

// The pages [first, end) of worker k: segment length floor(N / W) + 1, from k * length up to
// min(k * length + length, N); later workers may get an empty segment.
struct PageSegment {
  int first = 0;
  int end = 0;
  bool operator==(const PageSegment&) const = default;
};
[[nodiscard]] PageSegment page_segment(int worker_index, int worker_count, int page_count);

// The zoom for a page of `page_width` x `page_height` points: fitted by height, or by width
// when `pdfwidth` is set and the page is not wider than it is tall.
[[nodiscard]] double render_zoom(double page_width, double page_height, double target_width,
                                 double target_height, bool pdfwidth);

enum class PdfMode { Extract, Render };
// Extract when every page is exactly one stored picture with a colour space that is not a
// CCITT fax scan and the page has no text; otherwise render.
[[nodiscard]] PdfMode choose_pdf_mode(const std::string& pdf_path);

// The two worker bodies; each opens the PDF itself. Both log "Processed page numbers A
// through B" for a non-empty segment.
void render_page(const PdfWorkerTask& vector, const PdfLog& log = {});
void extract_page(const PdfWorkerTask& vector, const PdfLog& log = {});

// Writes "p-<page index>.<ext>" for every page of `filename` into `output_dir`, with
// `worker_count` workers (0: one per processor). Any failure passes to the caller. `progress`,
// when set, gets the page count as decimal text and then "tick" after each page, one call at a
// time.
void mupdf_pdf_process_pages_parallel(const std::string& filename, const std::string& output_dir,
                                      double target_width, double target_height, bool pdfwidth,
                                      const PdfLog& log = {}, int worker_count = 0,
                                      const PdfLog& progress = {});

struct PdfDocumentInfo {
  std::string title;
  std::string author;
  // The outline (bookmarks), every level, as (page index from 0, title): ascending pages, one
  // entry per page (the first), entries without a title or a page of the document left out.
  std::vector<std::pair<int, std::string>> outline;
};
// The title and author of the PDF's document information (empty when missing), and its outline.
[[nodiscard]] PdfDocumentInfo read_pdf_info(const std::string& path);

// The backup reader: scans the raw bytes of a PDF (or any file) for JPEG streams and writes
// each one of at least STRAY_IMAGE_LENGTH_THRESHOLD bytes as "jpg<count>.jpg".
inline constexpr std::size_t STRAY_IMAGE_LENGTH_THRESHOLD = 300;

class PdfJpgExtract {
 public:
  PdfJpgExtract(std::string fname, std::string fullPath);
  // Writes the pictures and returns how many were written. Fails with a general failure
  // "Didn't find end of stream!" or "Didn't find end of JPG!" on a truncated stream.
  int extract();
  [[nodiscard]] const std::string& getPath() const { return path_; }

 private:
  std::string fname_;
  std::string path_;
};

}  // namespace pagelark
