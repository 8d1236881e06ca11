// The PDF writer: every page one picture, through MuPDF.
#include "mupdf/mupdf_functions.hpp"

#include <cstring>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/stopwatch.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "mupdf/mupdf_context.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace pagelark::mupdf {

namespace fs = std::filesystem;

namespace {

using PdfDocument = Owned<pdf_document, pdf_drop_document>;

// Every file below `root`: a folder's own files first, then its sub-folders, both in natural
// order.
void collect_pages(const fs::path& folder, std::vector<fs::path>& pages) {
  // A directory iterator gives no particular order, so the names are gathered and sorted before
  // use. The order of `pages` becomes the page order of the PDF, with a folder's own files ahead
  // of those in its sub-folders.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      folders.push_back(name);
    } else {
      files.push_back(name);
    }
  }
  natural_sort(files);
  natural_sort(folders);
  for (const auto& file : files) pages.push_back(folder / file);
  for (const auto& sub : folders) collect_pages(folder / sub, pages);
}

// MuPDF reads JPEG, PNG, GIF and JPEG 2000 itself; other page formats (WebP, AVIF) are decoded
// by our codecs and handed over as pixels.
fz_image* load_page_image(fz_context* ctx, const fs::path& file) {
  // The caller owns the returned image and must drop it.
  fz_image* result = nullptr;
  const std::string name = file.string();
  const char* c_name = name.c_str();
  try {
    mupdf_call(ctx, "Cannot read the page", [&] { result = fz_new_image_from_file(ctx, c_name); });
    return result;
  } catch (const Failure&) {
    // Fall through to our own decoders, whose failure names the real problem.
  }
  image::Image pixels = image::read_image(file);
  const bool gray = pixels.mode == image::Mode::L || pixels.mode == image::Mode::LA ||
                    pixels.mode == image::Mode::Bilevel;
  // Conversion leaves one byte per pixel for gray or three for RGB, without alpha. That matches
  // the pixmap created below, so the samples can be copied in one block.
  pixels = image::convert(pixels, gray ? image::Mode::L : image::Mode::RGB);
  // Plain pointers and numbers are taken out beforehand, so the body below creates no C++ object
  // that a longjmp would skip.
  const std::uint8_t* data = pixels.pixels.data();
  const std::size_t bytes = pixels.pixels.size();
  const int width = pixels.width;
  const int height = pixels.height;
  mupdf_call(ctx, "Cannot read the page", [&] {
    fz_colorspace* space = gray ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    fz_pixmap* pixmap = fz_new_pixmap(ctx, space, width, height, nullptr, 0);
    fz_try(ctx) {
      std::memcpy(fz_pixmap_samples(ctx, pixmap), data, bytes);
      result = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
    }
    // The new image holds its own reference to the pixmap, so ours is dropped on success and on
    // failure alike. The rethrow then passes the error to the enclosing mupdf_call, which turns it
    // into an exception.
    fz_always(ctx) { fz_drop_pixmap(ctx, pixmap); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  return result;
}

// Appends a width x height page that the image fills completely.
void add_image_page(fz_context* ctx, pdf_document* doc, fz_image* image, int width, int height) {
  pdf_obj* image_ref = nullptr;
  pdf_obj* resources = nullptr;
  fz_buffer* contents = nullptr;
  pdf_obj* page = nullptr;
  // All four are assigned inside fz_try and dropped in fz_always, so their values must survive a
  // longjmp; those not reached are still null.
  fz_var(image_ref);
  fz_var(resources);
  fz_var(contents);
  fz_var(page);
  bool failed = false;
  fz_try(ctx) {
    image_ref = pdf_add_image(ctx, doc, image);
    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
    // The content stream below draws the picture by this name, so the two must agree.
    pdf_dict_puts(ctx, xobjects, "Im0", image_ref);
    contents = fz_new_buffer(ctx, 64);
    // An image fills a 1 by 1 square in PDF, and the matrix stretches it to the page. For 1200 by
    // 1600 the line reads "1200 0 0 1600 0 0 cm" on a page of 1200 by 1600 units, one for each
    // pixel.
    fz_append_printf(ctx, contents, "q\n%d 0 0 %d 0 0 cm\n/Im0 Do\nQ\n", width, height);
    page = pdf_add_page(ctx, doc,
                        fz_make_rect(0, 0, static_cast<float>(width), static_cast<float>(height)),
                        0, resources, contents);
    // Position -1 appends at the end, so pages keep the order in which they are added.
    pdf_insert_page(ctx, doc, -1, page);
  }
  fz_always(ctx) {
    // The document holds its own references by now; these drops release just the local ones.
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, image_ref);
  }
  fz_catch(ctx) { failed = true; }
  if (failed)
    throw general_failure(std::string("Cannot add a PDF page: ") + fz_caught_message(ctx));
}

}  // namespace

namespace loaded {

// Builds the whole document in memory, one page per file under OEBPS/Images, then saves it to a
// temporary file and moves that into place. Returns the path where the file was placed.
fs::path buildPDF(const fs::path& path, const std::string& title, const ConversionContext& context,
                  const fs::path& output_file) {
  const Stopwatch timer;
  ThreadContext thread_context;
  fz_context* ctx = thread_context.get();

  pdf_document* created = nullptr;
  mupdf_call(ctx, "Cannot create the PDF", [&] { created = pdf_create_document(ctx); });
  // Declared after thread_context, so the document is dropped while its context still exists.
  const PdfDocument doc(ctx, created);

  const std::string author = context.options.authors.empty() ? "" : context.options.authors[0];
  const char* c_title = title.c_str();
  const char* c_author = author.c_str();
  // A new document has no Info dictionary yet; make one and point the trailer at it.
  mupdf_call(ctx, "Cannot set the PDF metadata", [&] {
    pdf_obj* info = pdf_add_new_dict(ctx, doc.get(), 2);
    fz_try(ctx) {
      pdf_dict_put_text_string(ctx, info, PDF_NAME(Title), c_title);
      pdf_dict_put_text_string(ctx, info, PDF_NAME(Author), c_author);
      // The trailer takes its own reference to the dictionary, which is why the local one is
      // dropped afterwards in either case.
      pdf_dict_put(ctx, pdf_trailer(ctx, doc.get()), PDF_NAME(Info), info);
    }
    fz_always(ctx) { pdf_drop_obj(ctx, info); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });

  std::vector<fs::path> pages;
  collect_pages(path / "OEBPS" / "Images", pages);
  context.line_progress(context.job_progress + "Writing PDF pages");
  // Progress is sent as a heading, then the number of pages, then one "tick" for each page added.
  context.line_progress(std::to_string(pages.size()));
  for (const auto& file : pages) {
    const auto [width, height] = image::read_image_size(file);
    // Dropped at the end of each round; the document keeps what pdf_add_image stored in it.
    const Image page_image(ctx, load_page_image(ctx, file));
    add_image_page(ctx, doc.get(), page_image.get(), width, height);
    context.line_progress("tick");
  }
  context.line_progress(context.job_progress + "Saving " + output_file.filename().string());

  // Until release is called, leaving this function removes the partial file, so a failed save or
  // placement does not leave it behind.
  RemoveOnExit temporary(partial_path_beside(output_file));
  const std::string temporary_name = temporary.path().string();
  const char* c_temporary = temporary_name.c_str();
  mupdf_call(ctx, "Cannot save the PDF", [&] {
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = 1;
    options.do_garbage = 4;
    options.do_clean = 1;
    pdf_save_document(ctx, doc.get(), c_temporary, &options);
  });
  const fs::path placed = place_without_replacing(temporary.path(), output_file);
  // Called only after the file has been placed, because from then on there is nothing left to
  // clean up.
  temporary.release();

  context.print("MuPDF output: " + timer.text() + " sec");
  return placed;
}

}  // namespace loaded

}  // namespace pagelark::mupdf
