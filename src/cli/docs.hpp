#pragma once
// The manual pages and shell completions of tav-c2e and tav-c2p, derived from their option
// tables at build time, so that they name exactly the switches the parsers accept.
#include <string>
#include <vector>

namespace pagelark::cli {

// A generated file and where it goes below the installation's data folder ("share").
struct DocFile {
  std::string path;  // e.g. "man/man1/tav-c2e.1", "bash-completion/completions/tav-c2e"
  std::string content;
};

// Every manual page and completion file of both command lines.
[[nodiscard]] std::vector<DocFile> doc_files();

}  // namespace pagelark::cli
