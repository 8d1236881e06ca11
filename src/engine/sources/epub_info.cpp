/*
 * Finds the title and authors of an EPUB by reading two files inside its ZIP:
 * META-INF/container.xml names the package document, whose metadata holds them. Whatever cannot be
 * found or parsed on the way stays empty in the result.
 */
#include "sources/epub_info.hpp"

#include <pugixml.hpp>

#include <filesystem>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/zip_reader.hpp"

namespace pagelark {

namespace {

bool load(const ZipReader& zip, const std::string& name, pugi::xml_document& document) {
  const ZipReader::Read read = zip.read(name);
  return read.data && document.load_buffer(read.data->data(), read.data->size());
}

}  // namespace

EpubDocumentInfo read_epub_info(const std::string& path) {
  EpubDocumentInfo info;
  try {
    const ZipReader zip(path);
    pugi::xml_document container;
    if (!load(zip, "META-INF/container.xml", container)) return info;
    // local-name() matches elements under whatever namespace prefix the book uses. Without a
    // rootfile the value is an empty string, which ends the search below.
    const std::string opf =
        container.select_node("//*[local-name()='rootfile']/@full-path").attribute().value();
    pugi::xml_document package;
    if (opf.empty() || !load(zip, opf, package)) return info;
    for (const auto& title :
         package.select_nodes("//*[local-name()='metadata']/*[local-name()='title']")) {
      // A blank title is passed over, so a later one can still supply the text.
      info.title = std::string(trim(title.node().text().get()));
      if (!info.title.empty()) break;
    }
    for (const auto& creator :
         package.select_nodes("//*[local-name()='metadata']/*[local-name()='creator']")) {
      const std::string name(trim(creator.node().text().get()));
      if (!name.empty()) info.authors.push_back(name);
    }
  } catch (const Failure&) {
    // Not a readable ZIP: nothing to carry over.
  }
  return info;
}

}  // namespace pagelark
