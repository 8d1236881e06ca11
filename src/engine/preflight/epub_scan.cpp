/*
 * Looks for faults in an EPUB that would spoil its conversion and gathers them in a
 * PreflightReport. scan_epub runs an EpubScan, which tests the zip members, then goes from
 * container.xml to the package document, on to its manifest and spine, and from these to pages,
 * images and stylesheets. Findings are added to the report and the scan goes on where it can; a
 * read it cannot do without throws BadEpub, which run turns into a finding. The name tables must
 * be filled before the first lookup, and the set of checked images keeps a picture from being
 * checked twice. check_documents_well_formed is a separate pass that opens the archive itself.
 */
#include "preflight/epub_scan.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>

#include "core/errors.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "core/zip_reader.hpp"
#include "preflight/image_checks.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

constexpr const char* CONTAINER = "META-INF/container.xml";
constexpr const char* ENCRYPTION = "META-INF/encryption.xml";

// Drops a namespace prefix, so "opf:item" and "Item" both give "item" and documents match whatever
// prefix they chose.
std::string local_lower_name(const char* name) {
  const std::string full(name);
  const auto colon = full.find(':');
  return ascii_lower(colon == std::string::npos ? full : full.substr(colon + 1));
}

// The cast matters: bytes above 127 are negative where char is signed, and isspace is undefined
// for them.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Text made of spaces alone gives an empty string, since the second loop stops where the first one
// ended. Callers use that to tell blank text.
std::string strip(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Elements whose local name (lower case) is `name`, in document order.
std::vector<pugi::xml_node> elements_named(const pugi::xml_node& root, const std::string& name) {
  std::vector<pugi::xml_node> out;
  // XPath compares names exactly, so it is asked for all elements and the names are compared here,
  // free of case and prefix.
  for (const auto& found : root.select_nodes("//*")) {
    if (local_lower_name(found.node().name()) == name) out.push_back(found.node());
  }
  return out;
}

// Starts at the parent, so a node does not count as its own ancestor. It keeps apart elements that
// share a local name but sit elsewhere in the document.
bool has_ancestor_named(pugi::xml_node node, const std::string& name) {
  for (node = node.parent(); node; node = node.parent()) {
    if (node.type() == pugi::node_element && local_lower_name(node.name()) == name) return true;
  }
  return false;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which percent_decode takes as a sign
// to leave the text alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "a%20b" becomes "a b". A sign without two hex digits after it, as in "100%" or "%zz", is kept as
// it stands.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%20" this is 2 * 16 + 0 = 32, a space. Each escape gives one byte, so a UTF-8
        // character written as several escapes comes together byte by byte.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The path part of a URL reference: query and fragment dropped, a scheme and host removed.
std::string url_path(std::string href) {
  // Without the sign, find gives npos and substr keeps the whole text.
  href = href.substr(0, href.find('#'));
  href = href.substr(0, href.find('?'));
  const auto colon = href.find(':');
  // A colon ends a scheme only if a letter comes first and scheme characters fill the rest. In
  // "images/a:b.png" the slash rules that out, so the name is kept whole.
  if (colon != std::string::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(href[0]))) {
    const bool scheme =
        std::all_of(href.begin(), href.begin() + static_cast<long>(colon), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                 c == '.';
        });
    if (scheme) {
      href = href.substr(colon + 1);
      if (href.starts_with("//")) {
        const auto slash = href.find('/', 2);
        href = slash == std::string::npos ? std::string() : href.substr(slash);
      }
    }
  }
  return href;
}

// "." elements removed, ".." cancelling the element before it, repeated "/" collapsed.
std::string normalise(const std::string& path) {
  // "OEBPS/text/../images/./a.png" becomes "OEBPS/images/a.png": "text" is taken off again by ".."
  // and "." is skipped.
  const bool absolute = path.starts_with("/");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The limit includes the end of the path, so a final slash yields one last empty part, which is
  // then dropped.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // With nothing left to cancel, a relative path keeps its "..", so "../a" stays, while an
      // absolute one cannot rise above the root: "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '/';
    out += parts[i];
  }
  // The result is never empty; a path that cancels itself out, such as "a/..", gives ".".
  return out.empty() ? "." : out;
}

// "OEBPS/content.opf" gives "OEBPS"; a name at the top of the archive gives an empty string, which
// _resolve_href treats as no folder.
std::string folder_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Thrown inside the scan when a read that the scan cannot go on without fails.
struct BadEpub {
  // Shown to the user after "The EPUB cannot be opened: ".
  std::string reason;
};

// "url(" references of a stylesheet, "data:" ones left out.
std::vector<std::string> css_urls(const std::string& css) {
  std::vector<std::string> out;
  // The search runs on the lower-case copy, so "URL(" is found too, but the text is cut from the
  // original. That relies on both having the same length.
  const std::string low = ascii_lower(css);
  for (auto at = low.find("url("); at != std::string::npos; at = low.find("url(", at + 4)) {
    std::size_t i = at + 4;
    while (i < css.size() && is_space(css[i])) ++i;
    // The quote is optional: url( "img/a.png" ) and url(img/a.png) both give img/a.png.
    if (i < css.size() && (css[i] == '"' || css[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < css.size() && css[end] != '"' && css[end] != '\'' && css[end] != ')') ++end;
    // Nothing between the brackets or quotes, so there is no reference to keep.
    if (end == i) continue;
    std::string reference = css.substr(i, end - i);
    if (!reference.starts_with("data:")) out.push_back(std::move(reference));
  }
  return out;
}

// Fallback for documents that are not well-formed XML: the last src/href/data/poster of each
// img/image/object/embed/video tag.
std::vector<std::string> tag_references(const std::string& text) {
  static const std::array<std::string, 5> tags = {"img", "image", "object", "embed", "video"};
  static const std::array<std::string, 4> attributes = {"src", "href", "data", "poster"};
  const std::string low = ascii_lower(text);
  std::vector<std::string> out;
  std::size_t at = low.find('<');
  while (at != std::string::npos) {
    std::size_t name_end = std::string::npos;
    for (const auto& tag : tags) {
      if (low.compare(at + 1, tag.size(), tag) == 0) {
        name_end = at + 1 + tag.size();
        break;
      }
    }
    // Other tags, closing ones such as "</object>" among them, are passed over up to the next "<".
    if (name_end == std::string::npos) {
      at = low.find('<', at + 1);
      continue;
    }
    // A tag that is never closed reaches to the end of the text.
    const std::size_t tag_end = std::min(low.find('>', name_end), low.size());
    // The last attribute that starts at least one character after the tag name.
    std::optional<std::pair<std::size_t, std::size_t>> found;
    // A later match replaces an earlier one, so <img src="a.png" data="b.png"> gives b.png. A name
    // may start anywhere in the tag, which lets "xlink:href" match as "href".
    for (std::size_t i = name_end + 1; i < tag_end; ++i) {
      for (const auto& attribute : attributes) {
        // For "src" at position 10 the equals sign must be at 13 and the quote at 14, which is 10
        // + 3 + 1.
        const std::size_t quote = i + attribute.size() + 1;
        if (low.compare(i, attribute.size(), attribute) == 0 && quote < low.size() &&
            low[quote - 1] == '=' && (low[quote] == '"' || low[quote] == '\'') && quote < tag_end) {
          std::size_t end = quote + 1;
          while (end < text.size() && text[end] != '"' && text[end] != '\'') ++end;
          // An empty value does not replace one found earlier.
          if (end > quote + 1) found = std::make_pair(quote + 1, end);
        }
      }
    }
    // A value may hold ">" or "<" and end after the supposed end of the tag. Going on behind the
    // later of the two keeps such a "<" from being read as a new tag.
    std::size_t resume = tag_end;
    if (found) {
      out.push_back(text.substr(found->first, found->second - found->first));
      resume = std::max(resume, found->second);
    }
    at = low.find('<', resume);
  }
  return out;
}

// One scan of one book. run moves the report out, so an object serves for a single call.
class EpubScan {
 public:
  EpubScan(const fs::path& source, std::string profile, std::string output_format)
      : source_(source),
        profile_(std::move(profile)),
        output_format_(std::move(output_format)),
        report_(source.string()) {}

  // Both kinds of exception become a BAD_EPUB finding. Findings added before the throw stay in the
  // report.
  PreflightReport run() {
    try {
      scan();
    } catch (const BadEpub& bad) {
      report_.add("error", "BAD_EPUB", "The EPUB cannot be opened: " + bad.reason,
                  path_name(source_.string()));
    } catch (const Failure& failure) {
      report_.add("error", "BAD_EPUB", std::string("The EPUB cannot be opened: ") + failure.what(),
                  path_name(source_.string()));
    }
    return std::move(report_);
  }

 private:
  // For members whose loss ends the scan. Needs zip_ to be open already, as do the other readers
  // here.
  std::string read_or_fail(const std::string& name) const {
    auto read = zip_->read(name);
    if (!read.data) throw BadEpub{read.error};
    return std::move(*read.data);
  }

  // An empty result means the archive has no such member, in any letter case. A match by case
  // alone adds a warning, so callers ask only when they need the name.
  std::string lookup(const std::string& name) {
    return _actual_name(name, names_, lower_names_, report_);
  }

  // Reads and checks an image once; `png` counts it towards the PNG warning.
  void check_image(const std::string& name, bool png_counts, const char* read_message) {
    // Marked before the read, so an image that cannot be read is reported once and not again for
    // each page showing it.
    checked_.insert(name);
    if (png_counts && lower_extension(name) == ".png") ++png_count_;
    auto read = zip_->read(name);
    if (!read.data) {
      // Without a message to put before the error, a failed read ends the whole scan instead of
      // becoming a finding of its own.
      if (read_message == nullptr) throw BadEpub{read.error};
      report_.add("error", "IMAGE_READ", read_message + read.error, name);
      return;
    }
    _check_image_bytes(*read.data, name, report_);
  }

  void scan() {
    try {
      // Opened here and not in the constructor, so that a file that is no readable archive ends up
      // in the report.
      zip_.emplace(source_);
    } catch (const Failure& failure) {
      throw BadEpub{failure.what()};
    }
    const auto& entries = zip_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].is_dir) continue;
      // Streamed: a member no page uses may be any size.
      const auto read = zip_->verify(i);
      // A damaged member ends this test but not the scan, so the report has one such finding
      // however many members are damaged.
      if (read.crc_error) {
        report_.add("error", "ZIP_CRC", "The EPUB contains damaged data.", entries[i].name);
        break;
      }
      // Other errors while reading a member end the scan.
      if (!read.error.empty()) throw BadEpub{read.error};
    }
    for (const auto& entry : entries) {
      if (entry.is_dir) continue;
      names_.insert(entry.name);
      // If names differ only in case, the last one wins here. Exact references still reach the
      // right member, since names_ is asked first.
      lower_names_[ascii_lower(entry.name)] = entry.name;
    }
    if (entries.empty()) {
      report_.add("error", "EMPTY_EPUB", "The EPUB archive is empty.", path_name(source_.string()));
      return;
    }

    if (!names_.contains("mimetype")) {
      report_.add("warning", "MISSING_MIMETYPE", "EPUB mimetype file is missing.", "mimetype");
    } else {
      // Stripped first, so a line break after the value is accepted.
      if (strip(read_or_fail("mimetype")) != "application/epub+zip") {
        report_.add("warning", "BAD_MIMETYPE", "EPUB mimetype has an unexpected value.",
                    "mimetype");
      }
      // The search cannot come back empty, because names_ was filled from these same entries. That
      // makes the use of the iterator below valid.
      const auto mimetype = std::find_if(entries.begin(), entries.end(),
                                         [](const auto& e) { return e.name == "mimetype"; });
      if (entries.front().name != "mimetype" || !mimetype->stored) {
        report_.add("warning", "MIMETYPE_PACKAGING",
                    "EPUB mimetype should be the first uncompressed file.", "mimetype");
      }
    }
    // What this finds does not stop the scan; the remaining checks still run.
    if (names_.contains(ENCRYPTION)) _check_encryption(read_or_fail(ENCRYPTION), report_);

    const std::string opf = find_opf_name();
    // find_opf_name has already reported the reason.
    if (opf.empty()) return;
    const std::string opf_data = read_or_fail(opf);
    pugi::xml_document package;
    if (const auto parsed = package.load_buffer(opf_data.data(), opf_data.size()); !parsed) {
      report_.add("error", "BAD_OPF",
                  std::string("The EPUB package document is invalid: ") + parsed.description(),
                  opf);
      return;
    }

    // id -> (resolved path, media type); a repeated id keeps its place and takes the last value.
    std::vector<std::string> manifest_order;
    // The map sorts by id, so manifest_order is kept beside it to let the later checks follow the
    // order of the document.
    std::map<std::string, std::pair<std::string, std::string>> manifest;
    for (const auto& item : elements_named(package, "item")) {
      if (!has_ancestor_named(item, "manifest")) continue;
      const std::string id = item.attribute("id").value();
      const std::string href = item.attribute("href").value();
      // An item without id or target is left out, so a spine entry that names its id is reported
      // as absent from the manifest.
      if (id.empty() || href.empty()) continue;
      if (!manifest.contains(id)) manifest_order.push_back(id);
      // In "OEBPS/content.opf" the target "images/a%201.png" becomes "OEBPS/images/a 1.png", the
      // form in which members are looked up.
      manifest[id] = {_resolve_href(opf, href), item.attribute("media-type").value()};
    }
    if (manifest.empty())
      report_.add("error", "EMPTY_MANIFEST", "The EPUB manifest is empty.", opf);

    std::vector<std::string> spine;
    for (const auto& itemref : elements_named(package, "itemref")) {
      const std::string idref = itemref.attribute("idref").value();
      if (has_ancestor_named(itemref, "spine") && !idref.empty()) spine.push_back(idref);
    }
    if (spine.empty()) {
      report_.add("error", "EMPTY_SPINE", "The EPUB has no reading-order entries.", opf);
    }

    // Pages come before the manifest's images. They mark the images they use as checked, which
    // leaves the loop below only the images no page refers to.
    for (const auto& id : spine) check_spine_page(id, manifest);

    for (const auto& id : manifest_order) {
      const auto& [path, media_type] = manifest.at(id);
      // Asking for the path first spares a lookup for images already checked under that very name.
      if (!media_type.starts_with("image/") || checked_.contains(path)) continue;
      const std::string actual = lookup(path);
      if (actual.empty()) {
        report_.add("error", "MISSING_MANIFEST_ASSET",
                    "An image listed in the manifest is missing.", path);
        continue;
      }
      // The lookup may have led to another letter case, so the set is asked again under the
      // archive's own name.
      if (checked_.contains(actual)) continue;
      check_image(actual, true, "A manifest image cannot be read: ");
    }

    for (const auto& id : manifest_order) {
      const auto& [path, media_type] = manifest.at(id);
      if (media_type != "text/css") continue;
      const std::string actual = lookup(path);
      if (actual.empty()) {
        report_.add("error", "MISSING_STYLESHEET",
                    "A stylesheet listed in the manifest is missing.", path);
        continue;
      }
      // A stylesheet that is present but unreadable ends the scan, unlike an unreadable page.
      for (const auto& url : css_urls(read_or_fail(actual))) {
        // References count from the stylesheet's own folder: "../img/b.png" in "OEBPS/css/a.css"
        // means "OEBPS/img/b.png".
        const std::string resolved = _resolve_href(actual, url);
        const std::string resource = lookup(resolved);
        if (resource.empty()) {
          report_.add("error", "MISSING_CSS_RESOURCE",
                      "A stylesheet references a missing resource.", resolved);
          continue;
        }
        // Other resources, fonts for example, only have to exist. Images found here do not count
        // towards the PNG warning.
        if (is_image_name(path_name(resource)) && !checked_.contains(resource)) {
          check_image(resource, false, nullptr);
        }
      }
    }

    // A book whose images are all missing has an empty set too, so the report must also be ok()
    // before it is called a text book.
    if (checked_.empty() && report_.ok()) {
      report_.add("info", "TEXT_EPUB",
                  "No page images were found; this appears to be a text-focused EPUB.",
                  path_name(source_.string()));
    }
    // Stands last because the PNG count is complete only after the pages and the manifest were
    // checked.
    _add_png_device_warning(report_, png_count_, profile_, output_format_);
    _add_device_format_warning(report_, profile_, output_format_);
  }

  void check_spine_page(
      const std::string& id,
      const std::map<std::string, std::pair<std::string, std::string>>& manifest) {
    const auto item = manifest.find(id);
    if (item == manifest.end()) {
      report_.add("error", "MISSING_SPINE_ITEM",
                  "A reading-order item is absent from the manifest.", id);
      return;
    }
    const std::string page = lookup(item->second.first);
    if (page.empty()) {
      report_.add("error", "MISSING_PAGE", "A reading-order document is missing.",
                  item->second.first);
      return;
    }
    // Counted before the read, so an unreadable page is included, while a missing one is not.
    ++report_.pages_checked;
    auto read = zip_->read(page);
    if (!read.data) {
      report_.add("error", "PAGE_READ", "A reading-order document cannot be read: " + read.error,
                  page);
      return;
    }
    const auto references = _page_references(*read.data, page, report_);
    // A page with only a picture or only text is not blank; both must be lacking.
    if (references.references.empty() && !references.has_visible_text) {
      report_.add("warning", "BLANK_SPINE_PAGE",
                  "A reading-order document appears to contain no visible content.", page);
    }
    for (const auto& reference : references.references) {
      // Resolved against the page's name as the archive spells it, not against the package
      // document.
      const std::string resolved = _resolve_href(page, reference);
      const std::string image = lookup(resolved);
      if (image.empty()) {
        report_.add("error", "MISSING_IMAGE", "A page references an image that is missing.",
                    resolved);
        continue;
      }
      // Pages often share pictures such as a logo; each is read and checked once.
      if (checked_.contains(image)) continue;
      check_image(image, true, "A referenced image cannot be read: ");
    }
  }

  // Gives the name of the package document, or an empty string after adding an error that says
  // why. A container.xml that is present but faulty does not lead to the recovery below.
  std::string find_opf_name() {
    if (names_.contains(CONTAINER)) {
      const std::string data = read_or_fail(CONTAINER);
      pugi::xml_document container;
      if (const auto parsed = container.load_buffer(data.data(), data.size()); !parsed) {
        report_.add("error", "BAD_CONTAINER",
                    std::string("container.xml is invalid: ") + parsed.description(), CONTAINER);
        return {};
      }
      const auto rootfiles = elements_named(container, "rootfile");
      if (rootfiles.empty()) {
        report_.add("error", "NO_ROOTFILE", "container.xml does not name a package document.",
                    CONTAINER);
        return {};
      }
      // Only the first rootfile counts, and its path must match a member exactly, letter case
      // included.
      const std::string full_path = rootfiles.front().attribute("full-path").value();
      if (names_.contains(full_path)) return full_path;
      report_.add("error", "MISSING_OPF", "The package document named by container.xml is missing.",
                  full_path);
      return {};
    }
    report_.add("warning", "MISSING_CONTAINER",
                "META-INF/container.xml is missing; attempting recovery.", CONTAINER);
    std::vector<std::string> opfs;
    for (const auto& name : names_) {
      if (ascii_lower(name).ends_with(".opf")) opfs.push_back(name);
    }
    // Recovery accepts an .opf file in any folder, but only if it is the only one; with none or
    // several there is no telling which is meant.
    if (opfs.size() == 1) return opfs.front();
    report_.add("error", "MISSING_OPF", "A unique EPUB package document could not be found.",
                path_name(source_.string()));
    return {};
  }

  fs::path source_;
  std::string profile_;
  std::string output_format_;
  PreflightReport report_;
  // Empty until scan opens the archive.
  std::optional<ZipReader> zip_;
  // Files only; folder entries are left out.
  std::set<std::string> names_;
  // From the lower-case form of a name to the archive's spelling.
  std::unordered_map<std::string, std::string> lower_names_;
  // Spellings as in the archive, shared by the page, manifest and stylesheet checks.
  std::set<std::string> checked_;
  int png_count_ = 0;
};

}  // namespace

// The URL is cut before it is decoded, so an escaped sign stays part of the name: "a%23b.png"
// becomes "a#b.png" and is not cut at the "#".
std::string _resolve_href(const std::string& base_name, const std::string& href) {
  std::string path = percent_decode(url_path(href));
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string folder = folder_of(base_name);
  // A path with a leading slash counts from the top of the archive, so the folder of the base
  // document is left out.
  const std::string joined = path.starts_with("/") || folder.empty() ? path : folder + "/" + path;
  std::string normal = normalise(joined);
  while (normal.starts_with("/")) normal.erase(0, 1);
  // Member names in a zip have no leading slash, so the result must have none to match one.
  return normal;
}

std::string _actual_name(const std::string& name, const std::set<std::string>& names,
                         const std::unordered_map<std::string, std::string>& lower_names,
                         PreflightReport& report) {
  if (names.contains(name)) return name;
  const auto other = lower_names.find(ascii_lower(name));
  // Nothing is reported here; the caller adds its own finding for the kind of reference it
  // followed.
  if (other == lower_names.end()) return {};
  report.add("warning", "CASE_MISMATCH",
             "A resource reference differs in letter case and may fail on some readers.", name);
  // The archive's spelling goes back to the caller, since later reads and the set of checked
  // images use it.
  return other->second;
}

void _check_encryption(const std::string& data, PreflightReport& report) {
  pugi::xml_document document;
  if (const auto parsed = document.load_buffer(data.data(), data.size()); !parsed) {
    report.add("error", "BAD_ENCRYPTION_XML",
               std::string("Encryption metadata is invalid: ") + parsed.description(), ENCRYPTION);
    return;
  }
  std::set<std::string> algorithms;
  for (const auto& method : elements_named(document, "encryptionmethod")) {
    algorithms.insert(method.attribute("Algorithm").value());
  }
  static const std::set<std::string> obfuscation = {"http://www.idpf.org/2008/embedding",
                                                    "http://ns.adobe.com/pdf/enc#RC"};
  // all_of is true for an empty set, so emptiness is tested first: encryption metadata that names
  // no method counts as encrypted content. One method outside the two font schemes is enough for
  // the same result.
  const bool fonts_only =
      !algorithms.empty() && std::all_of(algorithms.begin(), algorithms.end(),
                                         [](const auto& a) { return obfuscation.contains(a); });
  if (fonts_only) {
    report.add("info", "OBFUSCATED_FONTS", "The EPUB uses supported embedded-font obfuscation.",
               ENCRYPTION);
  } else {
    report.add("error", "ENCRYPTED_EPUB",
               "Encrypted or DRM-protected EPUB content cannot be safely converted.", ENCRYPTION);
  }
}

// Well-formed pages are read through the XML tree. Others fall back to a search of the raw text
// and get a warning, so their images are still checked.
PageReferences _page_references(const std::string& data, const std::string& page_name,
                                PreflightReport& report) {
  PageReferences result;
  pugi::xml_document document;
  const auto parsed = document.load_buffer(data.data(), data.size(),
                                           pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (parsed) {
    static const std::set<std::string> elements = {"img", "embed", "image", "video", "object"};
    static const std::set<std::string> attributes = {"src", "data", "href", "poster"};
    std::string text;
    for (const auto& found : document.select_nodes("//node()")) {
      const pugi::xml_node node = found.node();
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        if (!strip(node.value()).empty()) text += strip(node.value()) + " ";
      } else if (node.type() == pugi::node_element &&
                 elements.contains(local_lower_name(node.name()))) {
        for (const auto& attribute : node.attributes()) {
          const std::string value = attribute.value();
          // Names are compared without prefix, so "xlink:href" of an SVG image counts as "href". A
          // "data:" value carries its content itself and has nothing to look up in the archive.
          if (attributes.contains(local_lower_name(attribute.name())) && !value.empty() &&
              !value.starts_with("data:")) {
            result.references.push_back(value);
          }
        }
      }
    }
    result.has_visible_text = !text.empty();
    return result;
  }

  result.references = tag_references(data);
  std::string visible;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Replaces each tag by one space, so "<p>Hi</p>" leaves " Hi ". A "<" that is never closed, or
    // that is followed directly by ">", is kept as text.
    if (data[i] == '<') {
      const auto close = data.find('>', i + 1);
      if (close != std::string::npos && close > i + 1) {
        visible += ' ';
        i = close;
        continue;
      }
    }
    visible += data[i];
  }
  result.has_visible_text =
      std::any_of(visible.begin(), visible.end(), [](char c) { return !is_space(c); });
  report.add("warning", "MALFORMED_PAGE",
             std::string("A reading-order document is not valid XML: ") + parsed.description(),
             page_name);
  return result;
}

// Opens the archive itself and catches nothing, so a Failure from opening it goes to the caller
// instead of into the report.
void check_documents_well_formed(const fs::path& epub, PreflightReport& report) {
  static const std::set<std::string> XML_EXTENSIONS = {".opf",   ".ncx",  ".xml",
                                                       ".xhtml", ".html", ".htm"};
  const ZipReader zip(epub);
  const auto& entries = zip.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_dir || !XML_EXTENSIONS.contains(lower_extension(entries[i].name))) continue;
    const auto read = zip.read(i);
    pugi::xml_document document;
    // The order matters, as the data may be looked at only if the read succeeded. A failed read,
    // text that is_xml_text rejects and a failed parse all end in the same finding.
    if (read.data && is_xml_text(*read.data) &&
        document.load_buffer(read.data->data(), read.data->size())) {
      continue;
    }
    report.add("error", "MALFORMED_XML",
               "A document of the book is not well-formed XML (invalid text or syntax).",
               entries[i].name);
  }
}

// Uses a new EpubScan for each call, so no names or counts carry over from one book to the next.
PreflightReport scan_epub(const fs::path& source, const std::string& profile,
                          const std::string& output_format) {
  return EpubScan(source, profile, output_format).run();
}

}  // namespace pagelark
