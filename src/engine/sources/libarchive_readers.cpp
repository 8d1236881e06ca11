// Loads the libarchive readers on the first archive that needs them: libarchive and the
// libraries it brings took about a tenth of the start-up of every program when loaded with the
// engine, though only CBR, CB7 and CBT sources (and damaged CBZs) are read with it.
#include "core/engine_module.hpp"
#include "sources/archive_readers.hpp"

namespace pagelark::archive_detail {

namespace {

const LibarchiveReaders& readers() {
  static EngineModule<LibarchiveReaders> module(
      PAGELARK_LIBARCHIVE_FILE, "pagelark_libarchive_readers", "the archive reader");
  return module.get();
}

}  // namespace

ReadResult extract_libarchive(const std::filesystem::path& archive,
                              const std::filesystem::path& targetdir) {
  return readers().extract(archive, targetdir);
}

bool is_refused_format(const std::filesystem::path& archive) {
  return readers().is_refused_format(archive);
}

std::optional<std::string> libarchive_type(const std::filesystem::path& archive) {
  return readers().type(archive);
}

EntryRead libarchive_read_entry(const std::filesystem::path& archive, std::string_view name) {
  return readers().read_entry(archive, name);
}

}  // namespace pagelark::archive_detail
