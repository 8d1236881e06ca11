// Safety rules shared by the in-process archive readers.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "core/errors.hpp"
#include "sources/archive_readers.hpp"
#include "sources/comic_archive.hpp"

namespace pagelark::archive_detail {

namespace fs = std::filesystem;

bool is_ignored_name(std::string_view component) {
  if (component == "__MACOSX" || component == ".DS_Store") return true;
  std::string lower(component);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "thumbs.db";
}

std::optional<fs::path> safe_destination(const fs::path& root, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name.front() == '/') {
    throw io_failure(EXTRACTION_ERROR, "absolute member path: " + name);
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    std::string component = name.substr(start, slash - start);
    if (component == "..") {
      throw io_failure(EXTRACTION_ERROR, "member path leaves the target folder: " + name);
    }
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = slash + 1;
  }
  if (std::any_of(components.begin(), components.end(),
                  [](const std::string& c) { return is_ignored_name(c); })) {
    return std::nullopt;
  }
  if (components.empty()) return std::nullopt;
  fs::path destination = root;
  for (const auto& component : components) destination /= component;
  const fs::path relative = destination.lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    throw io_failure(EXTRACTION_ERROR, "member path leaves the target folder: " + name);
  }
  return destination;
}

MemberFile::MemberFile(const fs::path& path) : path_(path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) {
    throw io_failure(EXTRACTION_ERROR,
                     "cannot write " + path.string() + (ec ? ": " + ec.message() : std::string{}));
  }
}

void MemberFile::write(const char* data, std::size_t size) {
  out_.write(data, static_cast<std::streamsize>(size));
  if (!out_) throw io_failure(EXTRACTION_ERROR, "cannot write " + path_.string());
}

void MemberFile::close() {
  out_.close();
  if (!out_) throw io_failure(EXTRACTION_ERROR, "cannot write " + path_.string());
}

}  // namespace pagelark::archive_detail
