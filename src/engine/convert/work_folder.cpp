#include "convert/work_folder.hpp"

#include <pugixml.hpp>

#include <cctype>
#include <cstdio>
#include <exception>
#include <set>
#include <string_view>

#include "convert/page_tree.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/stopwatch.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "sources/comic_archive.hpp"
#include "sources/pdf_source.hpp"

namespace pagelark {

namespace {

constexpr const char* NO_SPACE =
    "Not enough disk space to perform conversion. Try Temp Directory option.";
constexpr const char* PDF_FAILED = "Failed to extract images from PDF file.";
constexpr const char* TEXT_EPUB =
    "This EPUB is a book of text: only books of page images (comics, manga, picture books) can "
    "be converted. To keep a text EPUB as it is, with its pictures resized for the device, use "
    "--lightnovel.";

bool ends_with_ignoring_case(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

// Where temporary folders of this source go: beside it with `tempdir`, else the system's.
fs::path placement(const fs::path& source, const ConversionOptions& options) {
  return options.tempdir ? fs::absolute(source).parent_path() : system_temp_dir();
}

// The file name without extension for a file, the folder name for a folder.
std::string base_name(const std::string& source) {
  fs::path path(source);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  return fs::is_directory(path) ? path.filename().string() : path.stem().string();
}

bool inside(const fs::path& candidate, const fs::path& root) {
  const fs::path resolved = fs::weakly_canonical(candidate);
  const fs::path base = fs::weakly_canonical(root);
  const auto mismatch = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return mismatch.first == base.end();
}

pugi::xml_document parse_xml(const fs::path& path, bool required) {
  pugi::xml_document document;
  const auto parsed = document.load_file(path.c_str());
  if (!parsed && required) {
    throw io_failure("Cannot read " + path.filename().string() +
                     " of this EPUB: " + parsed.description());
  }
  if (!parsed) document.reset();
  return document;
}

std::string local_name(const char* name) {
  const std::string full(name);
  const auto colon = full.find(':');
  return colon == std::string::npos ? full : full.substr(colon + 1);
}

// Every element below `node` whose name, without namespace prefix, is `name`, in document order.
std::vector<pugi::xml_node> elements_named(const pugi::xml_node& node, const std::string& name) {
  std::vector<pugi::xml_node> out;
  for (const auto& found : node.select_nodes("//*")) {
    if (local_name(found.node().name()) == name) out.push_back(found.node());
  }
  return out;
}

// A spine document with at least this much text (letters, not spaces) is a page of text: a
// comic page carries a caption at most.
constexpr std::size_t TEXT_PAGE_CHARACTERS = 500;

// The characters of visible text in a page document, white space and scripts not counted.
std::size_t text_characters(const pugi::xml_node& node) {
  std::size_t count = 0;
  for (const auto& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      for (const char c : std::string_view(child.value())) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) ++count;
      }
    } else if (child.type() == pugi::node_element) {
      const std::string name = local_name(child.name());
      if (name != "script" && name != "style" && name != "head") count += text_characters(child);
    }
  }
  return count;
}

struct EpubPages {
  std::vector<fs::path> images;      // in spine order
  std::vector<fs::path> text_pages;  // spine documents that are pages of text
  // Spine documents showing several pictures of which only the largest becomes a page.
  std::vector<fs::path> crowded_pages;
  std::set<fs::path> pictures;  // every picture the spine shows
  bool fixed_layout = false;    // pre-paginated: text is part of the page's artwork
};

// The page images of an extracted EPUB in spine order: the largest image of each page document,
// and each image the spine lists itself.
// Only files inside the extracted book are considered: a page cannot pull in other files.
EpubPages epub_page_images(const fs::path& root) {
  const auto container = parse_xml(root / "META-INF" / "container.xml", true);
  const auto rootfiles = elements_named(container, "rootfile");
  if (rootfiles.empty() || !rootfiles.front().attribute("full-path")) {
    throw io_failure("This EPUB names no package document in META-INF/container.xml.");
  }
  const fs::path opf = root / rootfiles.front().attribute("full-path").value();
  if (!inside(opf, root)) throw io_failure("This EPUB's package document lies outside the book.");
  const auto package = parse_xml(opf, true);

  struct Item {
    std::string href;
    std::string media_type;
  };
  std::map<std::string, Item> items;
  for (const auto& found : package.select_nodes("//*[@media-type]")) {
    const auto& node = found.node();
    items[node.attribute("id").value()] = {node.attribute("href").value(),
                                           node.attribute("media-type").value()};
  }
  EpubPages found;
  std::vector<fs::path>& images = found.images;
  for (const auto& meta : elements_named(package, "meta")) {
    if (std::string(meta.attribute("property").value()) == "rendition:layout") {
      found.fixed_layout = std::string(trim(meta.text().get())) == "pre-paginated";
    }
  }
  for (const auto& itemref : elements_named(package, "itemref")) {
    const auto item = items.find(itemref.attribute("idref").value());
    if (item == items.end()) continue;
    const fs::path page_path = opf.parent_path() / item->second.href;
    if (!inside(page_path, root)) continue;
    const std::string& media_type = item->second.media_type;
    // Image books may put the pictures straight into the spine (with a fallback for readers
    // that need a document): such an item is a page of its own.
    if (media_type.starts_with("image/") && media_type != "image/svg+xml") {
      std::error_code ec;
      if (is_image_name(page_path.filename().string()) && fs::is_regular_file(page_path, ec)) {
        images.push_back(page_path);
        found.pictures.insert(fs::weakly_canonical(page_path));
      }
      continue;
    }
    if (media_type != "application/xhtml+xml" && media_type != "image/svg+xml") continue;
    const auto document = parse_xml(page_path, false);
    if (!document.first_child()) continue;
    if (text_characters(document) >= TEXT_PAGE_CHARACTERS) found.text_pages.push_back(page_path);

    std::vector<pugi::xml_node> candidates = elements_named(document, "img");
    const auto svg_images = elements_named(document, "image");
    candidates.insert(candidates.end(), svg_images.begin(), svg_images.end());
    std::optional<fs::path> best;
    std::uintmax_t best_size = 0;
    std::vector<std::uintmax_t> sizes;
    for (const auto& element : candidates) {
      for (const auto& attribute : element.attributes()) {
        const std::string name = attribute.name();
        if (name.find("src") == std::string::npos && name.find("href") == std::string::npos) {
          continue;
        }
        const fs::path candidate = page_path.parent_path() / attribute.value();
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec) || !inside(candidate, root)) continue;
        const auto size = fs::file_size(candidate, ec);
        if (ec) continue;
        if (found.pictures.insert(fs::weakly_canonical(candidate)).second) sizes.push_back(size);
        if (!best || size > best_size) {
          best = candidate;
          best_size = size;
        }
      }
    }
    if (best) images.push_back(*best);
    // Pictures near the page's own size are pages too, not decorations.
    if (std::count_if(sizes.begin(), sizes.end(),
                      [&](std::uintmax_t size) { return size >= best_size / 4; }) > 1) {
      found.crowded_pages.push_back(page_path);
    }
  }
  return found;
}

// `from` copied to the new folder `to` as fs::copy copies a folder recursively (links followed,
// anything but folders and files refused), its files on every processor: copying the pages is
// most of preparing the work folder for a folder of pages.
void copy_tree(const fs::path& from, const fs::path& to) {
  std::vector<std::pair<fs::path, fs::path>> files;
  std::vector<std::pair<fs::path, fs::path>> folders{{from, to}};
  while (!folders.empty()) {
    const auto [folder, target] = std::move(folders.back());
    folders.pop_back();
    fs::create_directory(target);
    for (const auto& entry : fs::directory_iterator(folder)) {
      const fs::file_status status = entry.status();
      const fs::path copy = target / entry.path().filename();
      if (fs::is_directory(status)) {
        folders.emplace_back(entry.path(), copy);
      } else if (fs::is_regular_file(status)) {
        files.emplace_back(entry.path(), copy);
      } else {
        throw io_failure("Cannot copy " + entry.path().string());
      }
    }
  }
  std::vector<std::exception_ptr> failed(files.size());
  {
    ThreadPool pool(ThreadPool::default_size(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      pool.submit([&, i] {
        try {
          fs::copy_file(files[i].first, files[i].second);
        } catch (...) {
          failed[i] = std::current_exception();
        }
      });
    }
    pool.wait();
  }
  for (const auto& failure : failed) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Moves ComicInfo.xml into the one chapter folder beside it, so that re-homing that folder
// keeps it; returns the remaining top-level entries.
std::vector<fs::path> place_comicinfo(const fs::path& tree) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(tree)) entries.push_back(entry.path());
  if (entries.size() == 2) {
    const auto info = std::find_if(entries.begin(), entries.end(), [](const fs::path& p) {
      return p.filename() == "ComicInfo.xml";
    });
    if (info != entries.end()) {
      const fs::path comicinfo = *info;
      entries.erase(info);
      if (fs::is_directory(entries.front())) {
        fs::rename(comicinfo, entries.front() / "ComicInfo.xml");
      }
    }
  }
  return entries;
}

}  // namespace

fs::path new_work_folder(const fs::path& source, ConversionContext& context,
                         const std::string& prefix) {
  TempFolder folder = make_temp_folder(prefix, placement(source, context.options));
  fs::path path = folder.path();
  context.held_folders.push_back(std::move(folder));
  return path;
}

bool has_room_for(std::uintmax_t free_bytes, std::uintmax_t source_bytes) {
  return static_cast<long double>(free_bytes) >= 2.5L * static_cast<long double>(source_bytes);
}

std::pair<double, double> pdf_render_size(const ConversionOptions& options) {
  const double zoom = options.cropping == 1 ? 1.2 : options.cropping == 2 ? 1.25 : 1.0;
  return {options.profileData.width * zoom, options.profileData.height * zoom};
}

fs::path getWorkFolder(const std::string& afile, ConversionContext& context,
                       const std::optional<fs::path>& workdir) {
  const ConversionOptions& options = context.options;
  const fs::path source(afile);
  std::error_code ec;
  const bool is_folder = fs::is_directory(source, ec);
  if (!is_folder && !fs::is_regular_file(source, ec)) {
    throw user_warning("Failed to open source file/directory.");
  }

  const std::uintmax_t needed = is_folder ? getDirectorySize(source) : fs::file_size(source);
  if (!has_room_for(free_space(placement(source, options)), needed)) throw user_warning(NO_SPACE);

  const fs::path root = workdir ? *workdir : new_work_folder(source, context);
  const fs::path tree = workdir ? *workdir : root / "OEBPS" / "Images";

  if (is_folder) {
    try {
      fs::create_directories(tree.parent_path());
      copy_tree(source, tree);
      sanitizePermissions(tree);
    } catch (const std::exception&) {
      remove_quietly(root);
      throw user_warning("Failed to prepare a workspace.");
    }
    return root;
  }

  fs::create_directories(tree);
  if (ends_with_ignoring_case(afile, ".pdf")) {
    sanitizePermissions(root);
    if (options.legacyextract) {
      if (PdfJpgExtract(afile, tree.string()).extract() == 0) throw user_warning(PDF_FAILED);
      return root;
    }
    const auto [width, height] = pdf_render_size(options);
    try {
      context.line_progress(context.job_progress + "Reading PDF pages");
      mupdf_pdf_process_pages_parallel(
          afile, tree.string(), width, height, options.pdfwidth,
          [&context](const std::string& line) { context.print(line); }, 0,
          [&context](const std::string& message) { context.line_progress(message); });
    } catch (const std::exception& error) {
      remove_quietly(root);
      throw user_warning(std::string(PDF_FAILED) + " " + error.what());
    }
    return root;
  }

  ComicArchive(afile).extract(tree.string());
  if (options.lightnovel) return root;

  sanitizePermissions(tree);
  const std::vector<fs::path> entries = place_comicinfo(tree);
  if (entries.size() == 1 && fs::is_directory(entries.front())) {
    const fs::path rehomed = new_work_folder(source, context);
    const fs::path rehomed_tree = rehomed / "OEBPS" / "Images";
    fs::create_directories(rehomed_tree);
    for (const auto& entry : fs::directory_iterator(entries.front())) {
      fs::rename(entry.path(), rehomed_tree / entry.path().filename());
    }
    remove_quietly(root);
    return rehomed;
  }

  if (ends_with_ignoring_case(afile, ".epub") && !options.legacyextract) {
    const EpubPages found = epub_page_images(tree);
    // A novel would become a book of its cover and illustrations alone. The text of a
    // fixed-layout book is part of its pages' artwork: such a book is never taken for a novel.
    if (!found.fixed_layout && !found.text_pages.empty() &&
        found.text_pages.size() >= found.pictures.size()) {
      remove_quietly(root);
      throw user_warning(TEXT_EPUB);
    }
    for (const auto& page : found.text_pages) {
      context.print("WARNING: The text of " + fs::relative(page, tree).generic_string() +
                    " is left out: only the page images of an EPUB are converted.");
    }
    for (const auto& page : found.crowded_pages) {
      context.print("WARNING: " + fs::relative(page, tree).generic_string() +
                    " shows several pictures; only the largest becomes a page.");
    }
    const std::vector<fs::path>& images = found.images;
    if (!images.empty()) {
      const fs::path pages = new_work_folder(source, context);
      const fs::path pages_tree = pages / "OEBPS" / "Images";
      fs::create_directories(pages_tree);
      for (std::size_t n = 0; n < images.size(); ++n) {
        fs::copy_file(images[n], pages_tree / (std::to_string(n) + images[n].extension().string()));
      }
      remove_quietly(root);
      return pages;
    }
  }
  return root;
}

std::string makeFusion(const std::vector<std::string>& sources, ConversionContext& context) {
  if (sources.size() < 2) {
    throw user_warning("Fusion requires at least 2 sources. Did you forget to uncheck fusion?");
  }
  const Stopwatch timer;
  fs::path parent;
  if (context.options.tempdir) {
    parent = fs::absolute(sources.front()).parent_path();
  } else {
    checkPre("LLL-");
    parent = new_work_folder(sources.front(), context, "LLL-");
  }
  const fs::path fused = parent / (base_name(sources.front()) + " [fused]");
  // Beside the sources a folder of that name may be the user's own; the fused folder is deleted
  // after the conversion, so never adopt an existing one.
  if (!fs::create_directory(fused)) {
    throw user_warning("The folder " + fused.string() +
                       " already exists. Move it away, or convert without the Temp Directory "
                       "option.");
  }
  context.print("Running Fusion");

  std::vector<std::string> names;
  for (const auto& source : sources) names.push_back(base_name(source));
  std::vector<std::string> natural = names;
  natural_sort(natural);
  const bool prefixed = natural != names;

  for (std::size_t i = 0; i < sources.size(); ++i) {
    context.print("Processing " + sources[i] + "...");
    context.print("Checking images...");
    std::string prefix;
    if (prefixed) {
      std::array<char, 32> position{};
      std::snprintf(position.data(), position.size(), "fusion_%04zu_", i + 1);
      prefix = position.data();
    }
    const fs::path target = fused / (prefix + names[i]);
    const fs::path result = getWorkFolder(sources[i], context, target);
    if (result != target) {
      fs::rename(result / "OEBPS" / "Images", target);
      remove_quietly(result);
    }
    (void)sanitizeTree(target, context.options, "fusion");
    flattenTree(target);
  }
  context.print("makefusion: " + timer.text() + " seconds");
  context.print("Combined File: " + fused.string());
  return fused.string();
}

}  // namespace pagelark
