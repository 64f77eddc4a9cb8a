#include "messages/message_languages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "machine/machine.h"
#include "win32/kernel32/locale_names.h"

namespace evtkit::messages {
namespace {

constexpr LANGID kUsEnglish = 0x0409;
constexpr const char* kNlsLanguageKey = "SYSTEM\\CurrentControlSet\\Control\\Nls\\Language";
constexpr const char* kUiLanguagesKey = "SYSTEM\\CurrentControlSet\\Control\\MUI\\UILanguages";

std::mutex g_lock;
std::optional<LANGID> g_chosen;
// The machine's languages as last read, and the machine generation they were read at.
const win32::Machine* g_readOn = nullptr;  // the machine the languages were read on
std::uint64_t g_readAt = 0;
std::vector<LANGID> g_machineLanguages;

// A language identifier written as hexadecimal digits ("0407"), as Nls\Language holds them.
std::optional<LANGID> HexLanguage(const std::string& text) {
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0 || value > 0xFFFF)
    return std::nullopt;
  return static_cast<LANGID>(value);
}

void AddOnce(std::vector<LANGID>& languages, LANGID language) {
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
}

std::vector<LANGID> ReadMachineLanguages() {
  const win32::Machine& machine = win32::LocalMachine();
  std::vector<LANGID> languages;
  for (const char* value : {"Default", "InstallLanguage"})
    if (const auto text = machine.QueryText(kNlsLanguageKey, value))
      if (const auto language = HexLanguage(*text)) AddOnce(languages, *language);
  for (const std::string& name : machine.SubkeyNames(kUiLanguagesKey)) {
    if (const auto language = win32::LanguageOfLocaleName(name)) {
      AddOnce(languages, *language);
      continue;
    }
    // A locale that the name table lacks: the key's own LCID value names it.
    const auto lcid = machine.QueryValue(std::string(kUiLanguagesKey) + "\\" + name, "LCID");
    if (lcid && lcid->type == REG_DWORD && lcid->data.size() == 4) {
      const unsigned value = lcid->data[0] | (lcid->data[1] << 8) | (lcid->data[2] << 16) | (lcid->data[3] << 24);
      if (value != 0 && value <= 0xFFFF) AddOnce(languages, static_cast<LANGID>(value));
    }
  }
  return languages;
}

}  // namespace

void SetMessageLanguage(std::optional<LANGID> language) {
  std::lock_guard guard(g_lock);
  g_chosen = language;
}

std::optional<LANGID> ChosenMessageLanguage() {
  std::lock_guard guard(g_lock);
  return g_chosen;
}

std::vector<LANGID> MachineUiLanguages() {
  const win32::Machine* machine = &win32::LocalMachine();
  const std::uint64_t generation = win32::MachineGeneration(*machine);
  {
    std::lock_guard guard(g_lock);
    if (g_readOn == machine && g_readAt == generation) return g_machineLanguages;
  }
  std::vector<LANGID> languages = ReadMachineLanguages();
  std::lock_guard guard(g_lock);
  g_machineLanguages = languages;
  g_readOn = machine;
  g_readAt = generation;
  return languages;
}

std::vector<LANGID> PreferredMessageLanguages() {
  std::vector<LANGID> languages;
  if (const auto chosen = ChosenMessageLanguage())
    languages.push_back(*chosen);
  else
    languages = MachineUiLanguages();
  AddOnce(languages, kUsEnglish);
  return languages;
}

std::string LanguageText(LANGID language) {
  if (const auto name = win32::LocaleNameOfLanguage(language)) return std::string(*name);
  if (language == 0) return "neutral";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(language));
  return buffer;
}

}  // namespace evtkit::messages
