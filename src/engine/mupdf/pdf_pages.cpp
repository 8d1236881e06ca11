/*
 * Turns a PDF into numbered page files and reads its title, author and outline. choose_pdf_mode
 * looks through the pages and settles on rendering or extracting for the whole document.
 * mupdf_pdf_process_pages_parallel then starts threads that each run render_page or extract_page
 * on their own segment, using their own context and document, so the threads share just the log,
 * the progress callback and the first failure, each behind a mutex. MuPDF objects are put into
 * owners declared after the context, so they are dropped before it.
 */
#include "mupdf/mupdf_functions.hpp"
#include "sources/pdf_source.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "mupdf/mupdf_context.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace pagelark::mupdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_FILTERS = 4;
// The limit is 268,435,456 pixels, which is about 805 MB at three bytes per RGB pixel.
constexpr double MAX_RENDER_PIXELS = 16384.0 * 16384.0;

// One picture listed in a page's resources. The names point into the document's objects.
struct PageImage {
  // Borrowed, like the names below: it stays valid only while the document is open, so a PageImage
  // must not outlive its document. Null marks a resource that is not a picture.
  pdf_obj* object = nullptr;
  int xref = 0;
  const char* colorspace = "";  // "" when the picture has none (a stencil mask)
  std::array<const char*, MAX_FILTERS> filters{};
};

// An empty callback means standard output.
void print_line(const PdfLog& log, const std::string& line) {
  if (log) {
    log(line);
  } else {
    std::cout << line << std::endl;
  }
}

std::string processed_line(int first, int last) {
  std::array<char, 128> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "Processed page numbers %i through %i", first, last);
  return buffer.data();
}

// The pictures of a page's own resources (what the page draws directly), each listed once.
std::vector<PageImage> page_images(fz_context* ctx, fz_page* page) {
  // The result is null for a document that is not a PDF; such a page lists no pictures.
  pdf_page* pdf = pdf_page_from_fz_page(ctx, page);
  if (pdf == nullptr) return {};
  pdf_obj* xobjects = nullptr;
  int count = 0;
  mupdf_call(ctx, "Cannot list the page's pictures", [&] {
    // A missing XObject dictionary comes back as null, whose length is 0, so the page ends up with
    // an empty list.
    xobjects = pdf_dict_get(ctx, pdf_page_resources(ctx, pdf), PDF_NAME(XObject));
    count = pdf_dict_len(ctx, xobjects);
  });
  // Sized before MuPDF runs again: nothing may allocate (and so throw) inside its error frame.
  std::vector<PageImage> listed(static_cast<std::size_t>(std::max(count, 0)));
  mupdf_call(ctx, "Cannot list the page's pictures", [&] {
    for (int i = 0; i < count; ++i) {
      PageImage& image = listed[static_cast<std::size_t>(i)];
      pdf_obj* object = pdf_dict_get_val(ctx, xobjects, i);
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Subtype)), PDF_NAME(Image))) {
        // Other XObjects, such as forms, leave their slot with a null object, and the loop at the
        // end skips it.
        continue;
      }
      image.object = object;
      image.xref = pdf_to_num(ctx, object);
      pdf_obj* colorspace = pdf_dict_get(ctx, object, PDF_NAME(ColorSpace));
      // A color space may be a bare name or an array that starts with its family name: [/ICCBased
      // 12 0 R] is recorded as "ICCBased". A missing entry keeps the empty string.
      if (pdf_is_array(ctx, colorspace)) colorspace = pdf_array_get(ctx, colorspace, 0);
      if (pdf_is_name(ctx, colorspace)) image.colorspace = pdf_to_name(ctx, colorspace);
      pdf_obj* filter = pdf_dict_get(ctx, object, PDF_NAME(Filter));
      if (pdf_is_name(ctx, filter)) {
        image.filters[0] = pdf_to_name(ctx, filter);
      } else if (pdf_is_array(ctx, filter)) {
        // One filter is a name, several are an array in decoding order: [/FlateDecode /DCTDecode]
        // fills slots 0 and 1 and leaves the others null. Filters past MAX_FILTERS are not
        // recorded.
        const int filters = std::min(pdf_array_len(ctx, filter), static_cast<int>(MAX_FILTERS));
        for (int f = 0; f < filters; ++f) {
          image.filters[static_cast<std::size_t>(f)] =
              pdf_to_name(ctx, pdf_array_get(ctx, filter, f));
        }
      }
    }
  });
  // Pictures only, each listed once.
  std::vector<PageImage> images;
  for (const PageImage& image : listed) {
    if (image.object == nullptr) continue;
    // The same object can be listed under several names, and its object number reveals that.
    // Number 0 means a direct object with no number to compare, so it is kept: numbers 12, 12, 0,
    // 0 give three pictures.
    const bool seen = image.xref != 0 &&
                      std::any_of(images.begin(), images.end(),
                                  [&](const PageImage& other) { return other.xref == image.xref; });
    if (!seen) images.push_back(image);
  }
  return images;
}

// Extracts the page as plain text and looks for one character that is not white space, so a page
// holding nothing but blanks and line breaks counts as having no text.
bool has_text(fz_context* ctx, fz_page* page) {
  fz_stext_page* text = nullptr;
  mupdf_call(ctx, "Cannot read the page's text",
             [&] { text = fz_new_stext_page_from_page(ctx, page, nullptr); });
  const TextPage text_owner(ctx, text);
  fz_buffer* buffer = nullptr;
  mupdf_call(ctx, "Cannot read the page's text",
             [&] { buffer = fz_new_buffer_from_stext_page(ctx, text); });
  const Buffer buffer_owner(ctx, buffer);
  unsigned char* data = nullptr;
  // `data` points into the buffer and is valid as long as buffer_owner lives.
  const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
  return std::any_of(data, data + size, [](unsigned char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
  });
}

// Tells whether the stored picture cannot stand in for the page: a picture without a named color
// space, such as a stencil mask, or one with a CCITT fax filter anywhere in its chain.
bool needs_rendering(const PageImage& image) {
  if (*image.colorspace == '\0') return true;
  return std::any_of(image.filters.begin(), image.filters.end(), [](const char* filter) {
    // Unused slots are null, and a string_view must not be built from null, so that test comes
    // first.
    return filter != nullptr && std::string_view(filter) == "CCITTFaxDecode";
  });
}

fz_page* load_page(fz_context* ctx, fz_document* document, int index) {
  fz_page* page = nullptr;
  mupdf_call(ctx, "Cannot load a page", [&] { page = fz_load_page(ctx, document, index); });
  return page;
}

int page_count(fz_context* ctx, fz_document* document) {
  int count = 0;
  mupdf_call(ctx, "Cannot count the pages", [&] { count = fz_count_pages(ctx, document); });
  return count;
}

// The index counts from 0 and is not padded: index 7 with "png" gives "p-7.png" in the output
// folder.
std::string page_file(const std::string& output_dir, int index, const char* extension) {
  return (fs::path(output_dir) / ("p-" + std::to_string(index) + "." + extension)).string();
}

void save_png(fz_context* ctx, fz_pixmap* pixmap, const std::string& file) {
  const char* name = file.c_str();
  mupdf_call(ctx, "Cannot write a page", [&] { fz_save_pixmap_as_png(ctx, pixmap, name); });
}

void write_bytes(const std::string& file, const unsigned char* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing here brings out errors on data still buffered; the stream's destructor would swallow
  // them. An earlier failed open or write leaves the stream in a failed state and is caught here
  // too.
  if (!out.flush()) throw io_failure("Cannot write " + file);
}

// Writes the page's one picture: a stored JPEG as it is; anything else (CMYK, or stored in a
// format that is no page image, such as JBIG2 or JPEG 2000 streams) losslessly as RGB or gray PNG.
void extract_picture(fz_context* ctx, fz_document* document, const PageImage& listed, int index,
                     const std::string& output_dir) {
  pdf_document* pdf = pdf_document_from_fz_document(ctx, document);
  fz_image* image = nullptr;
  mupdf_call(ctx, "Cannot read a picture",
             [&] { image = pdf_load_image(ctx, pdf, listed.object); });
  const Image image_owner(ctx, image);
  // Both the name in the PDF and the color space MuPDF loaded are checked, because an ICC-based
  // CMYK picture is listed as "ICCBased" and only the second test recognizes it.
  const bool cmyk = std::string_view(listed.colorspace) == "DeviceCMYK" ||
                    (image->colorspace != nullptr && fz_colorspace_is_cmyk(ctx, image->colorspace));
  // Null when the image keeps no compressed data. Otherwise the buffer belongs to the image, so
  // image_owner has to live until the bytes are written.
  fz_compressed_buffer* stored = fz_compressed_image_buffer(ctx, image);
  if (!cmyk && stored != nullptr && stored->params.type == FZ_IMAGE_JPEG &&
      stored->buffer != nullptr) {
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, stored->buffer, &data);
    write_bytes(page_file(output_dir, index, "jpeg"), data, size);
    return;
  }
  fz_pixmap* pixmap = nullptr;
  mupdf_call(ctx, "Cannot decode a picture", [&] {
    pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
  });
  const Pixmap pixmap_owner(ctx, pixmap);
  fz_colorspace* colorspace = fz_pixmap_colorspace(ctx, pixmap);
  // Gray and RGB pixels go to PNG unchanged. The remaining color spaces, CMYK among them, are
  // converted to RGB first.
  if (colorspace != nullptr &&
      (fz_colorspace_is_gray(ctx, colorspace) || fz_colorspace_is_rgb(ctx, colorspace))) {
    save_png(ctx, pixmap, page_file(output_dir, index, "png"));
    return;
  }
  fz_pixmap* rgb = nullptr;
  mupdf_call(ctx, "Cannot convert a picture to RGB", [&] {
    rgb = fz_convert_pixmap(ctx, pixmap, fz_device_rgb(ctx), nullptr, nullptr,
                            fz_default_color_params, 1);
  });
  const Pixmap rgb_owner(ctx, rgb);
  save_png(ctx, rgb, page_file(output_dir, index, "png"));
}

int count_pages(const std::string& pdf_path) {
  const ThreadContext context;
  fz_context* ctx = context.get();
  const Document document(ctx, open_document(ctx, pdf_path));
  return page_count(ctx, document.get());
}

// Runs `body` for every page of the worker's segment with its own context and document.
template <typename Body>
void for_each_segment_page(const PdfWorkerTask& task, const PdfLog& log, Body&& body) {
  // Declaration order matters: the page is dropped before the document, and the document before
  // the context they were both made with.
  const ThreadContext context;
  fz_context* ctx = context.get();
  const Document document(ctx, open_document(ctx, task.pdf_path));
  const PageSegment segment =
      page_segment(task.worker_index, task.worker_count, page_count(ctx, document.get()));
  // `end` is one past the last page. A segment with first 0 and end 5 handles pages 0 to 4 and
  // logs "Processed page numbers 0 through 4"; an empty segment logs nothing.
  for (int index = segment.first; index < segment.end; ++index) {
    const Page page(ctx, load_page(ctx, document.get(), index));
    body(ctx, document.get(), page.get(), index);
    // Reported after the body returns, so a page that throws is not counted as done. The exception
    // also ends this worker's remaining pages.
    if (task.page_done) task.page_done();
  }
  if (segment.first < segment.end) {
    print_line(log, processed_line(segment.first, segment.end - 1));
  }
}

}  // namespace

namespace loaded {

// Extract is chosen only if each page has no text and exactly one usable picture. The first page
// that breaks this settles the matter for the whole document, and later pages are not read.
PdfMode choose_pdf_mode(const std::string& pdf_path) {
  const ThreadContext context;
  fz_context* ctx = context.get();
  const Document document(ctx, open_document(ctx, pdf_path));
  const int pages = page_count(ctx, document.get());
  for (int index = 0; index < pages; ++index) {
    const Page page(ctx, load_page(ctx, document.get(), index));
    if (has_text(ctx, page.get())) return PdfMode::Render;
    const auto images = page_images(ctx, page.get());
    // A page without a picture of its own (vector art, inline pictures) is rendered too:
    // extracting would leave it out of the book.
    if (images.size() != 1 || needs_rendering(images.front())) return PdfMode::Render;
  }
  return PdfMode::Extract;
}

void render_page(const PdfWorkerTask& vector, const PdfLog& log) {
  for_each_segment_page(vector, log, [&](fz_context* ctx, fz_document*, fz_page* page, int index) {
    fz_rect bounds{};
    mupdf_call(ctx, "Cannot measure a page", [&] { bounds = fz_bound_page(ctx, page); });
    const double width = bounds.x1 - bounds.x0;
    const double height = bounds.y1 - bounds.y0;
    // Written as negations so that a NaN size is refused as well, since comparing NaN with 0 gives
    // false.
    if (!(width > 0) || !(height > 0)) {
      throw general_failure("Page " + std::to_string(index) + " has no area.");
    }
    // One zoom serves both axes, so the page keeps its proportions.
    const auto zoom = static_cast<float>(
        render_zoom(width, height, vector.target_width, vector.target_height, vector.pdfwidth));
    // A freak page shape (a long thin strip fitted by its short side) would ask for gigabytes.
    if (width * zoom * height * zoom > MAX_RENDER_PIXELS) {
      throw general_failure("Page " + std::to_string(index) + " is too large to render.");
    }
    fz_pixmap* pixmap = nullptr;
    mupdf_call(ctx, "Cannot render a page", [&] {
      // The last argument asks for no alpha channel, so the page is drawn on an opaque white
      // ground.
      pixmap = fz_new_pixmap_from_page(ctx, page, fz_scale(zoom, zoom), fz_device_rgb(ctx), 0);
    });
    const Pixmap pixmap_owner(ctx, pixmap);
    save_png(ctx, pixmap, page_file(vector.output_dir, index, "png"));
  });
}

void extract_page(const PdfWorkerTask& vector, const PdfLog& log) {
  const auto extract = [&](fz_context* ctx, fz_document* document, fz_page* page, int index) {
    const auto images = page_images(ctx, page);
    // The choice of Extract already rules this out for the parallel run; a direct caller can still
    // get here with several pictures on a page.
    if (images.size() > 1) {
      throw user_warning(
          "mupdf_pdf_extract_page_image() function can be used only with single image pages.");
    }
    // A page without pictures writes no file, and the numbers of the other pages do not move up to
    // close the gap.
    if (images.empty()) return;
    extract_picture(ctx, document, images.front(), index, vector.output_dir);
  };
  for_each_segment_page(vector, log, extract);
}

void mupdf_pdf_process_pages_parallel(const std::string& filename, const std::string& output_dir,
                                      double target_width, double target_height, bool pdfwidth,
                                      const PdfLog& log, int worker_count, const PdfLog& progress) {
  const auto start = std::chrono::steady_clock::now();
  // Decided before any thread starts, so all workers treat the document the same way.
  const PdfMode mode = choose_pdf_mode(filename);
  const int workers = worker_count > 0
                          ? worker_count
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::mutex log_mutex;
  // Workers log through this wrapper, so the caller's callback is not entered by two of them at
  // once.
  const PdfLog worker_log = [&](const std::string& line) {
    const std::lock_guard lock(log_mutex);
    print_line(log, line);
  };
  {
    std::array<char, 64> head{};
    // Only the number goes through the fixed buffer. The file name is appended as a string, so a
    // long path is not cut off.
    std::snprintf(head.data(), head.size(), "Starting %i processes for '", workers);
    print_line(log, head.data() + filename + "'.");
  }
  std::mutex progress_mutex;
  std::function<void()> page_done;
  if (progress) {
    // The callback first receives the total number of pages and then "tick" for each finished
    // page. Sending the total before the threads start keeps it ahead of the ticks.
    progress(std::to_string(count_pages(filename)));
    page_done = [&] {
      const std::lock_guard lock(progress_mutex);
      progress("tick");
    };
  }

  std::exception_ptr first_failure;
  std::mutex failure_mutex;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int k = 0; k < workers; ++k) {
    // `k` is captured by value because the loop changes it while threads start. The rest is
    // captured by reference, which holds because the threads are joined before these locals go
    // away.
    threads.emplace_back([&, k] {
      const PdfWorkerTask task{
          k, workers, filename, output_dir, target_width, target_height, pdfwidth, page_done};
      try {
        if (mode == PdfMode::Render) {
          loaded::render_page(task, worker_log);
        } else {
          loaded::extract_page(task, worker_log);
        }
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept for the
        // calling thread. The first one stored wins; the other workers carry on with their
        // segments.
        const std::lock_guard lock(failure_mutex);
        if (!first_failure) first_failure = std::current_exception();
      }
    });
  }
  // All threads are joined before the rethrow, since destroying a joinable std::thread ends the
  // program.
  for (auto& thread : threads) thread.join();
  if (first_failure) std::rethrow_exception(first_failure);

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::array<char, 64> line{};
  std::snprintf(line.data(), line.size(), "MuPDF: %.2f sec", elapsed.count());
  print_line(log, line.data());
}

PdfDocumentInfo read_pdf_info(const std::string& path) {
  const ThreadContext context;
  fz_context* ctx = context.get();
  const Document document(ctx, open_document(ctx, path));
  // Reads one metadata entry and gives an empty string when it is missing. The vector is created
  // and resized outside mupdf_call, because MuPDF's longjmp must not skip C++ cleanup.
  const auto lookup = [&](const char* key) {
    std::vector<char> buffer(1024);
    int size = 0;
    mupdf_call(ctx, "Cannot read the PDF's information", [&] {
      size = fz_lookup_metadata(ctx, document.get(), key, buffer.data(),
                                static_cast<int>(buffer.size()));
    });
    if (size <= 0) return std::string();
    // The returned size is the room the full value needs, terminator included. A value needing
    // 1500 bytes does not fit the first 1024, so the buffer grows to 1500 and the lookup is
    // repeated.
    if (static_cast<std::size_t>(size) > buffer.size()) {
      buffer.resize(static_cast<std::size_t>(size));
      mupdf_call(ctx, "Cannot read the PDF's information", [&] {
        fz_lookup_metadata(ctx, document.get(), key, buffer.data(),
                           static_cast<int>(buffer.size()));
      });
    }
    return std::string(buffer.data());
  };
  PdfDocumentInfo info{lookup(FZ_META_INFO_TITLE), lookup(FZ_META_INFO_AUTHOR), {}};

  fz_outline* loaded = nullptr;
  mupdf_call(ctx, "Cannot read the PDF's outline",
             [&] { loaded = fz_load_outline(ctx, document.get()); });
  const Outline outline(ctx, loaded);
  int pages = 0;
  mupdf_call(ctx, "Cannot read the PDF's outline",
             [&] { pages = fz_count_pages(ctx, document.get()); });
  std::vector<std::pair<int, std::string>> entries;
  // Depth first, as a reader lists the outline.
  const auto walk = [&](const auto& self, const fz_outline* item) -> void {
    for (; item != nullptr; item = item->next) {
      int page = -1;
      mupdf_call(ctx, "Cannot read the PDF's outline",
                 [&] { page = fz_page_number_from_location(ctx, document.get(), item->page); });
      const std::string title = item->title != nullptr ? std::string(trim(item->title)) : "";
      // Entries with a blank title or a target outside the document are left out, but their
      // children are still visited.
      if (page >= 0 && page < pages && !title.empty()) entries.emplace_back(page, title);
      self(self, item->down);
    }
  };
  walk(walk, outline.get());
  // Chapters follow the pages: in page order, one per page.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The stable sort keeps outline order within a page, so the first entry met there wins: (5, A),
  // (2, B), (5, C) becomes (2, B), (5, A).
  for (auto& entry : entries) {
    if (info.outline.empty() || info.outline.back().first != entry.first) {
      info.outline.push_back(std::move(entry));
    }
  }
  return info;
}

}  // namespace loaded

}  // namespace pagelark::mupdf
