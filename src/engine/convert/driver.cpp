// The book conversion driver: every stage of one conversion, in order.
#include "convert/driver.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/book_steps.hpp"
#include "convert/check_tools.hpp"
#include "convert/image_processing.hpp"
#include "convert/output_name.hpp"
#include "convert/page_check.hpp"
#include "convert/page_tree.hpp"
#include "convert/volumes.hpp"
#include "convert/work_folder.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/page_memory.hpp"
#include "core/stopwatch.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "image/codecs.hpp"
#include "image/cover.hpp"
#include "preflight/epub_scan.hpp"
#include "preflight/image_checks.hpp"
#include "preflight/publish.hpp"
#include "sources/metadata.hpp"
#include "writers/epub_writer.hpp"
#include "writers/kindle.hpp"
#include "writers/mobi.hpp"
#include "writers/pdf_writer.hpp"

namespace pagelark {

namespace {

// Progress the desktop application's bar shows and the command line's live line does not.
void gui_progress(const ConversionContext& context, const std::string& text) {
  if (context.qtgui != nullptr) context.qtgui->progressBarTick(text);
}

bool ends_with_epub(const std::string& source) {
  return ascii_lower(fs::path(source).extension().string()) == ".epub";
}

// The work folder's page tree.
fs::path page_tree_of(const fs::path& workdir) { return workdir / "OEBPS" / "Images"; }

// Removes the folder a fusion made once its book is written: the fused folder and, when it lies
// in a private "LLL-" folder, that folder too once nothing else is left in it.
void remove_fused_source(const std::string& source) {
  const fs::path fused = fs::absolute(source);
  remove_quietly(fused);
  const fs::path parent = fused.parent_path();
  if (parent.filename().string().starts_with("LLL-") && temp_folder_is_empty(parent)) {
    remove_quietly(parent);
  }
}

// The book's cover page: the first page the normalisation found, or, when merging spreads moved
// or merged that page away, the file that now comes first in the page tree.
std::optional<fs::path> cover_page(const fs::path& found, const fs::path& tree) {
  if (!found.empty() && fs::is_regular_file(found)) return found;
  for (const auto& entry : walkLevel(tree, 1 << 20)) {
    if (!entry.filenames.empty()) return entry.folder / entry.filenames.front();
  }
  return std::nullopt;
}

// The command line's MOBI step: one MOBI per EPUB, the header fix, and the device thumbnails.
// False when a build or a fix failed (the reason is printed).
bool make_mobi_files(const std::vector<std::string>& epubs, ConversionContext& context) {
  context.print("Creating MOBI files...");
  context.progress(context.job_progress + "Creating MOBI files");
  context.progress(std::to_string(epubs.size()));
  const std::vector<MobiResult> results = makeMOBI(epubs, context);
  for (const MobiResult& result : results) {
    if (result.code != 0) {
      context.print("Error: KindleGen failed to create MOBI!");
      context.print(to_string(result));
      return false;
    }
  }
  if (results.size() < epubs.size()) {
    context.print("Error: KindleGen failed to create MOBI!");
    return false;
  }
  const Kindle kindle(context.options.profile);
  const bool upload = kindle.path.has_value() && kindle.coverSupport;
  if (upload) context.print("Kindle detected. Uploading covers...");
  const auto& covers = context.options.covers;
  for (std::size_t i = 0; i < epubs.size(); ++i) {
    const VolumeCover volume = i < covers.size() ? covers[i] : VolumeCover{};
    const MobiFixResult fix = makeMOBIFix(epubs[i], volume.uuid, context.options);
    if (!fix.ok) {
      context.print("Error: Failed to tweak KindleGen output!");
      return false;
    }
    if (volume.cover && upload) {
      save_kindle_thumbnail(volume.cover->image, kindle, volume.uuid,
                            context.options.jpegquality.value_or(85));
    }
  }
  return true;
}

// Whether books of `format` carry a cover only when one is cut out of a wide first page (page
// archives and PDFs); the EPUB-based formats always carry it.
bool holds_only_a_cut_cover(const std::string& format) {
  return format == "CBZ" || format == "PDF";
}

// The cover bytes each volume of `options.format` packs. Measured with the widest volume label.
std::uintmax_t cover_bytes(const image::Cover* cover, const ConversionOptions& options) {
  if (cover == nullptr) return 0;
  if (holds_only_a_cut_cover(options.format) && !cover->smartcover) return 0;
  return cover->encoded(88, 88).size();
}

// Runs `check`; when it fails, nothing of this conversion is left behind: not the books written
// so far, which would be taken for a complete conversion, nor the volumes.
void check_or_discard(const std::function<void()>& check, const std::vector<std::string>& books,
                      const std::vector<fs::path>& volumes) {
  try {
    check();
  } catch (...) {
    for (const auto& book : books) remove_quietly(book);
    for (const auto& volume : volumes) remove_quietly(volume);
    throw;
  }
}

// Deleting the source would take the book with it when the book is written inside the source
// folder (or is the source itself): refused before any work.
void refuse_deleting_the_book(const std::string& source, const ConversionOptions& options) {
  if (!options.delete_ || options.filefusion || !options.output) return;
  std::error_code ec;
  const fs::path from = fs::weakly_canonical(fs::absolute(source), ec);
  const fs::path to = fs::weakly_canonical(fs::absolute(*options.output), ec);
  const fs::path relative = to.lexically_relative(from);
  if (ec || relative.empty() || *relative.begin() == "..") return;
  throw user_warning("The book would be written inside " + source +
                     ", which --delete removes after the conversion. Choose an output outside "
                     "the source, or leave out --delete.");
}

bool mobi_on_command_line(const ConversionContext& context) {
  return context.qtgui == nullptr && context.options.format == "MOBI";
}

}  // namespace

std::vector<std::string> makeBook(const std::string& source, ConversionContext& context) {
  ConversionOptions& options = context.options;
  const Stopwatch timer;
  reuse_page_memory();  // the safety scans decode every page too
  refuse_deleting_the_book(source, options);
  if (context.qtgui != nullptr) {
    gui_progress(context, "1");
  } else {
    checkTools(options);
  }
  checkPre("TAV-");
  if (!options.filefusion) checkPre("LLL-");

  if (options.epub_passthrough) {
    std::vector<std::string> staged = prepare_passthrough_epub(source, context);
    options.covers = {VolumeCover{nullptr, options.uuid}};
    if (mobi_on_command_line(context)) (void)make_mobi_files(staged, context);
    return staged;
  }

  if (options.preflight && ends_with_epub(source)) {
    publish_preflight_report(scan_epub(source, options.profile, options.format),
                             context.job_progress + "Source EPUB", context);
  }

  context.print("Preparing source images...");
  // The page names are put in order once the pages are in place: the ordering's data is loaded
  // meanwhile, unless the program has started loading it already.
  preload_natural_order();
  const fs::path workdir = getWorkFolder(source, context);
  const fs::path tree = page_tree_of(workdir);
  context.print("Checking images...");

  if (options.preflight) {
    publish_preflight_report(scan_image_tree(tree, options.profile, options.format),
                             context.job_progress + "Extracted pages", context);
  }

  if (options.lightnovel) {
    shrink_light_novel_pages(tree, options);
    const std::string extension = fs::path(source).extension() == ".epub" ? ".epub" : ".cbz";
    // Named as what it is: on Kobo profiles the EPUB naming would give a page archive the
    // extension ".epub" (or ".kepub.epub"), which no reader opens.
    ConversionOptions naming = options;
    if (extension == ".cbz") naming.format = "CBZ";
    const std::string output = getOutputFilename(naming, source, options.output, extension, "");
    // A repacked EPUB must stay a valid container: "mimetype" first and stored.
    const fs::path book = makeZIP(output, tree, context, extension == ".epub");
    remove_quietly(workdir);
    return {book.string()};
  }

  getMetadata(tree.string(), source, options);
  removeNonImages(tree,
                  [&context](const fs::path& picture) { context.warn(left_out_message(picture)); });
  detectSuboptimalProcessing(tree, source, context);
  SanitizedTree sanitized = sanitizeTree(tree, options);
  ChapterNames& chapter_names = sanitized.chapter_names;

  const fs::path side_file = source + ".json";
  if (fs::is_regular_file(side_file)) {
    flattenTree(tree);
    merge_marked_spreads(tree, read_spread_indices(side_file), context);
  }

  if (options.filefusion) strip_fusion_prefixes(chapter_names);

  // The cover is prepared on a thread of its own while the pages are processed. Its file is read
  // here, before the page stage replaces the pages; a failure is reported once they are done.
  std::optional<fs::path> cover_file;
  std::future<std::shared_ptr<const image::Cover>> cover_job;
  const auto cover_failure = [&](const Failure& failure) {
    // Named as the user knows the page, not by its place in the work folder.
    const std::string name = source_name_of(sanitized.source_names, *cover_file);
    return Failure(failure.kind(), "Cannot make the cover from " + name + ": " + failure.what(),
                   replace_all(failure.trace(), cover_file->string(), name));
  };
  // Only smartcovercrop cuts a cover out of a wide first page: without it, books that hold only
  // such a cover need none, and none is made.
  const bool cover_held = !holds_only_a_cut_cover(options.format) || options.smartcovercrop;
  if (!options.webtoon && cover_held) {
    cover_file = cover_page(sanitized.cover, tree);
    if (cover_file) {
      std::vector<std::uint8_t> data;
      try {
        data = image::read_file(*cover_file);
      } catch (const Failure& failure) {
        throw cover_failure(failure);
      }
      cover_job = std::async(std::launch::async,
                             [file = *cover_file, data = std::move(data), settings = options] {
                               return std::make_shared<const image::Cover>(file, data, settings);
                             });
    }
  }

  const int x = options.profileData.width;
  const int y = options.profileData.height;
  if (options.webtoon) {
    run_webtoon_splitter(workdir, x, y, context);
  }

  options.kfx_resolution.reset();
  if (options.kfx) options.kfx_resolution = kfx_page_size(tree, x, y);

  if (options.noprocessing) {
    context.print("Do not process image, ignore any profile or processing option");
  } else {
    context.print("Processing images...");
    context.progress(context.job_progress + "Processing images");
    imgDirectoryProcessing(tree, context, sanitized.source_names);
  }
  std::shared_ptr<const image::Cover> cover;
  if (cover_job.valid()) {
    try {
      cover = cover_job.get();
    } catch (const Failure& failure) {
      throw cover_failure(failure);
    }
  }
  gui_progress(context, "1");
  // Every page the page stage produced must reach a book.
  const std::vector<std::string> produced = page_names(tree);

  std::vector<fs::path> volumes = {workdir};
  if (options.batchsplit > 0 || options.targetsize) {
    volumes = chunk_directory(workdir, context,
                              packing_overhead(options, cover_bytes(cover.get(), options)));
  }
  const int count = static_cast<int>(volumes.size());

  if (context.qtgui != nullptr) {
    if (options.format == "CBZ") {
      gui_progress(context, context.job_progress + "Compressing CBZ files");
    } else if (options.format == "PDF") {
      gui_progress(context, context.job_progress + "Creating PDF files");
    } else {
      gui_progress(context, context.job_progress + "Compressing EPUB files");
    }
    gui_progress(context, std::to_string(count + 1));
    gui_progress(context, "tick");
  }

  std::vector<std::string> written;
  check_or_discard([&] { check_volumes_hold_pages(produced, volumes); }, written, volumes);

  options.baseTitle = options.title;
  options.covers.clear();
  for (int i = 0; i < count; ++i) {
    const fs::path& volume = volumes[static_cast<std::size_t>(i)];
    const fs::path pages = page_tree_of(volume);
    const std::vector<std::string> volume_pages = page_names(pages);
    const int n = count > 1 ? i + 1 : 0;
    const std::string suffix = count > 1 ? " " + std::to_string(n) : "";
    options.uuid = random_uuid4();
    options.title = volume_title(options.baseTitle, n, count);

    if (options.format == "CBZ") {
      context.print("Creating CBZ file...");
      const std::string wanted = getOutputFilename(options, source, options.output, ".cbz", suffix);
      if (cover && cover->smartcover) cover->save_to_folder(pages / "##cover.jpg", n, count);
      if (options.comicinfo_xml) write_text_file(pages / "ComicInfo.xml", *options.comicinfo_xml);
      const std::string output = makeZIP(wanted, pages, context, false).string();
      written.push_back(output);
      check_or_discard([&] { check_book_holds_pages(output, volume_pages); }, written, volumes);
    } else if (options.format == "PDF") {
      context.print("Creating PDF file with MuPDF...");
      const std::string output = getOutputFilename(options, source, options.output, ".pdf", suffix);
      if (cover && cover->smartcover) cover->save_to_folder(pages / "cover.jpg", n, count);
      written.push_back(buildPDF(volume, options.title, context, output).string());
    } else {
      context.print("Creating EPUB file...");
      buildEPUB(volume, chapter_names, n, count > 1, cover, source, context, count);
      const std::string output =
          makeZIP(getOutputFilename(options, source, options.output, ".epub", suffix), volume,
                  context, true)
              .string();
      written.push_back(output);
      check_or_discard([&] { check_book_holds_pages(output, volume_pages); }, written, volumes);
      if (options.preflight) check_output_epub(output, context);
    }
    remove_folder_quietly(volume);
    gui_progress(context, "tick");
  }

  // A failed MOBI build keeps the source; the reason has been printed.
  if (mobi_on_command_line(context) && !make_mobi_files(written, context)) return written;

  if (options.delete_ && !options.filefusion) remove_quietly(source);
  context.print("makeBook: " + timer.text() + " seconds");
  if (options.filefusion) {
    remove_fused_source(source);
    checkPre("LLL-");
  }
  return written;
}

}  // namespace pagelark
