#include "hex_dump.h"

#include <algorithm>
#include <cstdio>

#include "generic_fields.h"

namespace evtkit::generic {

std::string HexDumpLine(std::span<const std::uint8_t> data, std::size_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "%04zx ", offset);
  std::string line = text;
  std::string printable;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 8) line += ' ';
    if (offset + i < data.size()) {
      std::uint8_t byte = data[offset + i];
      std::snprintf(text, sizeof text, " %02x", byte);
      line += text;
      printable += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    } else {
      line += "   ";
    }
  }
  return line + "  " + printable;
}

void AddHexDumpFields(std::span<const std::uint8_t> data, CEvtInfo& info, bool withLength) {
  if (withLength) info.AddField(new CField(kDataLength, static_cast<std::int32_t>(data.size()), "", "DataLength"));
  for (std::size_t offset = 0; offset < data.size(); offset += 16) {
    std::string line = HexDumpLine(data, offset);
    std::size_t count = std::min<std::size_t>(16, data.size() - offset);
    std::string printable = line.substr(line.size() - count);
    auto* field = new CField(kFirstDataLine + static_cast<std::uint32_t>(offset / 16), CString(line), "", "Data");
    field->SetTrans(CString(line), CField::OUTFORMAT_HEXDUMP, CString(printable));
    info.AddField(field);
  }
}

}  // namespace evtkit::generic
