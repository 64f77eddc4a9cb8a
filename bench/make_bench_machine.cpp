// make_bench_machine: fills the bench machine, a domain controller's system drive whose
// message modules the build compiled from bench/messages/*.mc:
//   WINDOWS/system32/config/SYSTEM.reg, SOFTWARE.reg  the registry as regedit exports it: six
//       logs in the EventLog key, each with its sources; the sources of the bench logs are
//       registered in System, and the message lookup walks every log before it
//   WINDOWS/system32/config/Bench<N>.evt  N records of the System sources, with the record
//       sizes, string counts, accounts and data of a real System log
//   WINDOWS/system32/config/Unregistered<N>.evt  the same records from sources registered
//       nowhere: reading them does every step of rendering but finds no module to format with
//   WINDOWS/system32/winevt/Logs/Evtx<N>.evtx  the same records as the newer format keeps them
//       (event documents from templates, in 64 KiB chunks)
//   WINDOWS/system32/winevt/Logs/Manifest<N>.evtx  N events of a manifest provider (the test
//       fixture's Evtkit-Fixture-Workshop, whose module fixture_provider.dll the build puts in
//       system32, registered as a publisher), its event 200 "Counted %1 items." with typed
//       values (the provider is an EventLog source of the same module as well, so that its
//       records render through the legacy road too); ManifestLegacy<N>.evtx the same events of a
//       classic source ("Workshop Counter", no provider GUID) registered with the same module,
//       whose messages take the legacy road (N up to 100,000)
//
//   make_bench_machine MACHINE_FOLDER COUNT...
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "writers/evt_file_writer.h"
#include "writers/evtx_writer.h"
#include "formats/evtx/evtx_value_type.h"
#include "formats/log_file.h"

namespace {

using evtkit::win32::DecodedLogRecord;

constexpr std::uint32_t kInformational = 0x40000000, kWarning = 0x80000000, kError = 0xC0000000;
const char* const kComputer = "BENCH-DC01";
const char* const kDomainSid = "S-1-5-21-3623811015-3361044348-30300820";
const char* const kWorkshopGuid = "{5C1D7E2A-93B4-4F0E-8A61-2D7C90B3E415}";

// A small deterministic generator: the same machine on every run.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return std::uint32_t(state >> 33);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) { return items[Below(std::uint32_t(items.size()))]; }
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A message of the System sources: its source, identifier, type, and how its strings and data
// are made.
struct MessageKind {
  const char* source;
  std::uint32_t eventId;
  WORD eventType;
  int weight;
  std::function<std::vector<std::string>(Random&)> strings;
  int dataBytes = 0;
};

const std::vector<std::string> kServices = {"Windows Time",        "DNS Server",         "Netlogon",
                                            "File Replication",    "Print Spooler",      "Background Intelligent Transfer Service",
                                            "Windows Update",      "Remote Registry",    "Kerberos Key Distribution Center",
                                            "WinHTTP Web Proxy Auto-Discovery Service", "Application Experience",
                                            "Distributed Link Tracking Client", "Intersite Messaging"};
const std::vector<std::string> kStates = {"running", "stopped", "paused"};
const std::vector<std::string> kDevices = {"\\Device\\Harddisk0\\DR0", "\\Device\\Harddisk1\\DR1",
                                           "\\Device\\Ide\\IdePort0", "\\Device\\CdRom0"};
const std::vector<std::string> kParameterErrors = {"%%1058", "%%1068", "%%1053", "%%1069", "%%2", "%%5"};
const std::vector<std::string> kUsers = {"administrator", "svc_backup", "j.meyer", "a.okafor", "plantops"};

std::string Number(std::uint32_t n) { return std::to_string(n); }
std::string Address(Random& r) {
  return "10.20." + Number(r.Below(8)) + "." + Number(1 + r.Below(250));
}
std::string Mac(Random& r) {
  char text[16];
  std::snprintf(text, sizeof text, "0050%08X", r.Next());
  return text;
}

std::vector<MessageKind> MessageKinds() {
  using S = std::vector<std::string>;
  return {
      {"Service Control Manager", kInformational | 7036, EVENTLOG_INFORMATION_TYPE, 40,
       [](Random& r) { return S{r.Pick(kServices), r.Pick(kStates)}; }},
      {"Service Control Manager", kInformational | 7035, EVENTLOG_INFORMATION_TYPE, 12,
       [](Random& r) { return S{r.Pick(kServices), r.Below(2) ? "start" : "stop"}; }},
      {"Service Control Manager", kInformational | 7040, EVENTLOG_INFORMATION_TYPE, 3,
       [](Random& r) { return S{r.Pick(kServices), "auto start", "demand start"}; }},
      {"Service Control Manager", kError | 7000, EVENTLOG_ERROR_TYPE, 3,
       [](Random& r) { return S{r.Pick(kServices), r.Pick(kParameterErrors)}; }},
      {"Service Control Manager", kError | 7023, EVENTLOG_ERROR_TYPE, 2,
       [](Random& r) { return S{r.Pick(kServices), r.Pick(kParameterErrors)}; }},
      {"Service Control Manager", kError | 7031, EVENTLOG_ERROR_TYPE, 1,
       [](Random& r) { return S{r.Pick(kServices), Number(1 + r.Below(3)), "60000", "1", "Restart the service"}; }},
      {"EventLog", kInformational | 6005, EVENTLOG_INFORMATION_TYPE, 2, [](Random&) { return S{}; }},
      {"EventLog", kInformational | 6006, EVENTLOG_INFORMATION_TYPE, 2, [](Random&) { return S{}; }},
      {"EventLog", kInformational | 6009, EVENTLOG_INFORMATION_TYPE, 2,
       [](Random&) { return S{"5.02.", "3790", "Service Pack 2", "Multiprocessor Free"}; }, 0},
      {"EventLog", kInformational | 6013, EVENTLOG_INFORMATION_TYPE, 2,
       [](Random& r) { return S{"", "", "", "", Number(r.Next() % 5000000), "60", "0 W. Europe Standard Time"}; }, 28},
      {"W32Time", kInformational | 35, EVENTLOG_INFORMATION_TYPE, 6,
       [](Random& r) { return S{"dc02.plant.example (ntp.d|10.20.0.3:123->" + Address(r) + ":123)"}; }},
      {"W32Time", kWarning | 37, EVENTLOG_WARNING_TYPE, 2,
       [](Random&) { return S{"dc02.plant.example (ntp.d|10.20.0.3:123->10.20.0.1:123)"}; }},
      {"Disk", kError | 7, EVENTLOG_ERROR_TYPE, 2, [](Random& r) { return S{r.Pick(kDevices)}; }, 104},
      {"Disk", kError | 11, EVENTLOG_ERROR_TYPE, 1, [](Random& r) { return S{r.Pick(kDevices)}; }, 104},
      {"atapi", kError | 9, EVENTLOG_ERROR_TYPE, 1, [](Random& r) { return S{r.Pick(kDevices)}; }, 120},
      {"atapi", kError | 15, EVENTLOG_ERROR_TYPE, 1, [](Random& r) { return S{r.Pick(kDevices)}; }, 120},
      {"Ntfs", kWarning | 57, EVENTLOG_WARNING_TYPE, 1,
       [](Random& r) { return S{"{" + Mac(r) + "-4c3a-11db-9d57-806e6f6e6963}", "\\Device\\HarddiskVolume2", "A device which does not exist was specified."}; }, 40},
      {"Userenv", kInformational | 1704, EVENTLOG_INFORMATION_TYPE, 5, [](Random&) { return S{}; }},
      {"Userenv", kWarning | 1517, EVENTLOG_WARNING_TYPE, 3, [](Random& r) { return S{"PLANT\\" + r.Pick(kUsers)}; }},
      {"Userenv", kError | 1030, EVENTLOG_ERROR_TYPE, 1, [](Random&) { return S{}; }},
      {"Userenv", kError | 1053, EVENTLOG_ERROR_TYPE, 1, [](Random&) { return S{"Access is denied. "}; }},
      {"Dhcp", kError | 1002, EVENTLOG_ERROR_TYPE, 1,
       [](Random& r) { return S{Address(r), Mac(r), "10.20.0.2"}; }},
      {"Dhcp", kWarning | 1007, EVENTLOG_WARNING_TYPE, 1, [](Random& r) { return S{"169.254." + Number(r.Below(255)) + ".7", Mac(r)}; }},
      {"Application Popup", kInformational | 26, EVENTLOG_INFORMATION_TYPE, 1,
       [](Random&) { return S{"Windows - Delayed Write Failed", "Windows was unable to save all the data for the file \\Device\\LanmanRedirector. The data has been lost."}; }},
      {"Kestrel Backup Agent", kInformational | 200, EVENTLOG_INFORMATION_TYPE, 2,
       [](Random& r) { return S{Number(r.Below(900) + 100), "Nightly system state", Number(r.Next() % 90000), "C:\\", "\\\\backup01\\dc01"}; }},
      {"Kestrel Backup Agent", kInformational | 201, EVENTLOG_INFORMATION_TYPE, 2,
       [](Random& r) { return S{Number(r.Below(900) + 100), "Nightly system state", Number(r.Next() % 90000), Number(r.Next()), Number(r.Below(7200))}; }},
      {"Kestrel Backup Agent", kWarning | 202, EVENTLOG_WARNING_TYPE, 1,
       [](Random& r) { return S{Number(r.Below(900) + 100), "3", "C:\\WINDOWS\\NTDS\\ntds.dit\r\nC:\\WINDOWS\\NTDS\\edb.log\r\nC:\\pagefile.sys"}; }},
      {"Kestrel Backup Agent", kError | 203, EVENTLOG_ERROR_TYPE, 1,
       [](Random& r) { return S{Number(r.Below(900) + 100), "\\\\backup01\\dc01", "the network path was not found", "30"}; }},
      {"Kestrel Backup Agent", kInformational | 100, EVENTLOG_INFORMATION_TYPE, 1,
       [](Random&) { return S{"4.2.1187", "BENCH-DC01"}; }},
  };
}

// Who a System record runs as: mostly the system or nobody, sometimes a service account or a
// domain user.
std::vector<std::uint8_t> SidOf(const std::string& text) {
  std::vector<std::uint8_t> sid = {1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> parts;
  std::size_t at = 4;  // behind "S-1-"
  std::uint64_t authority = std::strtoull(text.c_str() + at, nullptr, 10);
  at = text.find('-', at);
  while (at != std::string::npos) {
    parts.push_back(std::uint32_t(std::strtoul(text.c_str() + at + 1, nullptr, 10)));
    at = text.find('-', at + 1);
  }
  sid[1] = std::uint8_t(parts.size());
  for (int i = 0; i < 6; ++i) sid[2 + i] = std::uint8_t(authority >> (8 * (5 - i)));
  for (auto part : parts)
    for (int i = 0; i < 4; ++i) sid.push_back(std::uint8_t(part >> (8 * i)));
  return sid;
}

std::vector<std::uint8_t> RecordSid(Random& r) {
  static const std::vector<std::vector<std::uint8_t>> sids = {
      SidOf("S-1-5-18"), SidOf("S-1-5-19"), SidOf("S-1-5-20"),
      SidOf(std::string(kDomainSid) + "-500"), SidOf(std::string(kDomainSid) + "-1107"),
      SidOf(std::string(kDomainSid) + "-1190")};
  std::uint32_t roll = r.Below(100);
  if (roll < 45) return {};
  if (roll < 85) return sids[0];
  if (roll < 92) return sids[1 + r.Below(2)];
  return sids[3 + r.Below(3)];
}

std::vector<DecodedLogRecord> MakeRecords(std::uint32_t count) {
  const std::vector<MessageKind> kinds = MessageKinds();
  std::vector<const MessageKind*> wheel;
  for (const auto& kind : kinds)
    for (int i = 0; i < kind.weight; ++i) wheel.push_back(&kind);
  Random random;
  std::vector<DecodedLogRecord> records;
  records.reserve(count);
  std::uint32_t time = 1230768000;  // 2009-01-01
  const std::u16string computer = Wide(kComputer);
  for (std::uint32_t i = 0; i < count; ++i) {
    const MessageKind& kind = *random.Pick(wheel);
    DecodedLogRecord record;
    record.recordNumber = i + 1;
    time += 1 + random.Below(60);
    record.timeGenerated = time;
    record.timeWritten = time + (random.Below(10) == 0 ? 1 : 0);
    record.eventId = kind.eventId;
    record.eventType = kind.eventType;
    record.sourceName = Wide(kind.source);
    record.computerName = computer;
    for (const auto& text : kind.strings(random)) record.strings.push_back(Wide(text));
    record.sid = RecordSid(random);
    // evtexport ends its export at a record that has a SID and no strings; the records here
    // that have no strings have no SID either, so that it reads the whole log.
    if (record.strings.empty()) record.sid.clear();
    for (int b = 0; b < kind.dataBytes; ++b) record.data.push_back(std::uint8_t(random.Next()));
    records.push_back(std::move(record));
  }
  return records;
}

// Registry export writing, in the 5.00 form (UTF-8 here; the machine reads both encodings).
class RegExport {
 public:
  explicit RegExport(const std::filesystem::path& path) : out_(path, std::ios::binary) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
    out_ << "Windows Registry Editor Version 5.00\r\n";
  }
  void Key(const std::string& path) { out_ << "\r\n[" << path << "]\r\n"; }
  void Text(const std::string& name, const std::string& value) {
    out_ << (name.empty() ? std::string("@") : "\"" + Escape(name) + "\"") << "=\"" << Escape(value) << "\"\r\n";
  }
  // REG_EXPAND_SZ, as hex(2): UTF-16LE with its terminator.
  void ExpandText(const std::string& name, const std::string& value) {
    out_ << "\"" << Escape(name) << "\"=hex(2):";
    char byte[8];
    for (char ch : value) {
      std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(ch));
      out_ << byte;
    }
    out_ << "00,00\r\n";
  }
  void Dword(const std::string& name, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    out_ << "\"" << Escape(name) << "\"=dword:" << text << "\r\n";
  }
  void Close() {
    out_.close();
    if (!out_) throw std::runtime_error("writing a registry export failed");
  }

 private:
  static std::string Escape(const std::string& text) {
    std::string escaped;
    for (char ch : text) {
      if (ch == '\\' || ch == '"') escaped += '\\';
      escaped += ch;
    }
    return escaped;
  }
  std::ofstream out_;
};

struct SourceEntry {
  std::string name;
  std::string messageFile;
  std::string parameterFile;
};

const std::string kModules = "%SystemRoot%\\System32\\";

std::vector<SourceEntry> SystemSources() {
  return {
      {"EventLog", kModules + "bench_service.dll", ""},
      {"Service Control Manager", kModules + "bench_service.dll", kModules + "bench_errors.dll"},
      {"W32Time", kModules + "bench_service.dll", ""},
      {"Disk", kModules + "bench_storage.dll", ""},
      {"atapi", kModules + "bench_storage.dll", ""},
      {"Ntfs", kModules + "bench_storage.dll", ""},
      {"Userenv", kModules + "bench_session.dll", ""},
      {"Dhcp", kModules + "bench_session.dll", ""},
      {"Application Popup", kModules + "bench_session.dll", ""},
      {"Kestrel Backup Agent", kModules + "bench_agent_core.dll;" + kModules + "bench_agent_jobs.dll", ""},
  };
}

void WriteSystemHive(const std::filesystem::path& path) {
  RegExport reg(path);
  const std::string set = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001";
  reg.Key("HKEY_LOCAL_MACHINE\\SYSTEM\\Select");
  reg.Dword("Current", 1);
  reg.Dword("Default", 1);
  reg.Dword("LastKnownGood", 2);
  reg.Key(set + "\\Control\\ComputerName\\ComputerName");
  reg.Text("ComputerName", kComputer);
  reg.Key(set + "\\Control\\Nls\\CodePage");
  reg.Text("ACP", "1252");
  reg.Text("OEMCP", "850");
  reg.Key(set + "\\Control\\Nls\\Language");
  reg.Text("Default", "0409");
  reg.Key(set + "\\Control\\Session Manager\\Environment");
  reg.ExpandText("Path", "%SystemRoot%\\system32;%SystemRoot%");
  reg.Text("OS", "Windows_NT");
  // A domain controller's logs, each with the sources that a real one registers there (the
  // lookup of a System source queries every one of them first).
  const std::string eventLog = set + "\\Services\\EventLog";
  auto log = [&](const std::string& name, const std::string& file, const std::vector<SourceEntry>& sources) {
    reg.Key(eventLog + "\\" + name);
    reg.ExpandText("File", "%SystemRoot%\\system32\\config\\" + file);
    reg.Dword("MaxSize", 0x1000000);
    reg.Dword("Retention", 0);
    for (const auto& source : sources) {
      reg.Key(eventLog + "\\" + name + "\\" + source.name);
      reg.ExpandText("EventMessageFile", source.messageFile);
      if (!source.parameterFile.empty()) reg.ExpandText("ParameterMessageFile", source.parameterFile);
      reg.Dword("TypesSupported", 7);
    }
  };
  auto filler = [](const std::string& prefix, int count) {
    std::vector<SourceEntry> sources;
    for (int i = 1; i <= count; ++i)
      sources.push_back({prefix + " " + std::to_string(i), kModules + "bench_session.dll", ""});
    return sources;
  };
  std::vector<SourceEntry> application = filler("Application Component", 60);
  application.push_back({"Userenv", kModules + "bench_session.dll", ""});
  application.push_back({"Kestrel Backup Agent", kModules + "bench_agent_core.dll;" + kModules + "bench_agent_jobs.dll", ""});
  // The manifest provider registers its module under the EventLog key as well, as many do.
  application.push_back({"Workshop Counter", "%SystemRoot%\\system32\\fixture_provider.dll", ""});
  application.push_back({"Evtkit-Fixture-Workshop", "%SystemRoot%\\system32\\fixture_provider.dll", ""});
  log("Application", "AppEvent.Evt", application);
  log("Directory Service", "NTDS.Evt", filler("NTDS Component", 25));
  log("DNS Server", "DnsEvent.Evt", {{"DNS", kModules + "bench_service.dll", ""}});
  log("File Replication Service", "NtFrs.Evt", {{"NtFrs", kModules + "bench_service.dll", ""}});
  log("Security", "SecEvent.Evt",
      {{"Security", kModules + "bench_service.dll", ""}, {"SC Manager", kModules + "bench_service.dll", ""}});
  std::vector<SourceEntry> system = SystemSources();
  for (auto& extra : filler("System Component", 40)) system.push_back(extra);
  log("System", "SysEvent.Evt", system);
  reg.Close();
}

void WriteSoftwareHive(const std::filesystem::path& path) {
  RegExport reg(path);
  reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.evt");
  reg.Text("", "evtfile");
  reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrel Software\\Backup Agent");
  reg.Text("InstallPath", "C:\\Program Files\\Kestrel Software\\Backup Agent");
  reg.Text("Version", "4.2.1187");
  reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
  reg.Text("ProgramFilesDir", "C:\\Program Files");
  reg.Text("CommonFilesDir", "C:\\Program Files\\Common Files");
  const std::string nt = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  reg.Key(nt);
  reg.Text("CurrentVersion", "5.2");
  reg.Text("CurrentBuildNumber", "3790");
  reg.Text("CSDVersion", "Service Pack 2");
  reg.Text("ProductName", "Microsoft Windows Server 2003");
  reg.Text("SystemRoot", "C:\\WINDOWS");
  // The manifest provider of the Manifest logs.
  reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\" +
          std::string(kWorkshopGuid));
  reg.Text("", "Evtkit-Fixture-Workshop");
  reg.ExpandText("ResourceFileName", "%SystemRoot%\\system32\\fixture_provider.dll");
  reg.ExpandText("MessageFileName", "%SystemRoot%\\system32\\fixture_provider.dll");
  reg.Key(nt + "\\ProfileList");
  for (const auto& [rid, user] : std::vector<std::pair<int, std::string>>{{500, "Administrator"}, {1107, "j.meyer"}, {1190, "svc_backup"}}) {
    reg.Key(nt + "\\ProfileList\\" + kDomainSid + "-" + std::to_string(rid));
    reg.ExpandText("ProfileImagePath", "%SystemDrive%\\Documents and Settings\\" + user);
  }
  reg.Close();
}

void WriteLog(const std::filesystem::path& path, const std::vector<DecodedLogRecord>& records) {
  evtkit::win32::WriteEvtFile(path, evtkit::win32::BuildEvtFile(records));
}

// The records as the service of the newer format records classic events.
void WriteEvtxLog(const std::filesystem::path& path, const std::vector<DecodedLogRecord>& records) {
  namespace evtx = evtkit::win32::evtx;
  evtx::Writer writer;
  for (const DecodedLogRecord& record : records) {
    evtx::EventDescription event;
    event.providerName = record.sourceName;
    event.eventSourceName = record.sourceName;
    event.eventId = std::uint16_t(record.eventId & 0xFFFF);
    event.qualifiers = std::uint16_t(record.eventId >> 16);
    event.level = record.eventType == EVENTLOG_ERROR_TYPE ? 2 : record.eventType == EVENTLOG_WARNING_TYPE ? 3 : 4;
    event.timeCreated = (std::uint64_t(record.timeGenerated) + 11644473600ull) * 10000000ull;
    event.eventRecordId = record.recordNumber;
    event.processId = 640;
    event.threadId = 700 + record.recordNumber % 50;
    event.channel = u"System";
    event.computer = record.computerName;
    event.userSid = record.sid;
    for (const auto& text : record.strings) event.values.push_back(evtx::StringValue(text));
    event.binary = record.data;
    writer.Add(event);
  }
  std::string error;
  if (!writer.WriteFile(path, &error)) throw std::runtime_error(error);
}

// The fixture provider's event 200 (channel Admin, level Warning, task Inventory, opcode Count,
// keywords Stock and Machines) with values of its template T_Count, counting `items`; as a
// classic source's event (no GUID) its values are texts, as a classic event's strings are.
void WriteWorkshopLog(const std::filesystem::path& path, std::uint32_t count, bool manifest) {
  namespace evtx = evtkit::win32::evtx;
  evtx::Writer writer;
  Random random;
  auto typed = [](std::uint8_t type, std::vector<std::uint8_t> bytes) {
    evtx::Value value;
    value.type = type;
    value.bytes.assign(bytes.begin(), bytes.end());
    return value;
  };
  const std::array<std::uint8_t, 16> guid = {0x2A, 0x7E, 0x1D, 0x5C, 0xB4, 0x93, 0x0E, 0x4F,
                                             0x8A, 0x61, 0x2D, 0x7C, 0x90, 0xB3, 0xE4, 0x15};
  for (std::uint32_t i = 1; i <= count; ++i) {
    evtx::EventDescription event;
    const std::uint16_t items = std::uint16_t(1 + random.Below(900));
    if (manifest) {
      event.providerName = u"Evtkit-Fixture-Workshop";
      event.providerGuid = guid;
      event.channel = u"Evtkit-Fixture-Workshop/Admin";
      event.level = 3;
      event.task = 2;
      event.opcode = 10;
      event.keywords = 0x8000000001ull;
      event.values = {typed(evtx::kUInt16Type, {std::uint8_t(items), std::uint8_t(items >> 8)}),
                      typed(evtx::kUInt32Type | evtx::kArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}),
                      typed(evtx::kUInt16Type, {2, 0}), typed(evtx::kBinaryType, {0xAB, 0x01}),
                      typed(evtx::kInt32Type | evtx::kArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}),
                      typed(evtx::kAnsiStringType, {'B', 'A', 'T', 'C', 'H', '-', '0', '7'}),
                      typed(evtx::kGuidType, {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78,
                                              0x9A, 0xBC, 0xDE, 0xF0})};
      event.dataNames = {u"ItemCount", u"Items", u"TagSize", u"Tag", u"Corners", u"Code", u"Batch"};
    } else {
      event.providerName = u"Workshop Counter";
      event.channel = u"Application";
      event.level = 3;
      for (const std::string& text : {std::to_string(items), std::string("1, 2, 3"), std::string("2"),
                                      std::string("AB01"), std::string("1, 2, 3, 4"), std::string("BATCH-07"),
                                      std::string("{12345678-1234-1234-1234-56789ABCDEF0}")})
        event.values.push_back(evtx::StringValue(Wide(text)));
    }
    event.eventId = 200;
    event.timeCreated = (std::uint64_t(1300000000 + i) + 11644473600ull) * 10000000ull;
    event.eventRecordId = i;
    event.processId = 2140;
    event.threadId = 2200 + i % 8;
    event.computer = Wide(kComputer);
    writer.Add(event);
  }
  std::string error;
  if (!writer.WriteFile(path, &error)) throw std::runtime_error(error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_bench_machine MACHINE_FOLDER COUNT...\n");
    return 2;
  }
  try {
    const std::filesystem::path config = std::filesystem::path(argv[1]) / "WINDOWS" / "system32" / "config";
    const std::filesystem::path evtxLogs = config.parent_path() / "winevt" / "Logs";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(evtxLogs);
    WriteSystemHive(config / "SYSTEM.reg");
    WriteSoftwareHive(config / "SOFTWARE.reg");
    for (int i = 2; i < argc; ++i) {
      const auto count = std::uint32_t(std::strtoul(argv[i], nullptr, 10));
      std::vector<DecodedLogRecord> records = MakeRecords(count);
      WriteLog(config / ("Bench" + std::to_string(count) + ".evt"), records);
      WriteEvtxLog(evtxLogs / ("Evtx" + std::to_string(count) + ".evtx"), records);
      for (auto& record : records) record.sourceName = u"Unregistered " + record.sourceName;
      WriteLog(config / ("Unregistered" + std::to_string(count) + ".evt"), records);
      if (count <= 100000) {
        WriteWorkshopLog(evtxLogs / ("Manifest" + std::to_string(count) + ".evtx"), count, true);
        WriteWorkshopLog(evtxLogs / ("ManifestLegacy" + std::to_string(count) + ".evtx"), count, false);
      }
      std::printf("bench logs of %u records written in %s\n", count, config.string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_machine: %s\n", e.what());
    return 1;
  }
  return 0;
}
