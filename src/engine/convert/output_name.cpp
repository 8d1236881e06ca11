/*
 * Works out the path a finished book is written to, from the source path, the wanted output and
 * the volume suffix. A candidate path is built first, then checked against the disk and numbered
 * if it is taken. The name is not reserved, so a volume must be written before the next one's name
 * is asked for.
 */
#include "convert/output_name.hpp"

#include <filesystem>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"

namespace pagelark {

namespace {

namespace fs = std::filesystem;

// The path without its last extension (".kepub.epub" loses only ".epub").
std::string without_extension(const std::string& path) {
  const fs::path p(path);
  const std::string ext = p.extension().string();
  return path.substr(0, path.size() - ext.size());
}

std::string base_name(const std::string& srcpath) {
  const fs::path p(srcpath);
  // A folder keeps its whole name, since a dot in "Vol.1" starts no extension there; a file loses
  // its last one.
  return fs::is_directory(p) ? p.filename().string() : p.stem().string();
}

std::string absolute(const std::string& path) { return fs::absolute(path).string(); }

}  // namespace

std::string getOutputFilename(const ConversionOptions& options, std::string srcpath,
                              const std::optional<std::string>& wantedname, std::string ext,
                              const std::string& tomenumber) {
  // With the slash left on, a folder's book would be named inside it: "comics/" would give
  // "comics/.cbz".
  if (srcpath.size() > 1 && srcpath.back() == '/') srcpath.pop_back();
  const bool kobo_epub = contains(options.profile, "Ko") && options.format == "EPUB";
  if (kobo_epub) ext = options.noKepub ? ".epub" : ".kepub.epub";

  std::string filename;
  if (wantedname) {
    const std::string& wanted = *wantedname;
    if (wanted.ends_with(ext)) {
      // The volume suffix is not added to an exact file name; later volumes are told apart by the
      // counter below.
      filename = absolute(wanted);
    } else if (wanted.ends_with(".mobi") && ext == ".epub") {
      filename = absolute(wanted.substr(0, wanted.size() - 5) + ".epub");
    } else {
      // Any other wanted name is a folder. Only its last level is created, so a missing parent
      // ends in the failure below.
      std::error_code ec;
      if (!fs::exists(wanted, ec)) {
        fs::create_directory(wanted, ec);
        if (ec) {
          throw io_failure("Cannot create the output folder " + wanted + ": " + ec.message());
        }
      }
      filename = absolute((fs::path(wanted) / (base_name(srcpath) + tomenumber + ext)).string());
    }
  } else if (fs::is_directory(srcpath)) {
    filename = srcpath + tomenumber + ext;
  } else if (kobo_epub) {
    const fs::path source(srcpath);
    filename = (source.parent_path() /
                (unicode::word_characters_only(source.stem().string()) + tomenumber + ext))
                   .string();
  } else {
    filename = without_extension(srcpath) + tomenumber + ext;
  }

  const auto numbered = [](const std::string& base, int counter, const std::string& extension) {
    return base + "_tav" + std::to_string(counter) + extension;
  };
  const std::string base = without_extension(filename);
  // Numbering starts at 0: if "a.cbz" exists the result is "a_tav0.cbz", then "a_tav1.cbz".
  if (fs::exists(filename)) {
    int counter = 0;
    while (fs::exists(numbered(base, counter, ext))) ++counter;
    return numbered(base, counter, ext);
  }
  if (options.format == "MOBI" && ext == ".epub" && fs::exists(base + ".mobi")) {
    // KindleGen writes the MOBI beside the EPUB under the same base: pick a base free for both.
    int counter = 0;
    while (fs::exists(numbered(base, counter, ".mobi")) ||
           fs::exists(numbered(base, counter, ".epub"))) {
      ++counter;
    }
    return numbered(base, counter, ".epub");
  }
  return filename;
}

}  // namespace pagelark
