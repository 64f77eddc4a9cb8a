#include "formats/evtx/evtx_value.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/evtx/evtx_value_type.h"

namespace evtkit::win32::evtx {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr std::size_t kMaxSubAuthorities = 15;

std::uint64_t LittleEndian(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

std::int64_t SignExtend(std::uint64_t value, std::size_t size) {
  if (size >= 8) return static_cast<std::int64_t>(value);
  const std::uint64_t sign = std::uint64_t{1} << (size * 8 - 1);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

std::string HexDigits(const ValueBytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Size of one item of a fixed-size type, 0 for the variable-size ones.
std::size_t FixedSize(std::uint8_t baseType, std::size_t totalSize) {
  switch (baseType) {
    case kInt8Type:
    case kUInt8Type: return 1;
    case kInt16Type:
    case kUInt16Type: return 2;
    case kInt32Type:
    case kUInt32Type:
    case kReal32Type:
    case kBoolType:
    case kHexInt32Type: return 4;
    case kInt64Type:
    case kUInt64Type:
    case kReal64Type:
    case kFileTimeType:
    case kHexInt64Type: return 8;
    case kGuidType:
    case kSysTimeType: return 16;
    case kSizeTType: return totalSize % 8 == 0 ? 8 : 4;
    default: return 0;
  }
}

template <typename Float>
std::string FloatText(Float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::string RenderScalar(std::uint8_t type, const ValueBytes& bytes) {
  const std::size_t size = bytes.size();
  const std::uint8_t* data = bytes.data();
  char buffer[96];
  switch (type) {
    case kNullType: return {};
    case kInt8Type:
    case kInt16Type:
    case kInt32Type:
    case kInt64Type:
      if (size != FixedSize(type, size)) break;
      std::snprintf(buffer, sizeof buffer, "%" PRId64, SignExtend(LittleEndian(data, size), size));
      return buffer;
    case kUInt8Type:
    case kUInt16Type:
    case kUInt32Type:
    case kUInt64Type:
      if (size != FixedSize(type, size)) break;
      std::snprintf(buffer, sizeof buffer, "%" PRIu64, LittleEndian(data, size));
      return buffer;
    case kHexInt32Type:
    case kHexInt64Type:
    case kSizeTType:
      if (size != FixedSize(type, size)) break;
      std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, LittleEndian(data, size));
      return buffer;
    case kReal32Type: {
      if (size != 4) break;
      float value;
      std::memcpy(&value, data, 4);
      return FloatText(value);
    }
    case kReal64Type: {
      if (size != 8) break;
      double value;
      std::memcpy(&value, data, 8);
      return FloatText(value);
    }
    case kBoolType:
      if (size == 0 || size > 8) break;
      return LittleEndian(data, size) != 0 ? "true" : "false";
    case kGuidType:
      if (size != 16) break;
      std::snprintf(buffer, sizeof buffer, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                    static_cast<std::uint32_t>(LittleEndian(data, 4)), static_cast<unsigned>(LittleEndian(data + 4, 2)),
                    static_cast<unsigned>(LittleEndian(data + 6, 2)), data[8], data[9], data[10], data[11], data[12],
                    data[13], data[14], data[15]);
      return buffer;
    case kFileTimeType:
      if (size != 8) break;
      return FileTimeText(LittleEndian(data, 8));
    case kSysTimeType: {
      if (size != 16) break;
      auto field = [&](int index) { return static_cast<unsigned>(LittleEndian(data + index * 2, 2)); };
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", field(0), field(1), field(3), field(4),
                    field(5), field(6), field(7));
      return buffer;
    }
    case kSidType:
      if (auto text = SidText(data, size); text && SidSize(data, size) == size) return *text;
      break;
    default: break;
  }
  return HexDigits(bytes);
}

std::u16string RenderItem(const Value& value) {
  switch (value.type) {
    case kStringType: {
      std::u16string text;
      text.reserve(value.bytes.size() / 2);
      for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
        text += static_cast<char16_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
      }
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      return text;
    }
    case kAnsiStringType: {
      // The writer's code page is not recorded in the file; the bytes are taken as Latin-1.
      std::u16string text(value.bytes.begin(), value.bytes.end());
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      return text;
    }
    default: return Widen(RenderScalar(value.type, value.bytes));
  }
}

}  // namespace

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::vector<Value> SplitArray(const Value& value) {
  if ((value.type & kArrayFlag) == 0) return {value};
  const std::uint8_t base = value.type & static_cast<std::uint8_t>(~kArrayFlag);
  const auto& bytes = value.bytes;
  std::vector<Value> items;
  if (base == kStringType || base == kAnsiStringType) {
    const std::size_t unit = base == kStringType ? 2 : 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
      const bool terminator = bytes[i] == 0 && (unit == 1 || bytes[i + 1] == 0);
      if (terminator) {
        items.push_back(Value{base, ValueBytes(bytes.begin() + start, bytes.begin() + i)});
        start = i + unit;
      }
    }
    if (start + unit <= bytes.size()) {
      items.push_back(Value{base, ValueBytes(bytes.begin() + start, bytes.end())});
    }
    return items;
  }
  if (base == kSidType) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const std::size_t size = SidSize(bytes.data() + offset, bytes.size() - offset);
      if (size == 0) break;
      items.push_back(Value{base, ValueBytes(bytes.begin() + offset, bytes.begin() + offset + size)});
      offset += size;
    }
    return items;
  }
  const std::size_t itemSize = FixedSize(base, bytes.size());
  if (itemSize == 0) return {Value{base, bytes}};
  for (std::size_t offset = 0; offset + itemSize <= bytes.size(); offset += itemSize) {
    items.push_back(Value{base, ValueBytes(bytes.begin() + offset, bytes.begin() + offset + itemSize)});
  }
  return items;
}

std::u16string RenderValue(const Value& value) {
  if ((value.type & kArrayFlag) == 0) return RenderItem(value);
  std::u16string text;
  bool first = true;
  for (const auto& item : SplitArray(value)) {
    if (!first) text += u", ";
    text += RenderItem(item);
    first = false;
  }
  return text;
}

std::optional<std::uint64_t> UnsignedOf(const Value& value) {
  const std::size_t size = value.bytes.size();
  switch (value.type) {
    case kInt8Type:
    case kUInt8Type:
    case kInt16Type:
    case kUInt16Type:
    case kInt32Type:
    case kUInt32Type:
    case kInt64Type:
    case kUInt64Type:
    case kHexInt32Type:
    case kHexInt64Type:
    case kSizeTType:
    case kBoolType:
      if (size == 0 || size > 8) return std::nullopt;
      return LittleEndian(value.bytes.data(), size);
    case kStringType:
    case kAnsiStringType: return UnsignedOfText(RenderItem(value));
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> UnsignedOfText(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  while (!ascii.empty() && (ascii.back() == ' ' || ascii.back() == '\t')) ascii.pop_back();
  std::size_t start = ascii.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  int base = 10;
  if (ascii.compare(start, 2, "0x") == 0 || ascii.compare(start, 2, "0X") == 0) {
    base = 16;
    start += 2;
  }
  std::uint64_t number = 0;
  const char* first = ascii.data() + start;
  const char* last = ascii.data() + ascii.size();
  auto result = std::from_chars(first, last, number, base);
  if (result.ec != std::errc() || result.ptr != last || first == last) return std::nullopt;
  return number;
}

std::size_t SidSize(const std::uint8_t* bytes, std::size_t size) {
  if (size < 8 || bytes[0] != 1 || bytes[1] > kMaxSubAuthorities) return 0;
  const std::size_t needed = 8 + 4 * static_cast<std::size_t>(bytes[1]);
  return needed <= size ? needed : 0;
}

std::optional<std::string> SidText(const std::uint8_t* bytes, std::size_t size) {
  if (SidSize(bytes, size) == 0) return std::nullopt;
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  char buffer[32];
  std::string text = "S-1-";
  if (authority >> 32) {
    std::snprintf(buffer, sizeof buffer, "0x%012" PRIX64, authority);
  } else {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64, authority);
  }
  text += buffer;
  for (std::size_t i = 0; i < bytes[1]; ++i) {
    std::snprintf(buffer, sizeof buffer, "-%" PRIu32, static_cast<std::uint32_t>(LittleEndian(bytes + 8 + 4 * i, 4)));
    text += buffer;
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> SidFromText(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  if (ascii.size() < 5 || (ascii[0] != 'S' && ascii[0] != 's') || ascii[1] != '-') return std::nullopt;
  std::vector<std::uint64_t> parts;
  std::size_t position = 2;
  while (position <= ascii.size()) {
    std::size_t end = ascii.find('-', position);
    if (end == std::string::npos) end = ascii.size();
    auto number = UnsignedOfText(Widen(std::string_view(ascii).substr(position, end - position)));
    if (!number || end == position) return std::nullopt;
    parts.push_back(*number);
    position = end + 1;
  }
  // revision, authority, then the sub-authorities
  if (parts.size() < 2 || parts[0] != 1 || parts[1] >> 48 || parts.size() - 2 > kMaxSubAuthorities) return std::nullopt;
  std::vector<std::uint8_t> sid{1, static_cast<std::uint8_t>(parts.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<std::uint8_t>(parts[1] >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<std::uint8_t>(parts[i] >> shift));
  }
  return sid;
}

std::string FileTimeText(std::uint64_t fileTime) {
  const auto seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
  const auto fraction = static_cast<unsigned>(fileTime % kTicksPerSecond);
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u.%07u00Z", year, month, day,
                static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
                static_cast<unsigned>(secondOfDay % 60), fraction);
  return buffer;
}

std::optional<std::uint64_t> FileTimeOfText(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  unsigned year, month, day, hour, minute, second;
  int consumed = 0;
  char separator = 0;
  if (std::sscanf(ascii.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%n", &year, &month, &day, &separator, &hour, &minute, &second,
                  &consumed) != 7 ||
      (separator != 'T' && separator != ' ')) {
    return std::nullopt;
  }
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::uint64_t ticks = 0;
  std::size_t position = static_cast<std::size_t>(consumed);
  if (position < ascii.size() && ascii[position] == '.') {
    ++position;
    std::uint64_t scale = kTicksPerSecond / 10;
    while (position < ascii.size() && ascii[position] >= '0' && ascii[position] <= '9') {
      ticks += static_cast<std::uint64_t>(ascii[position] - '0') * scale;
      scale /= 10;
      ++position;
    }
  }
  if (position < ascii.size() && ascii[position] == 'Z') ++position;
  if (position != ascii.size()) return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, month, day);
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second + kSecondsFrom1601To1970;
  return static_cast<std::uint64_t>(seconds) * kTicksPerSecond + ticks;
}

std::uint32_t UnixSecondsOfFileTime(std::uint64_t fileTime) {
  const std::uint64_t seconds = fileTime / kTicksPerSecond;
  const auto epoch = static_cast<std::uint64_t>(kSecondsFrom1601To1970);
  if (seconds <= epoch) return 0;
  const std::uint64_t unixSeconds = seconds - epoch;
  return unixSeconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(unixSeconds);
}

}  // namespace evtkit::win32::evtx
