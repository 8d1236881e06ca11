// Writes the manual pages and shell completions below the folder given as its one argument, as
// the build's install rules expect them (man/man1, bash-completion/completions, ...).
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/docs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pagelark-docgen FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const auto& file : pagelark::cli::doc_files()) {
    const std::filesystem::path path = folder / file.path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file.content;
    if (!out.flush()) {
      std::cerr << "pagelark-docgen: cannot write " << path << '\n';
      return 1;
    }
  }
  return 0;
}
