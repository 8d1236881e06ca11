#pragma once
// What an EPUB source says about itself in its package document.
#include <string>
#include <vector>

namespace pagelark {

struct EpubDocumentInfo {
  std::string title;                 // the first dc:title
  std::vector<std::string> authors;  // every dc:creator, in order
};

// Reads the package document of the EPUB at `path` without extracting it. A book whose
// package cannot be read gives empty information: the conversion proper reports such books.
[[nodiscard]] EpubDocumentInfo read_epub_info(const std::string& path);

}  // namespace pagelark
