#pragma once
// Start-up shared by the front ends: library check and the tool search path.
#include <string>
#include <vector>

namespace pagelark {

// A library the program needs, with the version it has and the oldest it accepts.
struct Component {
  std::string name;
  std::string minimum_version;
  std::string present_version;  // empty: not present
  int level = 1;                // checked by dependencyCheck(level) when level <= that level
};

// The engine's libraries. Those linked statically report the version they were built from; the
// shared ones report the version the dynamic loader actually gave us.
[[nodiscard]] std::vector<Component> engine_components();

// Names (with minimum versions) of the components at `level` or below that are missing or too
// old, e.g. "MuPDF 1.16.1".
[[nodiscard]] std::vector<std::string> missing_components(int level,
                                                          const std::vector<Component>& components);

// Levels: 1 the panel splitter, 2 the converter, 3 the desktop application (which passes its
// own Qt entry in `front_end`). Prints "ERROR: <names> is not installed!" and ends the process
// with status 1 when something is missing; returns normally otherwise.
void dependencyCheck(int level, const std::vector<Component>& front_end = {});

// Search-path additions for Linux: only a packaged build adds the user's ~/.local/bin and the
// usual system folders, after the existing entries.
[[nodiscard]] std::string linux_search_path(const std::string& current_path,
                                            const std::string& home, bool packaged);

// Extends PATH so that outside tools installed in their usual places are found, and sets the
// working folder to the folder of the running executable.
void modify_path();

}  // namespace pagelark
