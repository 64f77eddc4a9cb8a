#include "formats/regtext/reg_file.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "support/code_page_text.h"
#include "support/ascii.h"
#include "support/backslash_path.h"
#include "support/text_case.h"

namespace evtkit::win32 {
namespace {

constexpr std::uintmax_t kMaxRegFileSize = 1ull << 30;
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

bool IsRootName(std::string_view name) {
  static const char* const roots[] = {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU", "HKEY_CLASSES_ROOT",
                                      "HKCR", "HKEY_USERS", "HKU", "HKEY_CURRENT_CONFIG", "HKCC",
                                      "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA"};
  for (const char* root : roots)
    if (EqualsNoCase(name, root)) return true;
  return false;
}

void AppendUtf16(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// Reads the text between quotes, undoing regedit's two escapes (\\ and \"); text points just
// behind the opening quote and is left just behind the closing one.
std::optional<std::string> ReadQuoted(std::string_view& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      out.push_back(text[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  text = Trim(text);
  if (text.empty()) return bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = TrimLeft(text.substr(i));
    i = text.size() - rest.size();
    if (i + 2 > text.size()) return std::nullopt;
    int high = support::HexDigitValue(text[i]), low = support::HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
    rest = TrimLeft(text.substr(i));
    i = text.size() - rest.size();
    if (i == text.size()) break;
    if (text[i] != ',') return std::nullopt;
    ++i;
    // regedit ends no list with a comma, but a trailing one does no harm.
    if (Trim(text.substr(i)).empty()) break;
  }
  return bytes;
}

// A value's type and raw bytes, as the sink takes them.
struct ParsedValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

class RegFileParser {
 public:
  RegFileParser(const std::string& name, UINT codePage, RegistrySink& sink, RegistrySink::Key mount)
      : name_(name), codePage_(codePage), sink_(sink), mount_(mount) {}

  RegFileLoad Run(std::string_view bytes);

 private:
  void Warn(std::size_t line, const std::string& what) {
    load_.warnings.push_back(name_ + ", line " + std::to_string(line) + ": " + what);
  }
  void KeyLine(std::size_t line, std::string_view text);
  void ValueLine(std::size_t line, std::string_view text);
  std::optional<ParsedValue> ReadData(std::size_t line, std::string_view data);
  std::vector<std::uint8_t> WideFromAnsiBytes(const std::vector<std::uint8_t>& bytes) const;

  std::string name_;
  UINT codePage_;
  RegistrySink& sink_;
  RegistrySink::Key mount_;
  RegFileLoad load_;
  RegistrySink::Key current_ = nullptr;  // null: no key yet, or a key line that was refused
};

RegFileLoad RegFileParser::Run(std::string_view bytes) {
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = Utf8FromUtf16(Utf16FromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  } else if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) {
    text = Utf8FromUtf16(Utf16FromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = std::string(bytes.substr(3));
  } else {
    text = std::string(bytes);
  }

  std::size_t position = 0;
  std::size_t lineNumber = 0;
  bool headerSeen = false;
  auto nextLine = [&](std::string_view& line) {
    if (position >= text.size()) return false;
    std::size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    line = TrimRight(std::string_view(text).substr(position, end - position));
    position = end + 1;
    ++lineNumber;
    return true;
  };
  std::string_view line;
  while (nextLine(line)) {
    std::string_view trimmed = Trim(line);
    if (!headerSeen) {
      if (trimmed.empty()) continue;
      if (trimmed == kHeader5) {
        headerSeen = true;
        continue;
      }
      if (trimmed == kHeader4) {
        headerSeen = true;
        load_.ansiForm = true;
        // The whole export is in the code page; hex data are plain ASCII either way.
        text = Utf8FromAnsi(text, codePage_);
        continue;
      }
      load_.error = name_ + ", line " + std::to_string(lineNumber) +
                    ": not a registry export (it must begin with \"Windows Registry Editor Version 5.00\" or "
                    "\"REGEDIT4\")";
      return load_;
    }
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (trimmed.front() == '[') {
      KeyLine(lineNumber, trimmed);
      continue;
    }
    // A value whose data regedit wrapped: every line but the last ends with "\".
    std::string logical(trimmed);
    std::size_t firstLine = lineNumber;
    while (!logical.empty() && logical.back() == '\\' && (logical.front() == '"' || logical.front() == '@')) {
      std::string_view more;
      if (!nextLine(more)) break;
      logical.pop_back();
      logical.append(Trim(more));
    }
    ValueLine(firstLine, logical);
  }
  if (!headerSeen) {
    load_.error = name_ + ": empty, not a registry export";
    return load_;
  }
  load_.ok = true;
  return load_;
}

void RegFileParser::KeyLine(std::size_t line, std::string_view text) {
  current_ = nullptr;
  std::size_t close = text.rfind(']');
  if (close == std::string_view::npos || close < 1) {
    Warn(line, "key line without its closing \"]\"; its values are skipped");
    return;
  }
  std::string_view path = text.substr(1, close - 1);
  bool remove = !path.empty() && path.front() == '-';
  if (remove) path.remove_prefix(1);
  std::vector<std::string_view> parts = support::SplitAtBackslashes(path);
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.size() < 2 || !IsRootName(parts[0])) {
    Warn(line, "key \"" + std::string(path) + "\" does not lie in a hive below a root key; its values are skipped");
    return;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) {
      Warn(line, "key \"" + std::string(path) + "\" has an empty name in it; its values are skipped");
      return;
    }
  }
  // Below the hive's own key.
  RegistrySink::Key key = mount_;
  if (remove) {
    if (parts.size() == 2) {
      Warn(line, "the export asks to delete the whole hive; ignored");
      return;
    }
    for (std::size_t i = 2; i + 1 < parts.size() && key; ++i) key = sink_.FindSubkey(key, parts[i]);
    if (key) sink_.RemoveSubkey(key, parts.back());
    return;
  }
  for (std::size_t i = 2; i < parts.size(); ++i) key = sink_.AddSubkey(key, parts[i]);
  ++load_.keyCount;
  current_ = key;
}

std::vector<std::uint8_t> RegFileParser::WideFromAnsiBytes(const std::vector<std::uint8_t>& bytes) const {
  std::vector<std::uint8_t> wide;
  AppendUtf16(wide, Utf16FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), codePage_));
  return wide;
}

std::optional<ParsedValue> RegFileParser::ReadData(std::size_t line, std::string_view data) {
  ParsedValue value;
  if (!data.empty() && data.front() == '"') {
    data.remove_prefix(1);
    auto text = ReadQuoted(data);
    if (!text || !Trim(data).empty()) {
      Warn(line, "string data without its closing quote");
      return std::nullopt;
    }
    value.type = REG_SZ;
    AppendUtf16(value.data, Utf16FromUtf8(*text));
    AppendUtf16(value.data, std::u16string(1, u'\0'));
    return value;
  }
  if (data.size() >= 6 && EqualsNoCase(data.substr(0, 6), "dword:")) {
    std::string_view digits = Trim(data.substr(6));
    if (digits.empty() || digits.size() > 8) {
      Warn(line, "dword data \"" + std::string(digits) + "\" is not 1 to 8 hex digits");
      return std::nullopt;
    }
    std::uint32_t number = 0;
    for (char c : digits) {
      int digit = support::HexDigitValue(c);
      if (digit < 0) {
        Warn(line, "dword data \"" + std::string(digits) + "\" is not 1 to 8 hex digits");
        return std::nullopt;
      }
      number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    value.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    return value;
  }
  if (data.size() >= 3 && EqualsNoCase(data.substr(0, 3), "hex")) {
    std::string_view rest = data.substr(3);
    DWORD type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      std::size_t close = rest.find(')');
      std::string_view digits = close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
      if (digits.empty() || digits.size() > 8) {
        Warn(line, "value type \"" + std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1)) +
                       "\" is not hex(N) with N of 1 to 8 hex digits");
        return std::nullopt;
      }
      type = 0;
      for (char c : digits) {
        int digit = support::HexDigitValue(c);
        if (digit < 0) {
          Warn(line, "value type \"hex(" + std::string(digits) + ")\" is not a hex number");
          return std::nullopt;
        }
        type = type * 16 + static_cast<DWORD>(digit);
      }
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest.front() != ':') {
      Warn(line, "hex data without its \":\"");
      return std::nullopt;
    }
    auto bytes = ReadHexBytes(rest.substr(1));
    if (!bytes) {
      Warn(line, "hex data \"" + std::string(rest.substr(1, 40)) + "\" is not a list of two-digit hex bytes");
      return std::nullopt;
    }
    value.type = type;
    // The REGEDIT4 form keeps text types in the code page; the registry keeps them in UTF-16.
    if (load_.ansiForm && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
      value.data = WideFromAnsiBytes(*bytes);
    else
      value.data = std::move(*bytes);
    return value;
  }
  Warn(line, "data \"" + std::string(data.substr(0, 40)) + "\" is of no form that regedit writes");
  return std::nullopt;
}

void RegFileParser::ValueLine(std::size_t line, std::string_view text) {
  std::string name;
  if (text.front() == '@') {
    text.remove_prefix(1);
  } else {
    text.remove_prefix(1);
    auto quoted = ReadQuoted(text);
    if (!quoted) {
      Warn(line, "value name without its closing quote");
      return;
    }
    name = std::move(*quoted);
  }
  text = TrimLeft(text);
  if (text.empty() || text.front() != '=') {
    Warn(line, "value \"" + name + "\" without \"=\"");
    return;
  }
  text = Trim(text.substr(1));
  if (!current_) {
    Warn(line, "value \"" + name + "\" outside a key that could be read; skipped");
    return;
  }
  if (text == "-") {
    sink_.RemoveValue(current_, name);
    return;
  }
  auto value = ReadData(line, text);
  if (value) sink_.SetValue(current_, name, value->type, std::move(value->data));
}

}  // namespace

RegFileLoad ReadRegFileBytes(std::string_view bytes, const std::string& name, UINT codePage, RegistrySink& sink,
                             RegistrySink::Key mount) {
  RegFileParser parser(name, codePage, sink, mount);
  return parser.Run(bytes);
}

RegFileLoad ReadRegFile(const std::filesystem::path& file, UINT codePage, RegistrySink& sink, RegistrySink::Key mount) {
  RegFileLoad load;
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    load.error = "registry export " + file.string() + ": " + error.message();
    return load;
  }
  if (size > kMaxRegFileSize) {
    load.error = "registry export " + file.string() + ": " + std::to_string(size) + " bytes is more than the 1 GiB read";
    return load;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    load.error = "registry export " + file.string() + ": cannot read it";
    return load;
  }
  return ReadRegFileBytes(bytes, "registry export " + file.string(), codePage, sink, mount);
}

}  // namespace evtkit::win32
