#pragma once
// Preflight scan of an EPUB file: container, package document, reading order, images and
// stylesheet resources. Reads the archive in memory and never changes it.
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "preflight/report.hpp"

namespace pagelark {

[[nodiscard]] PreflightReport scan_epub(const std::filesystem::path& source,
                                        const std::string& profile,
                                        const std::string& output_format);

// Adds MALFORMED_XML (an error) for every XML document of `epub` (".opf", ".ncx", ".xml",
// ".xhtml", ".html", ".htm") that is not well-formed: invalid UTF-8, a character XML forbids, or
// a syntax error. For books we wrote, which strict readers would otherwise reject.
void check_documents_well_formed(const std::filesystem::path& epub, PreflightReport& report);

// Judges the bytes of META-INF/encryption.xml: font obfuscation only is fine, anything else is
// encrypted content.
void _check_encryption(const std::string& data, PreflightReport& report);

struct PageReferences {
  std::vector<std::string> references;
  bool has_visible_text = false;
};
// The images a reading-order document shows and whether it has visible text.
[[nodiscard]] PageReferences _page_references(const std::string& data, const std::string& page_name,
                                              PreflightReport& report);

// The archive name a reference inside `base_name` points to.
[[nodiscard]] std::string _resolve_href(const std::string& base_name, const std::string& href);

// The archive's own name for a referenced name: exact, or differing in letter case only (which
// adds CASE_MISMATCH), or empty when there is none.
[[nodiscard]] std::string _actual_name(
    const std::string& name, const std::set<std::string>& names,
    const std::unordered_map<std::string, std::string>& lower_names, PreflightReport& report);

}  // namespace pagelark
