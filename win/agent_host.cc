// Agent host and placeholder recognition.
#include "win/agent_host.h"

#include <array>

#include "platform/text/unicode.h"

namespace win {
namespace {

// A candidate and these entries both go through normalize_spaces before they are compared, so an
// entry may be spelled with "…" or with three dots. The match is on the whole text and case
// counts, so a new wording needs an entry of its own.
constexpr std::array<std::string_view, 15> kPlaceholders = {
    "Работайте с Codex",
    "Work with Codex",
    "Работайте с ChatGPT",
    "Work with ChatGPT",
    "Запросите внесение дополнительных изменений",
    "Ask for follow-up changes",
    "Попросите внести дополнительные изменения или упомяните агента с помощью символа @",
    "Попросите Codex сделать что-нибудь",
    "Ask Codex to do anything",
    "Спросите Codex о чём угодно. Используйте @, чтобы выбрать плагины или упомянуть файлы",
    "Спросите ChatGPT о чём угодно. Используйте @, чтобы выбрать плагины или упомянуть файлы",
    "Опишите задачу для составления плана…",
    "Describe your task to generate a plan...",
    "Опишите цель и задайте измеримые показатели для лучшего результата",
    "Describe your goal, define measurable outcomes for best results",
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool detect_agent_host(std::string_view executable_path) {
  std::string path(executable_path);
  // Separators and case are unified first because the names and folders compared below are written
  // in lower case with backslashes.
  for (char& c : path)
    if (c == '/') c = '\\';
  path = text::to_lower(path);
  const std::size_t slash = path.rfind('\\');
  const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                            : std::string_view(path).substr(slash + 1);
  if (name == "codex.exe") return true;
  // This name alone is not enough: "C:\Program Files\ChatGPT\ChatGPT.exe" gives false, because the
  // package folder and the app subfolder must both be in the path.
  return name == "chatgpt.exe" && path.find("\\windowsapps\\openai.codex_") != std::string::npos &&
         ends_with(path, "\\app\\chatgpt.exe");
}

std::string normalize_spaces(std::string_view input) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : text::to_utf32(input)) {
    if (text::is_whitespace(c)) {
      // A run of white space is only remembered here and written before the next visible
      // character. Leading runs are dropped because out is still empty, and a trailing run is
      // never written: "  a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    if (c == U'\u2026') out.append(U"...");
    else out.push_back(c);
  }
  return text::from_utf32(out);
}

bool is_agent_placeholder(std::string_view candidate) {
  const std::string normal = normalize_spaces(candidate);
  if (normal.empty()) return false;
  for (std::string_view placeholder : kPlaceholders)
    if (normal == normalize_spaces(placeholder)) return true;
  return false;
}

std::optional<bool> is_host_prediction_element(const std::optional<std::string>& value_text, bool placeholder_seen,
                                               const std::vector<std::string>& descendant_texts,
                                               const std::vector<std::string>& class_names) {
  if (!value_text) return std::nullopt;
  // The order of the checks decides the verdict: real text wins over everything below, and
  // placeholder_seen counts only after class names and descendants have shown no content.
  if (!text::is_blank(*value_text)) return true;
  for (const auto& name : class_names)
    if (name.find("cumberbatch") != std::string::npos || name.find("ghost-text") != std::string::npos ||
        name.find("prediction") != std::string::npos)
      return true;
  // One descendant that is neither blank nor a placeholder means content, even when a placeholder
  // was seen as well.
  for (const auto& descendant : descendant_texts)
    if (!text::is_blank(descendant) && !is_agent_placeholder(descendant)) return true;
  if (placeholder_seen) return false;
  return std::nullopt;
}

}  // namespace win
