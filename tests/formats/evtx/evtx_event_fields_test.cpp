// What an event's document gives beyond the legacy record: EventData keyed by name or position,
// the System fields, and the event's XML on one line.
#include <gtest/gtest.h>

#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_binary_xml.h"
#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_log_file.h"

namespace evtx = evtkit::win32::evtx;
using evtx::Content;
using evtx::Element;

namespace {

Element DataElement(std::u16string name, std::u16string value) {
  Element data;
  data.name = u"Data";
  if (!name.empty()) data.attributes.push_back({u"Name", {Content::Text(std::move(name))}});
  data.content.push_back(Content::Text(std::move(value)));
  return data;
}

Element EventOf(std::vector<Element> items) {
  Element eventData;
  eventData.name = u"EventData";
  for (auto& item : items) eventData.content.push_back(Content::OfElement(std::move(item)));
  Element event;
  event.name = u"Event";
  event.content.push_back(Content::OfElement(std::move(eventData)));
  return event;
}

std::vector<std::pair<std::u16string, std::u16string>> Pairs(const std::vector<evtx::EventDataValue>& values) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (const auto& value : values) pairs.emplace_back(value.key, value.value);
  return pairs;
}

TEST(EvtxEventData, KeysAreNamesElsePositionsAndUnique) {
  using Pairs_ = std::vector<std::pair<std::u16string, std::u16string>>;
  Element binary;
  binary.name = u"Binary";
  binary.content.push_back(Content::Text(u"0A0B"));
  Element noItems = DataElement(u"Empty", u"");
  noItems.emptyArray = true;
  struct Case {
    const char* what;
    std::vector<Element> items;
    Pairs_ expected;
  };
  const Case cases[] = {
      {"named", {DataElement(u"A", u"1"), DataElement(u"B", u"2")}, {{u"A", u"1"}, {u"B", u"2"}}},
      {"unnamed by position", {DataElement(u"", u"x"), DataElement(u"", u"y")}, {{u"0", u"x"}, {u"1", u"y"}}},
      {"a repeated name gives way to the position",
       {DataElement(u"A", u"1"), DataElement(u"A", u"2")},
       {{u"A", u"1"}, {u"1", u"2"}}},
      {"a position that a name took is not taken again",
       {DataElement(u"1", u"a"), DataElement(u"", u"b"), DataElement(u"", u"c")},
       {{u"1", u"a"}, {u"2", u"b"}, {u"3", u"c"}}},
      {"Binary by its element's name", {DataElement(u"A", u"1"), binary}, {{u"A", u"1"}, {u"Binary", u"0A0B"}}},
      {"an array without items holds no value", {noItems, DataElement(u"", u"z")}, {{u"0", u"z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Pairs(evtx::EventDataOf(EventOf(c.items))), c.expected);
  }
  Element withoutEventData;
  withoutEventData.name = u"Event";
  EXPECT_TRUE(evtx::EventDataOf(withoutEventData).empty());
}

TEST(EvtxEventXml, EscapesMarkupAndControlCharacters) {
  struct Case {
    std::u16string text;
    bool attribute;
    std::string expected;
  };
  const Case cases[] = {
      {u"a<b>&c", false, "a&lt;b&gt;&amp;c"},
      {u"it's \"quoted\"", false, "it's \"quoted\""},
      {u"it's \"quoted\"", true, "it&apos;s &quot;quoted&quot;"},
      {u"line\r\nbreak\ttab", false, "line&#xD;&#xA;break\ttab"},
      {u"\x1b[31m\x7f\u0085", false, "&#x1B;[31m&#x7F;&#x85;"},
      {u"caf\u00e9 \u20ac", false, "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    std::string out;
    evtx::AppendXmlEscaped(out, c.text, c.attribute);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(EvtxEventXml, NamesFromTheFileAreEscapedAsValuesAre) {
  Element element;
  element.name = u"Da\x1bta";
  element.attributes.push_back({u"N\u009bx", {Content::Text(u"v")}});
  EXPECT_EQ(evtx::EventXmlText(element), "<Da&#x1B;ta N&#x9B;x='v'/>");
}

TEST(EvtxEventXml, WritesOneLineWithSingleQuotesAndEmptyElementsClosed) {
  evtx::Writer writer;
  auto event = evtx_test::ServiceEvent(3);
  event.values = {evtx::StringValue(u"a<b\r\nc"), evtx::StringValue(u"")};
  writer.Add(event);
  const auto path = evtx_test::WriteBytes("one.evtx", writer.Bytes());
  auto file = evtkit::win32::OpenEvtxLogFile(path);
  ASSERT_TRUE(file);
  const auto record = file->RecordEvent(0);
  ASSERT_TRUE(record.document);
  EXPECT_EQ(evtx::EventXmlText(*record.document),
            "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
            "<Provider Name='Service Control Manager' Guid='{555C8D5F-4A23-11D2-9E65-00C04FB96D26}' "
            "EventSourceName='Service Control Manager'/><EventID Qualifiers='16384'>7036</EventID>"
            "<Version>0</Version><Level>4</Level><Task>0</Task><Opcode>0</Opcode>"
            "<Keywords>0x80000000000000</Keywords><TimeCreated SystemTime='2022-06-18T04:26:43.000000000Z'/>"
            "<EventRecordID>3</EventRecordID><Correlation/><Execution ProcessID='0' ThreadID='0'/>"
            "<Channel>System</Channel><Computer>SAMPLE-PC</Computer><Security/></System><EventData>"
            "<Data Name='param1'>a&lt;b&#xD;&#xA;c</Data><Data Name='param2'></Data><Binary>010203FF</Binary>"
            "</EventData></Event>");
  EXPECT_EQ(record.headerRecordId, 3u);
}

}  // namespace
