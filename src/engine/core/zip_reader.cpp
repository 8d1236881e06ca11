/*
 * Reads ZIP members through the function pointers of a module loaded on first use. The constructor
 * obtains the archive handle and the entry list, member bytes are pushed through stream() into a
 * sink, and the destructor hands the handle back.
 */
#include "core/zip_reader.hpp"

#include "core/engine_module.hpp"
#include "libzip/libzip_module.hpp"

namespace pagelark {

const LibzipModule& libzip_module() {
  static EngineModule<LibzipModule> module(PAGELARK_LIBZIP_FILE, "pagelark_libzip",
                                           "the ZIP reader");
  return module.get();
}

ZipReader::ZipReader(const std::filesystem::path& path) {
  archive_ = libzip_module().open(path, entries_);
}

ZipReader::~ZipReader() { libzip_module().discard(archive_); }

ZipReader::Read ZipReader::stream(std::size_t position, const Sink& sink) const {
  // Callers count in entries_, while the module is given the entry's own directory index; at()
  // throws std::out_of_range for a bad position.
  return libzip_module().stream(archive_, entries_.at(position).index, sink);
}

ZipReader::Read ZipReader::read(std::size_t position, std::uint64_t max_bytes) const {
  // Refuses by the declared size before any byte is read.
  if (entries_.at(position).size > max_bytes) {
    Read refused;
    refused.error = "too large to read (" + std::to_string(entries_[position].size) + " bytes)";
    return refused;
  }
  std::string data;
  Read result = stream(position, [&](const char* bytes, std::size_t size) {
    // The declared size may be wrong, so the bytes that really arrive are counted as well.
    if (data.size() + size > max_bytes) return false;
    data.append(bytes, size);
    return true;
  });
  // Bytes gathered before a failure are not handed over.
  if (result.error.empty()) result.data = std::move(data);
  return result;
}

ZipReader::Read ZipReader::verify(std::size_t position) const {
  return stream(position, [](const char*, std::size_t) { return true; });
}

ZipReader::Read ZipReader::read(const std::string& name, std::uint64_t max_bytes) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return read(i, max_bytes);
  }
  Read missing;
  missing.error = "There is no item named '" + name + "' in the archive";
  return missing;
}

}  // namespace pagelark
