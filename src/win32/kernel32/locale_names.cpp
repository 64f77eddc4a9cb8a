#include "win32/kernel32/locale_names.h"

#include <algorithm>
#include <array>
#include <utility>

namespace evtkit::win32 {
namespace {

// The languages that Windows language packs have shipped, by identifier.
constexpr std::array<std::pair<LANGID, std::string_view>, 48> kLocales{{
    {0x0401, "ar-SA"}, {0x0402, "bg-BG"}, {0x0403, "ca-ES"}, {0x0404, "zh-TW"}, {0x0405, "cs-CZ"},
    {0x0406, "da-DK"}, {0x0407, "de-DE"}, {0x0408, "el-GR"}, {0x0409, "en-US"}, {0x040A, "es-ES_tradnl"},
    {0x040B, "fi-FI"}, {0x040C, "fr-FR"}, {0x040D, "he-IL"}, {0x040E, "hu-HU"}, {0x040F, "is-IS"},
    {0x0410, "it-IT"}, {0x0411, "ja-JP"}, {0x0412, "ko-KR"}, {0x0413, "nl-NL"}, {0x0414, "nb-NO"},
    {0x0415, "pl-PL"}, {0x0416, "pt-BR"}, {0x0418, "ro-RO"}, {0x0419, "ru-RU"}, {0x041A, "hr-HR"},
    {0x041B, "sk-SK"}, {0x041D, "sv-SE"}, {0x041E, "th-TH"}, {0x041F, "tr-TR"}, {0x0422, "uk-UA"},
    {0x0424, "sl-SI"}, {0x0425, "et-EE"}, {0x0426, "lv-LV"}, {0x0427, "lt-LT"}, {0x042A, "vi-VN"},
    {0x0804, "zh-CN"}, {0x0807, "de-CH"}, {0x0809, "en-GB"}, {0x080A, "es-MX"}, {0x080C, "fr-BE"},
    {0x0810, "it-CH"}, {0x0813, "nl-BE"}, {0x0816, "pt-PT"}, {0x081A, "sr-Latn-CS"}, {0x0C07, "de-AT"},
    {0x0C0A, "es-ES"}, {0x0C0C, "fr-CA"}, {0x1009, "en-CA"},
}};

}  // namespace

std::optional<std::string_view> LocaleNameOfLanguage(LANGID language) {
  const auto found = std::find_if(kLocales.begin(), kLocales.end(), [&](const auto& entry) { return entry.first == language; });
  if (found == kLocales.end()) return std::nullopt;
  return found->second;
}

std::optional<LANGID> LanguageOfLocaleName(std::string_view locale) {
  const auto same = [&](std::string_view name) {
    if (name.size() != locale.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (lower(name[i]) != lower(locale[i])) return false;
    }
    return true;
  };
  const auto found = std::find_if(kLocales.begin(), kLocales.end(), [&](const auto& entry) { return same(entry.second); });
  if (found == kLocales.end()) return std::nullopt;
  return found->first;
}

}  // namespace evtkit::win32
