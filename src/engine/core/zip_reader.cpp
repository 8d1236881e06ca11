#include "core/zip_reader.hpp"

#include <zip.h>

#include <array>

#include "core/errors.hpp"

namespace pagelark {

ZipReader::ZipReader(const std::filesystem::path& path) {
  int error_code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
  if (archive_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw io_failure(reason);
  }
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    Entry entry;
    entry.name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "";
    entry.is_dir = !entry.name.empty() && entry.name.back() == '/';
    entry.stored = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_STORE;
    entry.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    entry.index = static_cast<std::uint64_t>(i);
    entries_.push_back(std::move(entry));
  }
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

template <typename Sink>
ZipReader::Read ZipReader::stream(std::size_t position, Sink&& sink) const {
  Read result;
  zip_file_t* file = zip_fopen_index(archive_, entries_.at(position).index, 0);
  if (file == nullptr) {
    result.error = zip_strerror(archive_);
    return result;
  }
  std::array<char, 65536> buffer{};
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(file);
      result.crc_error = zip_error_code_zip(error) == ZIP_ER_CRC;
      result.error = zip_error_strerror(error);
      zip_fclose(file);
      return result;
    }
    if (n == 0) break;
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) {
      zip_fclose(file);
      result.error = "too large to read";
      return result;
    }
  }
  const int close_error = zip_fclose(file);
  if (close_error != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, close_error);
    result.crc_error = close_error == ZIP_ER_CRC;
    result.error = zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  return result;
}

ZipReader::Read ZipReader::read(std::size_t position, std::uint64_t max_bytes) const {
  if (entries_.at(position).size > max_bytes) {
    Read refused;
    refused.error = "too large to read (" + std::to_string(entries_[position].size) + " bytes)";
    return refused;
  }
  std::string data;
  Read result = stream(position, [&](const char* bytes, std::size_t size) {
    if (data.size() + size > max_bytes) return false;
    data.append(bytes, size);
    return true;
  });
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
