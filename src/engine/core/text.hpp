#pragma once
// Small text helpers shared by the engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark {

// Returns `bytes` with every byte sequence that is not valid UTF-8 dropped.
[[nodiscard]] std::string drop_invalid_utf8(std::string_view bytes);

[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view separator);

// `text` without the white space at its ends.
[[nodiscard]] std::string_view trim(std::string_view text);

[[nodiscard]] bool contains(std::string_view text, std::string_view part);

// `text` with every occurrence of `from` (not empty) replaced by `to`, scanning left to right.
[[nodiscard]] std::string replace_all(std::string text, std::string_view from, std::string_view to);

// `bytes` in whole megabytes (MiB), rounded to the nearest, for messages.
[[nodiscard]] std::string megabytes(std::uint64_t bytes);

// `text` with ASCII letters lower-cased (other bytes unchanged).
[[nodiscard]] std::string ascii_lower(std::string_view text);
// `text` with ASCII letters upper-cased (other bytes unchanged).
[[nodiscard]] std::string ascii_upper(std::string_view text);

// `text` with &, <, >, " and ' written as character references, safe in XML and HTML text and
// attribute values. Cleaned like append_xml_escaped.
[[nodiscard]] std::string html_escape(std::string_view text);
// Appends `text` with "&", "<", ">" and '"' escaped, and "'" too when `apostrophe`. Text from
// outside (metadata, switches, file names) may hold anything: each byte that starts no valid
// UTF-8 sequence becomes U+FFFD and characters XML forbids are dropped, so that the document
// stays well-formed.
void append_xml_escaped(std::string& out, std::string_view text, bool apostrophe);

// True when `text` is valid UTF-8 holding only characters XML 1.0 allows.
[[nodiscard]] bool is_xml_text(std::string_view text);

}  // namespace pagelark
