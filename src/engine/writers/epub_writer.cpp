/*
 * Builds the page documents of an EPUB volume and packs a finished folder into an archive.
 * buildEPUB drives the first half: it creates Text, walks Images, has buildHTML write one document
 * per image or above/below pair, then hands the gathered pages and chapters to buildNCX, buildNAV
 * and buildOPF. It also changes the options held in the context. makeZIP is the separate second
 * half: pack_zip fills a partial file, through 7-Zip or the built-in packer, and moves it into
 * place when complete.
 */
#include "writers/epub_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/stopwatch.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/zip_directory.hpp"
#include "core/zip_writer.hpp"
#include "image/cover.hpp"
#include "image/image_size.hpp"
#include "sources/comic_archive.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

constexpr const char* EPUB_MIMETYPE = "application/epub+zip";

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// ---- page documents ----

// Where a page image lies below OEBPS/Images: the folders passed on the way up (each followed by
// "/") and the matching page-document folder below OEBPS/Text.
struct PageLocation {
  std::string subpath;
  std::size_t depth = 0;
  fs::path text_folder;
};

// For ".../OEBPS/Images/ch-1/part-2" the result is depth 2, subpath "ch-1/part-2/" and the text
// folder ".../OEBPS/Text/ch-1/part-2". An image directly in Images gives depth 0 and an empty
// subpath.
PageLocation locate_page(const fs::path& image_folder) {
  fs::path folder = image_folder.lexically_normal();
  // A trailing separator leaves an empty file name, which the loop would take for the root; the
  // parent path drops just the separator.
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  std::vector<std::string> passed;
  while (folder.filename() != "Images") {
    // Ends the climb at the root or at the start of a relative path. The parent of a root is the
    // root itself, so the loop would otherwise never finish.
    if (!folder.has_filename() || folder.parent_path() == folder) {
      throw general_failure("The page folder " + image_folder.string() +
                            " does not lie below an Images folder.");
    }
    passed.push_back(folder.filename().string());
    folder = folder.parent_path();
  }
  PageLocation location;
  location.depth = passed.size();
  location.text_folder = folder.parent_path() / "Text";
  // `passed` runs from the image's folder upwards; paths run downwards.
  for (std::size_t i = passed.size(); i-- > 0;) {
    location.subpath += passed[i] + "/";
    location.text_folder /= passed[i];
  }
  return location;
}

// With noprocessing, or with no metadata for the image, the answer is false rather than an error,
// so the page gets the plain layout.
bool has_flag(const ConversionOptions& options, const std::string& imgfile, std::string_view flag) {
  if (options.noprocessing) return false;
  const auto found = options.imgMetadata.find(imgfile);
  if (found == options.imgMetadata.end()) return false;
  return std::find(found->second.begin(), found->second.end(), flag) != found->second.end();
}

struct PanelBox {
  const char* id;
  const char* placement;  // "{x}" and "{y}" stand for the centring offsets
};

// Corner boxes pin the magnified image to two edges, and the rest of it runs past the opposite
// ones. The side boxes pin one edge and centre the image along the other axis.
constexpr PanelBox PV_TL{"PV-TL", "position:absolute;left:0;top:0;"};
constexpr PanelBox PV_TR{"PV-TR", "position:absolute;right:0;top:0;"};
constexpr PanelBox PV_BL{"PV-BL", "position:absolute;left:0;bottom:0;"};
constexpr PanelBox PV_BR{"PV-BR", "position:absolute;right:0;bottom:0;"};
constexpr PanelBox PV_T{"PV-T", "position:absolute;top:0;left:{x}%;"};
constexpr PanelBox PV_B{"PV-B", "position:absolute;bottom:0;left:{x}%;"};
constexpr PanelBox PV_L{"PV-L", "position:absolute;left:0;top:{y}%;"};
constexpr PanelBox PV_R{"PV-R", "position:absolute;right:0;top:{y}%;"};

struct PanelLayout {
  std::vector<PanelBox> boxes;
  std::vector<int> ordinals;
};

// The tap regions of a page and the order a reader steps through them. A turned spread is read
// column by column, so its quarters are taken in a different order.
PanelLayout panel_layout(bool split_width, bool split_height, bool righttoleft, bool rotated) {
  if (split_width && split_height) {
    std::vector<int> ordinals;
    // The numbers belong to the boxes in the order TL, TR, BL, BR. {1, 3, 2, 4} therefore reads
    // TL, BL, TR, BR, down the left column and then the right. {2, 4, 1, 3} reads BL, TL, BR, TR,
    // up the left column and then the right.
    if (rotated) {
      ordinals = righttoleft ? std::vector{1, 3, 2, 4} : std::vector{2, 4, 1, 3};
    } else {
      ordinals = righttoleft ? std::vector{2, 1, 4, 3} : std::vector{1, 2, 3, 4};
    }
    return {{PV_TL, PV_TR, PV_BL, PV_BR}, ordinals};
  }
  if (split_height) {
    // A turned left-to-right page starts at the bottom, in keeping with its quarter order above.
    return {{PV_T, PV_B}, rotated && !righttoleft ? std::vector{2, 1} : std::vector{1, 2}};
  }
  if (split_width) {
    return {{PV_L, PV_R}, righttoleft && !rotated ? std::vector{2, 1} : std::vector{1, 2}};
  }
  // The image fits in both directions, so there is nothing to step through, and write_panel_view
  // writes an empty PV block.
  return {};
}

// A magnified dimension needs two panels unless it is within 1% of the screen.
bool needs_panels(int magnified, int device) { return magnified - device >= 0.01 * device; }

// Writes the tap regions inside PV, then one panel per region with the magnified image. The two
// are joined by id: region "PV-T" names "PV-T-P" as its target.
void write_panel_view(std::ostream& out, const ConversionOptions& options,
                      const std::string& image_src, std::pair<int, int> image_size, bool rotated,
                      const std::string& background) {
  const std::pair<int, int> device{options.profileData.width, options.profileData.height};
  // autoscale brings the image to the screen's width, so for a positive screen width at most a top
  // and bottom split remains. Without it the image is shown at its own pixel size.
  const std::pair<int, int> magnified =
      options.autoscale ? getPanelViewResolution(image_size, device) : image_size;
  const auto [x, y] = getPanelViewSize(device, magnified);
  // On a screen side of 1000, a magnified 1005 counts as fitting and 1020 gets two panels.
  // Anything smaller than the screen fits as well.
  const PanelLayout layout =
      panel_layout(needs_panels(magnified.first, device.first),
                   needs_panels(magnified.second, device.second), options.righttoleft, rotated);

  out << "<div id=\"PV\">\n";
  for (std::size_t i = 0; i < layout.boxes.size(); ++i) {
    const std::string id = layout.boxes[i].id;
    out << "<div id=\"" << id << "\">\n"
        << R"(<a style="display:inline-block;width:100%;height:100%;" class="app-amzn-magnify" )"
           R"(data-app-amzn-magnify='{"targetId":")"
        << id << R"(-P", "ordinal":)" << layout.ordinals[i] << "}'></a>\n"
        << "</div>\n";
  }
  out << "</div>\n";
  for (const auto& box : layout.boxes) {
    // Corner placements hold no placeholder and pass through unchanged. An offset may be negative:
    // it pulls an oversized image back so that its middle is in view.
    const std::string placement = replace_all(replace_all(box.placement, "{x}", x), "{y}", y);
    out << R"(<div class="PV-P" id=")" << box.id << R"(-P" style=")" << background << "\">\n"
        << "<img style=\"" << placement << "\" src=\"" << image_src << "\" width=\""
        << magnified.first << "\" height=\"" << magnified.second << "\"/>\n"
        << "</div>\n";
  }
}

// ---- packing ----

// Runs 7-Zip in `basedir`; false when it cannot be started at all.
bool run_sevenzip(const std::vector<std::string>& args, const fs::path& basedir,
                  const fs::path& zipfilename) {
  SubprocessOptions run;
  // Relative names in args, such as "*" and "!mimetype", are resolved here, so the archive itself
  // has to be an absolute path.
  run.cwd = basedir.string();
  const ProcessResult result = subprocess_run(args, run);
  // pack_zip asks for this result through archive_tool_known before it tries 7-Zip again.
  remember_archive_tool(SEVENZIP, !result.program_not_found);
  if (result.program_not_found) return false;
  // Any status but 0 counts as failure, including 7-Zip's 1 for mere warnings.
  if (result.returncode != 0) {
    throw io_failure("Failed to create the archive " + zipfilename.string() + ".",
                     SEVENZIP + " exited with status " + std::to_string(result.returncode) + "\n" +
                         result.output);
  }
  return true;
}

// Packs with 7-Zip; false, with nothing packed, when 7-Zip cannot be started.
bool pack_with_sevenzip(const fs::path& archive, const fs::path& basedir, bool isepub,
                        const fs::path& zipfilename) {
  if (isepub) write_text_file(basedir / "!mimetype", EPUB_MIMETYPE);
  // "!" sorts ahead of META-INF and OEBPS, so the renamed entry ends up first.
  const bool started = run_sevenzip({SEVENZIP, "a", "-mx0", "-tzip", archive.string(), "*",
                                     std::string("-x!") + TEMP_FOLDER_LOCK},
                                    basedir, zipfilename);
  if (!started) {
    // The caller may go on to the built-in packer, which walks basedir and would pack this file
    // too.
    if (isepub) remove_quietly(basedir / "!mimetype");
    return false;
  }
  if (isepub) {
    // 7-Zip has just run, so its absence now is an error. Returning false would claim that nothing
    // was packed, while the archive already exists.
    if (!run_sevenzip({SEVENZIP, "rn", archive.string(), "!mimetype", "mimetype"}, basedir,
                      zipfilename)) {
      throw io_failure("Failed to create the archive " + zipfilename.string() + ".",
                       SEVENZIP + " was not found");
    }
    // A reader rejects the book unless "mimetype" is the first entry and stored; check rather
    // than trust the tool's ordering.
    const auto entries = read_zip_directory(archive);
    if (entries.empty() || entries.front().name != "mimetype" || !entries.front().stored) {
      throw io_failure("Failed to create the archive " + zipfilename.string() + ".",
                       "7-Zip did not put a stored \"mimetype\" entry first");
    }
  }
  return true;
}

// The built-in packer: "mimetype" first for an EPUB, then every file below `basedir` in walk
// order, all stored.
void pack_builtin(const fs::path& archive, const fs::path& basedir, bool isepub,
                  const fs::path& zipfilename) {
  std::vector<ZipMember> members;
  if (isepub) members.push_back({"mimetype", {}, EPUB_MIMETYPE});
  const auto walk = walkLevel(basedir, std::numeric_limits<int>::max());
  const fs::path& top = walk.front().folder;
  for (const auto& entry : walk) {
    for (const auto& name : entry.filenames) {
      // Comparing addresses tells whether this is the top folder. The lock is left out there,
      // while a file of the same name further down is packed.
      if (&entry == &walk.front() && name == TEMP_FOLDER_LOCK) continue;
      const fs::path file = entry.folder / name;
      members.push_back({file.lexically_relative(top).generic_string(), file, {}});
    }
  }
  write_stored_zip(archive, members, zipfilename);
}

}  // namespace

std::string stylesheet(const ConversionOptions& options) {
  struct Rule {
    const char* selector;
    std::vector<const char*> declarations;
  };
  std::vector<Rule> rules = {
      {"@page", {"margin: 0;"}},
      {"body", {"display: block;", "margin: 0;", "padding: 0;"}},
  };
  if (options.kindle_scribe_azw3) rules.push_back({"img", {"display: block;"}});
  // This is the condition under which buildHTML writes the PV blocks. The ids must match those of
  // the PanelBox constants, so change them together.
  if (options.iskindle && options.panelview) {
    // The side regions stay under half the width so that two of them fit on one line.
    const std::vector<Rule> panel_rules = {
        {"#PV", {"position: absolute;", "width: 100%;", "height: 100%;", "top: 0;", "left: 0;"}},
        {"#PV-T", {"top: 0;", "width: 100%;", "height: 50%;"}},
        {"#PV-B", {"bottom: 0;", "width: 100%;", "height: 50%;"}},
        {"#PV-L", {"left: 0;", "width: 49.5%;", "height: 100%;", "float: left;"}},
        {"#PV-R", {"right: 0;", "width: 49.5%;", "height: 100%;", "float: right;"}},
        {"#PV-TL", {"top: 0;", "left: 0;", "width: 49.5%;", "height: 50%;", "float: left;"}},
        {"#PV-TR", {"top: 0;", "right: 0;", "width: 49.5%;", "height: 50%;", "float: right;"}},
        {"#PV-BL", {"bottom: 0;", "left: 0;", "width: 49.5%;", "height: 50%;", "float: left;"}},
        {"#PV-BR", {"bottom: 0;", "right: 0;", "width: 49.5%;", "height: 50%;", "float: right;"}},
        {".PV-P",
         {"width: 100%;", "height: 100%;", "top: 0;", "position: absolute;", "display: none;"}},
    };
    rules.insert(rules.end(), panel_rules.begin(), panel_rules.end());
  }
  std::string css;
  for (const auto& rule : rules) {
    css += rule.selector;
    css += " {\n";
    for (const char* declaration : rule.declarations) {
      css += declaration;
      css += '\n';
    }
    css += "}\n";
  }
  return css;
}

// Scales the page to the screen's width and keeps its proportions: 800x1200 on a screen 1000 wide
// gives 1000x1500. The screen's height plays no part, so the result may be taller.
std::pair<int, int> getPanelViewResolution(std::pair<int, int> imagesize,
                                           std::pair<int, int> deviceres) {
  const auto [width, height] = imagesize;
  if (width <= 0) throw general_failure("Cannot magnify a page without width.");
  // The cast makes this a floating-point division: 1000 / 800 has to give 1.25, not 1.
  const double scaled = static_cast<double>(deviceres.first) / width * height;
  return {deviceres.first, static_cast<int>(scaled)};
}

std::pair<std::string, std::string> getPanelViewSize(std::pair<int, int> deviceres,
                                                     std::pair<int, int> size) {
  // A screen of 1000 and an image of 1500 leave 500 - 750 = -250 pixels, so -25 percent. Both
  // roundings go towards zero: 1072 and 1000 leave 36 pixels, about 3.36 percent, which becomes 3.
  const auto offset = [](int device, int magnified) {
    if (device <= 0) return 0;
    const double centred = std::trunc(device / 2.0 - magnified / 2.0);
    return static_cast<int>(centred / device * 100);
  };
  return {std::to_string(offset(deviceres.first, size.first)),
          std::to_string(offset(deviceres.second, size.second))};
}

// Writes the page document for imgfile, with imgfile2 after it when given, and returns the image's
// folder and name. opf_document works out the document's place again with text_folder_of and the
// stem, so the naming here has to stay in step.
PageEntry buildHTML(const fs::path& path, const std::string& imgfile, const fs::path& imgfilepath,
                    const std::optional<std::string>& imgfile2, const ConversionOptions& options) {
  const PageLocation location = locate_page(path);
  std::error_code error;
  fs::create_directories(location.text_folder, error);
  if (error) {
    throw io_failure("Cannot create the folder " + location.text_folder.string() + ": " +
                     error.message() + ".");
  }
  const std::string stem = getImageFileName(imgfilepath.filename().string()).first;
  // Links are relative to the page document. In Text/ch-1 they begin "../" for the style sheet and
  // "../../Images/ch-1/" for images; directly in Text the style sheet needs no prefix and images
  // need "../Images/".
  const std::string up = repeat("../", location.depth);
  const std::string images = repeat("../", location.depth + 1) + "Images/" + location.subpath;

  const auto [w, h] = image::read_image_size(path / imgfile);
  std::pair<int, int> below{0, 0};
  if (imgfile2) below = image::read_image_size(path / *imgfile2);
  int view_width = w;
  int view_height = h + below.second;
  // Shrinks the viewport alone; the img elements keep their full pixel size. Multiplying first
  // matters: 1001 gives 2002 / 3 = 667, while 1001 / 3 * 2 would give 666.
  if (options.hq) {
    // floor(n / 1.5) for whole non-negative n
    view_width = view_width * 2 / 3;
    view_height = view_height * 2 / 3;
  }
  const std::string background =
      has_flag(options, imgfile, "BlackBackground") ? "background-color:#000000;" : "";

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!DOCTYPE html>\n"
      << "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      << "<head>\n"
      << "<title>" << html_escape(stem) << "</title>\n"
      << R"(<link href=")" << up << R"(style.css" type="text/css" rel="stylesheet"/>)"
      << "\n"
      << R"(<meta name="viewport" content="width=)" << view_width << ", height=" << view_height
      << "\"/>\n"
      << "</head>\n"
      << "<body style=\"" << background << "\">\n"
      << "<div style=\"text-align:center;\">\n";
  if (options.iskindle) out << "<div style=\"display:none;\">.</div>\n";
  out << "<img width=\"" << w << "\" height=\"" << h << "\" src=\"" << images << imgfile
      << "\"/>\n";
  if (imgfile2) {
    out << R"(<img style="top: 1920px" width=")" << below.first << "\" height=\"" << below.second
        << "\" src=\"" << images << *imgfile2 << "\"/>\n";
  }
  out << "</div>\n";
  // The panels magnify imgfile alone, at the size read from the file rather than the viewport's.
  if (options.iskindle && options.panelview) {
    write_panel_view(out, options, images + imgfile, {w, h}, has_flag(options, imgfile, "Rotated"),
                     background);
  }
  out << "</body>\n"
      << "</html>\n";
  write_text_file(location.text_folder / (stem + ".xhtml"), out.str());
  return {path, imgfile};
}

// Expects OEBPS/Images to be filled and neither OEBPS/Text nor META-INF to exist. After a failure,
// nothing here removes the files already written.
void buildEPUB(const fs::path& path, ChapterNames& chapternames, int tomenumber, bool ischunked,
               const std::shared_ptr<const image::Cover>& cover, const std::string& originalpath,
               ConversionContext& context, int len_tomes) {
  ConversionOptions& options = context.options;
  const fs::path text = path / "OEBPS" / "Text";
  std::error_code error;
  // Unlike create_directories, this does not make missing parents, and it returns false for an
  // existing folder. Either case stops the volume before a page is written.
  if (!fs::create_directory(text, error)) {
    throw io_failure("Cannot create the folder " + text.string() + ": " +
                     (error ? error.message() : std::string("it already exists")) + ".");
  }
  write_text_file(text / "style.css", stylesheet(options));

  const Stopwatch timer;
  const fs::path images = path / "OEBPS" / "Images";
  if (cover) cover->save_to_folder(images / "cover.jpg", tomenumber, len_tomes);
  dot_clean(path);
  // Added even when cover is null, so the list gains one entry per call, paired with the uuid of
  // this volume.
  options.covers.push_back({cover, options.uuid});

  std::vector<PageEntry> filelist;
  std::vector<ChapterEntry> chapterlist;
  for (const auto& folder : walkLevel(images, std::numeric_limits<int>::max())) {
    // The first page image of a folder starts a chapter. A folder without any, such as one that
    // holds just subfolders, gives none.
    bool chapter_started = false;
    for (const auto& file : folder.filenames) {
      // A "-below" image is shown inside the document of its "-above" partner.
      if (file == "cover.jpg" || contains(file, "below")) continue;
      if (!chapter_started) {
        chapterlist.push_back({text_folder_of(folder.folder), file});
        chapter_started = true;
      }
      std::optional<std::string> partner;
      if (contains(file, "above")) partner = replace_all(file, "above", "below");
      filelist.push_back(buildHTML(folder.folder, file, folder.folder / file, partner, options));
    }
  }
  context.print("buildHTML: " + timer.text() + " seconds");

  // Bookmarks count pages of the whole source; a volume holds only some of them.
  if (ischunked) options.comicinfo_chapters.clear();
  // Replaces the folder chapters found by the walk and adds the names that buildNCX and buildNAV
  // look up, so it must run before them. chapter_lines tests the same option to choose its keys;
  // clearing it above therefore also switches back to folder names.
  if (!options.comicinfo_chapters.empty()) {
    chapterlist =
        comicinfo_chapter_list(filelist, options.comicinfo_chapters, options.splitter, chapternames)
            .chapters;
  }
  buildNCX(path, options.title, chapterlist, chapternames, options);
  buildNAV(path, options.title, chapterlist, chapternames, options);
  buildOPF(path, options.title, filelist, originalpath, cover != nullptr, options);
}

// SevenZip insists on the tool, Preferred falls back to the built-in packer, and any other value
// goes straight to that one. Callers should use the returned path, which is the one reported by
// the final move, rather than zipfilename.
fs::path pack_zip(const fs::path& zipfilename, const fs::path& basedir, bool isepub,
                  ZipPacker packer) {
  // 7-Zip runs with basedir as its working folder, so a relative path would point somewhere else.
  const fs::path target = fs::absolute(zipfilename);
  // A fresh name each time: 7-Zip would add to an existing archive instead of replacing it.
  const fs::path partial = partial_path_beside(target);
  // Covers the exceptions thrown from here on, so that no partial archive stays behind. The
  // release() below ends this after the move.
  RemoveOnExit cleanup(partial);
  // A repacked EPUB brings its own "mimetype" file; the container's entry is always written by
  // the packer, first and stored, and must not appear twice.
  if (isepub) remove_quietly(basedir / "mimetype");
  bool packed = false;
  if (packer == ZipPacker::SevenZip) {
    packed = pack_with_sevenzip(partial, basedir, isepub, zipfilename);
    if (!packed) {
      throw io_failure("Failed to create the archive " + zipfilename.string() + ".",
                       SEVENZIP + " was not found");
    }
  } else if (packer == ZipPacker::Preferred && archive_tool_known(SEVENZIP).value_or(true)) {
    // Tried directly rather than probed first: a probe costs a process of its own.
    packed = pack_with_sevenzip(partial, basedir, isepub, zipfilename);
  }
  if (!packed) pack_builtin(partial, basedir, isepub, zipfilename);
  fs::path placed;
  try {
    placed = place_without_replacing(partial, target);
  } catch (const Failure& failure) {
    // Names the requested archive, as the other failures here do, and keeps the original text as
    // the detail.
    throw io_failure("Failed to create the archive " + zipfilename.string() + ".", failure.what());
  }
  cleanup.release();
  return placed;
}

fs::path makeZIP(const fs::path& zipfilename, const fs::path& basedir,
                 const ConversionContext& context, bool isepub) {
  const Stopwatch timer;
  context.line_progress(context.job_progress + "Packing " + zipfilename.filename().string());
  // Preferred lets packing succeed without 7-Zip. If it throws, the exception passes through and
  // no time is printed.
  fs::path placed = pack_zip(zipfilename, basedir, isepub, ZipPacker::Preferred);
  context.print("makeZIP time: " + timer.text() + " seconds");
  return placed;
}

}  // namespace pagelark
