/*
 * Checks library versions and prepares the process environment at start-up. dependencyCheck joins
 * the engine's own table with the caller's entries, lets missing_components filter it by level,
 * and ends the process if a name is left. modify_path works separately: it rewrites PATH through
 * linux_search_path, then changes the working folder, so relative paths resolve differently after
 * it.
 */
#include "core/startup.hpp"

#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/text.hpp"
#include "core/version.hpp"

extern "C" {
#include <mupdf/fitz/version.h>
}

namespace pagelark {

namespace {

#ifdef PAGELARK_PACKAGED
constexpr bool PACKAGED_BUILD = true;
#else
constexpr bool PACKAGED_BUILD = false;
#endif

std::filesystem::path executable_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current folder is returned, so modify_path then leaves the
  // working folder as it is.
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

std::vector<Component> engine_components() {
  return {
      {"MuPDF", "1.16.1", FZ_VERSION, 1},
      // Transliteration and natural ordering of file names. Like MuPDF's, the version its
      // module is built against: ICU's library names carry their major version, so the module
      // loads no other.
      {"ICU", "60", U_ICU_VERSION, 2},
  };
}

std::vector<std::string> missing_components(int level, const std::vector<Component>& components) {
  std::vector<std::string> missing;
  for (const auto& component : components) {
    // Entries above the asked level are ignored even when absent: level 1 checks MuPDF but not
    // ICU.
    if (component.level > level) continue;
    // The empty test comes first, so an absent component is reported without its version being
    // compared.
    if (component.present_version.empty() ||
        compare_versions(component.present_version, component.minimum_version) < 0) {
      missing.push_back(component.name + " " + component.minimum_version);
    }
  }
  return missing;
}

void dependencyCheck(int level, const std::vector<Component>& front_end) {
  std::vector<Component> components = engine_components();
  components.insert(components.end(), front_end.begin(), front_end.end());
  const auto missing = missing_components(level, components);
  if (missing.empty()) return;
  std::printf("ERROR: %s is not installed!\n", join(missing, ", ").c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string linux_search_path(const std::string& current_path, const std::string& home,
                              bool packaged) {
  if (!packaged) return current_path;
  std::vector<std::string> parts;
  if (!current_path.empty()) parts.push_back(current_path);
  parts.push_back((std::filesystem::path(home) / ".local" / "bin").string());
  // Existing entries stay in front, so a tool already found on the user's PATH keeps winning over
  // these folders.
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) {
    parts.emplace_back(folder);
  }
  return join(parts, ":");
}

void modify_path() {
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  // An unset variable is passed as an empty string, because building a std::string from a null
  // pointer is undefined.
  const std::string extended =
      linux_search_path(path != nullptr ? path : "", home != nullptr ? home : "", PACKAGED_BUILD);
  ::setenv("PATH", extended.c_str(), 1);
  // With an error code, a failed folder change does not throw, and the program goes on in the old
  // folder.
  std::error_code ec;
  std::filesystem::current_path(executable_folder(), ec);
}

}  // namespace pagelark
