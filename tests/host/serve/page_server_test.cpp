// The page server's endpoints, asked over HTTP as the page asks them, on the sample machine and
// on a machine whose log holds markup, quotes and control characters.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

#include "common/temp_folder.h"
#include "crafted_machine.h"
#include "host/serve/page_server.h"
#include "support/program_path.h"

namespace {

using Json = nlohmann::json;
using evtkit::host::SourceMachine;

// A server on a free port of 127.0.0.1, answering on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(const std::string& folder) : RunningServer(std::vector<std::string>{folder}) {}
  explicit RunningServer(const std::vector<std::string>& folders)
      : server_(MachinesOf(folders), evtkit::host::TimeWriter::Utc()) {
    std::string problem;
    port_ = server_.Bind("127.0.0.1", 0, problem);
    if (port_ > 0) thread_ = std::thread([this] { server_.Run(); });
  }
  ~RunningServer() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }

  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client.Get(path.c_str(), headers);
  }
  Json GetJson(const std::string& path, int status = 200) {
    auto result = Get(path);
    if (!result) {
      ADD_FAILURE() << path << ": no answer";
      return {};
    }
    EXPECT_EQ(result->status, status) << path << ": " << result->body;
    return Json::parse(result->body);
  }
  // Waits until the log's index is complete, as the page does.
  void WaitIndexed(const std::string& log) {
    for (int tries = 0; tries < 600; ++tries) {
      if (GetJson("/api/progress?log=" + log)["complete"] == true) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << log << " was not indexed in 30 s";
  }

 private:
  static std::vector<SourceMachine> MachinesOf(const std::vector<std::string>& folders) {
    std::vector<SourceMachine> machines;
    for (const auto& folder : folders) machines.push_back({SourceMachine::Kind::kFolder, folder});
    return machines;
  }

  evtkit::host::serve::PageServer server_;
  int port_ = -1;
  std::thread thread_;
};

class SampleMachine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The rule modules that translate are found beside the program, as evtkit finds its own.
    evtkit::win32::SetProgramPathOverride(std::filesystem::path(EVTKIT_PROGRAM_DIR) / "evtkit");
    server_ = new RunningServer(EVTKIT_SAMPLE_MACHINE_DIR);
    server_->WaitIndexed("0/System");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    evtkit::win32::SetProgramPathOverride({});
  }
  static RunningServer* server_;
};
RunningServer* SampleMachine::server_ = nullptr;

TEST_F(SampleMachine, ListsTheMachinesLogsWithCountsSpansAndMarks) {
  ASSERT_GT(server_->Port(), 0);
  const Json logs = server_->GetJson("/api/logs");
  ASSERT_EQ(logs["machines"].size(), 1u);
  std::map<std::string, Json> byName;
  for (const auto& log : logs["logs"]) byName[log["name"]] = log;
  ASSERT_TRUE(byName.count("System"));
  EXPECT_EQ(byName["System"]["id"], "0/System");
  EXPECT_EQ(byName["System"]["records"], 27);
  EXPECT_EQ(byName["System"]["oldest_time"], "2008-03-14T06:55:02Z");
  EXPECT_EQ(byName["System"]["newest_time"], "2008-03-17T09:41:17Z");
  EXPECT_EQ(byName["Security"]["wrapped"], true);
  EXPECT_EQ(byName["System"]["wrapped"], false);
}

TEST_F(SampleMachine, RowsComeByRangeInTheLogsOrder) {
  // The System log holds records 1 to 27; its Service Control Manager records 7036 are 5, 13,
  // 14, ..., its atapi ones 8, 9 (errors) and 10 (a warning), its Print Spooler ones 12 to 14.
  struct Case {
    std::string query;
    int total;  // -1: not checked
    std::vector<unsigned> records;  // the rows' first records
  };
  const std::vector<Case> cases = {
      {"from=0&count=2", 27, {1, 2}},
      {"from=5&count=3", 27, {6, 7, 8}},
      {"from=25&count=10", 27, {26, 27}},  // the end of the log
      {"from=99&count=10", 27, {}},
      {"code=7036&count=3", -1, {5, 13, 14}},
      {"code=7036&from=1&count=2", -1, {13, 14}},
      {"source=atapi&count=100", 3, {8, 9, 10}},
      {"source=ATAPI&level=warning", 1, {10}},
      {"source=atapi&source=Disk", 4, {8, 9, 10, 11}},
      {"record=20-22", 3, {20, 21, 22}},
      {"text=print%20spooler&count=3", -1, {12, 13, 14}},
  };
  for (const auto& c : cases) {
    const Json page = server_->GetJson("/api/records?log=0/System&" + c.query);
    std::vector<unsigned> numbers;
    for (const auto& row : page["rows"]) numbers.push_back(row["record"]);
    if (c.total >= 0) {
      EXPECT_EQ(page["total"], c.total) << c.query;
    }
    numbers.resize(std::min(numbers.size(), c.records.size()));
    EXPECT_EQ(numbers, c.records) << c.query;
  }
  const Json errors = server_->GetJson("/api/records?log=0/System&level=error&count=100");
  EXPECT_GT(errors["total"].get<int>(), 0);
  EXPECT_EQ(errors["total"], errors["rows"].size());
  for (const auto& row : errors["rows"]) EXPECT_EQ(row["level"], "Error");
  const Json late = server_->GetJson("/api/records?log=0/System&since=2008-03-17T07:00:00Z&count=100");
  EXPECT_GT(late["total"].get<int>(), 0);
  EXPECT_LT(late["total"].get<int>(), 27);
  for (const auto& row : late["rows"]) EXPECT_GE(row["time"].get<std::string>(), "2008-03-17T07:00:00Z");
  const Json first = server_->GetJson("/api/records?log=0/System&from=0&count=1");
  const Json& row = first["rows"][0];
  EXPECT_EQ(row["time"], "2008-03-14T06:55:02Z");
  EXPECT_EQ(row["source"], "EventLog");
  EXPECT_EQ(row["event_code"], 6009);
  EXPECT_EQ(row["level"], "Information");
  EXPECT_EQ(row["computer"], "PLANTWS01");
  EXPECT_EQ(row["message"], "Starting Microsoft (R) Windows (R) 5.01. build 2600, Service Pack 3, Uniprocessor Free.");
  EXPECT_EQ(first["complete"], true);
}

TEST_F(SampleMachine, FilterValuesThatCannotBeReadAreRefusedWithTheReason) {
  for (const char* query : {"code=abc", "level=loud", "since=yesterday-ish", "record=9-1", "from=-1", "count=x"}) {
    const Json answer = server_->GetJson(std::string("/api/records?log=0/System&") + query, 400);
    EXPECT_FALSE(answer["error"].get<std::string>().empty()) << query;
  }
}

TEST_F(SampleMachine, TheHistogramCountsTheViewsRecordsByTime) {
  const Json all = server_->GetJson("/api/histogram?log=0/System&buckets=10");
  EXPECT_EQ(all["start_time"], "2008-03-14T06:55:02Z");
  std::uint64_t sum = 0;
  for (const auto& count : all["counts"]) sum += count.get<std::uint64_t>();
  EXPECT_EQ(sum, 27u);
  ASSERT_LE(all["counts"].size(), 10u);
  ASSERT_FALSE(all["counts"].empty());
  // 2008-03-14T06:55:02Z to 2008-03-17T09:41:17Z in ten buckets of whole seconds.
  const std::int64_t span = 1205746877 - 1205477702 + 1;
  EXPECT_EQ(all["bucket_seconds"], (span + 9) / 10);
  EXPECT_EQ(all["counts"].front(), 11);
  const Json filtered = server_->GetJson("/api/histogram?log=0/System&buckets=10&source=atapi");
  sum = 0;
  for (const auto& count : filtered["counts"]) sum += count.get<std::uint64_t>();
  EXPECT_EQ(sum, 3u);
  EXPECT_EQ(filtered["total"], 3);
}

TEST_F(SampleMachine, ARecordComesWholeWithItsSourceXmlAndTranslation) {
  const Json detail = server_->GetJson("/api/record/3?log=0/System");
  const Json& record = detail["record"];
  EXPECT_EQ(record["record_number"], 3);
  EXPECT_EQ(record["source"], "Service Control Manager");
  EXPECT_EQ(record["strings"], Json::array({"Parallel port driver", "%%1058"}));
  EXPECT_NE(record["message"].get<std::string>().find("The Parallel port driver service could not be started"),
            std::string::npos);
  EXPECT_EQ(record["message_source"]["road"], "legacy");
  EXPECT_NE(detail["xml"].get<std::string>().find("<EventRecordID>3</EventRecordID>"), std::string::npos);
  EXPECT_EQ(detail["translation"]["record_number"], 3);
  EXPECT_FALSE(detail["translation"]["fields"].empty());
  const Json strings = server_->GetJson("/api/record/3?log=0/System&function=TranslateStrings");
  EXPECT_TRUE(strings["translation"].is_object());
  const Json unknown = server_->GetJson("/api/record/3?log=0/System&function=NoSuchFunction");
  EXPECT_TRUE(unknown["translation"].is_null());
  EXPECT_NE(unknown["translation_error"].get<std::string>().find("NoSuchFunction"), std::string::npos);
  server_->GetJson("/api/record/999?log=0/System", 404);
}

TEST_F(SampleMachine, OnlyTheMachinesOwnLogsCanBeNamed) {
  for (const char* log : {"System", "1/System", "0/../../etc/passwd", "0/%2Fetc%2Fpasswd", "", "0/C:\\WINDOWS\\system.ini"}) {
    const Json answer = server_->GetJson(std::string("/api/records?log=") + log, 404);
    EXPECT_NE(answer["error"].get<std::string>().find("no log"), std::string::npos) << log;
  }
  auto page = server_->Get("/../../etc/passwd");
  ASSERT_TRUE(page);
  EXPECT_NE(page->status, 200);
}

TEST_F(SampleMachine, ForeignHostsAndOriginsAreRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(server_->Port());
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"Host", "evil.example:" + std::to_string(server_->Port())}}, 403},  // a rebound name
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Host", "localhost:" + std::to_string(server_->Port())}}, 200},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://" + own}}, 200},
      {{{"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    auto result = server_->Get("/api/logs", c.headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
  }
}

TEST_F(SampleMachine, ThePageIsBuiltInAndForbidsInlineScripts) {
  auto page = server_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  auto script = server_->Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script->body.find("innerHTML"), std::string::npos);
}

TEST_F(SampleMachine, ExportsTheViewInTheCommandLinesFormats) {
  auto json = server_->Get("/api/export?log=0/System&format=json&source=atapi");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  std::vector<Json> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = json->body.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(Json::parse(json->body.substr(at, end - at)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["record_number"], 8);
  EXPECT_NE(json->get_header_value("Content-Disposition").find("System.jsonl"), std::string::npos);
  auto csv = server_->Get("/api/export?log=0/System&format=csv&record=1-2");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->body.rfind("record_number,", 0), 0u);
  auto sketch = server_->Get("/api/export?log=0/System&format=timesketch&record=1");
  ASSERT_TRUE(sketch);
  EXPECT_EQ(Json::parse(sketch->body.substr(0, sketch->body.find('\n')))["message"].get<std::string>().rfind("Starting", 0), 0u);
  server_->GetJson("/api/export?log=0/System&format=xml", 400);
}

TEST(CraftedStrings, ComeBackAsTextExactly) {
  const auto folder = evtkit::test::CurrentTestFolder();
  evtkit::testing::WriteCraftedMachine(folder);
  RunningServer server(folder.string());
  ASSERT_GT(server.Port(), 0);
  server.WaitIndexed("0/System");
  const Json page = server.GetJson("/api/records?log=0/System&count=10");
  ASSERT_EQ(page["rows"].size(), 6u);
  EXPECT_EQ(page["rows"][0]["source"], "<script>window.evtkitInjected = 3;</script>");
  EXPECT_EQ(page["rows"][0]["computer"], "<b>WKS01</b>");
  const Json detail = server.GetJson("/api/record/1?log=0/System");
  const Json& strings = detail["record"]["strings"];
  ASSERT_EQ(strings.size(), 4u);
  EXPECT_EQ(strings[0], "<script>window.evtkitInjected = 1;</script>");
  EXPECT_EQ(strings[2], "\"double\" and 'single' quotes & ampersand");
  EXPECT_EQ(strings[3], "bell\x07 escape\x1b[31m red \x01 nul-less");
  EXPECT_EQ(detail["record"]["data"], "3c73637200ff");
  // The raw answer carries the controls escaped, never as bytes.
  auto raw = server.Get("/api/record/1?log=0/System");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body.find('\x1b'), std::string::npos);
  EXPECT_EQ(raw->body.find('\x07'), std::string::npos);
  EXPECT_EQ(raw->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // A filter by the markup source finds it as the command line's --source would.
  const Json bySource = server.GetJson("/api/records?log=0/System&source=%3Cscript%3Ewindow.evtkitInjected%20%3D%203%3B%3C%2Fscript%3E");
  EXPECT_EQ(bySource["total"], 1);
}

TEST(SeveralMachines, EachLogIsReadWithItsOwnMachine) {
  const auto folder = evtkit::test::CurrentTestFolder();
  evtkit::testing::WriteCraftedMachine(folder);
  evtkit::win32::SetProgramPathOverride(std::filesystem::path(EVTKIT_PROGRAM_DIR) / "evtkit");
  RunningServer server(std::vector<std::string>{EVTKIT_SAMPLE_MACHINE_DIR, folder.string()});
  ASSERT_GT(server.Port(), 0);
  const Json logs = server.GetJson("/api/logs");
  EXPECT_EQ(logs["machines"].size(), 2u);
  EXPECT_EQ(logs["machines"][1]["label"], folder.string());
  server.WaitIndexed("0/System");
  server.WaitIndexed("1/System");
  // Asked in turn, each machine's records come with its own messages and names.
  for (int round = 0; round < 2; ++round) {
    const Json sample = server.GetJson("/api/records?log=0/System&count=1");
    EXPECT_EQ(sample["total"], 27);
    EXPECT_EQ(sample["rows"][0]["computer"], "PLANTWS01");
    EXPECT_EQ(sample["rows"][0]["message"].get<std::string>().rfind("Starting Microsoft", 0), 0u);
    const Json crafted = server.GetJson("/api/records?log=1/System&count=1");
    EXPECT_EQ(crafted["total"], 6);
    EXPECT_EQ(crafted["rows"][0]["computer"], "<b>WKS01</b>");
  }
  evtkit::win32::SetProgramPathOverride({});
}

}  // namespace
