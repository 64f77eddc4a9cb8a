// RULSECURITY.DLL, as the translator loads it from the program's directory. The insertion
// strings are those of real Security log records (Windows 7 and Windows Server 2003 layouts).
#include "shipped_modules.h"
#include "test_record.h"

namespace {

using evtkit::test::TestRecord;

class SecurityModule : public evtkit::test::ShippedModules {
 protected:
  static CEvtInfo TranslateSecurity(DWORD eventId, WORD type, std::initializer_list<std::string> strings,
                                    const char* source = "Microsoft-Windows-Security-Auditing") {
    return Translate(TestRecord().Event(eventId, type, 12544).Source(source).Computer("WIN-03DLIIOFRRA").Strings(strings).Build(),
                     "TranslateSecurityLogon");
  }
};

std::initializer_list<std::string> kNetworkLogon4624 = {
    "S-1-5-18", "WIN-03DLIIOFRRA$", "WORKGROUP", "0x00000000000003e7", "S-1-5-21-2603537626-3982775912-406486804-1000",
    "fsir", "WIN-03DLIIOFRRA", "0x00000000000e00b6", "3", "NtLmSsp ", "NTLM", "FILESERVER",
    "{00000000-0000-0000-0000-000000000000}", "-", "NTLM V2", "128", "0x0000000000000194",
    "C:\\Windows\\System32\\winlogon.exe", "192.168.56.10", "49158"};

TEST_F(SecurityModule, ASuccessfulLogonBecomesNamedFields) {
  CEvtInfo info = TranslateSecurity(4624, EVENTLOG_AUDIT_SUCCESS, kNetworkLogon4624);
  EXPECT_EQ(info.GetDecorClass(), "LOGON_SUCCESS");
  // The header of the generic module comes first.
  EXPECT_EQ(FieldsOf(info).front()->m_Name, "RecordNumber");
  EXPECT_EQ(ValueOf(info, "TargetUser"), "fsir");
  EXPECT_EQ(ValueOf(info, "TargetDomain"), "WIN-03DLIIOFRRA");
  EXPECT_EQ(ValueOf(info, "SubjectUser"), "WIN-03DLIIOFRRA$");
  EXPECT_EQ(ValueOf(info, "LogonId"), "0x00000000000e00b6");
  EXPECT_EQ(ValueOf(info, "Workstation"), "FILESERVER");
  EXPECT_EQ(ValueOf(info, "ProcessName"), "C:\\Windows\\System32\\winlogon.exe");
  EXPECT_EQ(ValueOf(info, "SourceAddress"), "192.168.56.10");
  EXPECT_EQ(ValueOf(info, "SourcePort"), "49158");
  const CField* logonType = Find(info, "LogonType");
  ASSERT_NE(logonType, nullptr);
  EXPECT_EQ(logonType->m_FieldType, CField::OUTTYPE_INTEGER);
  EXPECT_EQ(logonType->m_Value, 3u);
  EXPECT_EQ(logonType->m_Trans2, "Network");
  EXPECT_EQ(ValueOf(info, "Outcome", true), "Successful logon");
  EXPECT_EQ(ValueOf(info, "LogonTypeName", true), "Network");
  EXPECT_EQ(ValueOf(info, "Account", true), "WIN-03DLIIOFRRA\\fsir");
  EXPECT_EQ(KeysOf(info), (std::vector<std::string>{"LOGON:WIN-03DLIIOFRRA:0x00000000000e00b6",
                                                     "ACCOUNT:WIN-03DLIIOFRRA\\FSIR", "ADDRESS:192.168.56.10"}));
}

TEST_F(SecurityModule, ALogonAndItsLogoffShareTheLogonKey) {
  CEvtInfo logon = TranslateSecurity(4624, EVENTLOG_AUDIT_SUCCESS, kNetworkLogon4624);
  CEvtInfo logoff = TranslateSecurity(
      4634, EVENTLOG_AUDIT_SUCCESS,
      {"S-1-5-21-2603537626-3982775912-406486804-1000", "fsir", "WIN-03DLIIOFRRA", "0x00000000000e00b6", "3"});
  EXPECT_EQ(logoff.GetDecorClass(), "LOGOFF");
  EXPECT_EQ(KeysOf(logoff).front(), KeysOf(logon).front());
  CEvtInfo userLogoff = TranslateSecurity(
      4647, EVENTLOG_AUDIT_SUCCESS, {"S-1-5-21-2603537626-3982775912-406486804-1000", "fsir", "WIN-03DLIIOFRRA", "0xe00b6"});
  EXPECT_EQ(KeysOf(userLogoff).front(), KeysOf(logon).front());
}

TEST_F(SecurityModule, OlderLogonEventsUseTheirOwnLayoutsAndLogonIdForm) {
  // Windows Server 2003: 528 with 15 strings, 538 with 4, the logon id as "(high,low)".
  CEvtInfo logon = TranslateSecurity(528, EVENTLOG_AUDIT_SUCCESS,
                                     {"alice", "CORP", "(0x0,0xE00B6)", "10", "User32  ", "Negotiate", "WKS12",
                                      "{6f1c0a3e-0000-0000-0000-000000000000}", "WKS12$", "CORP", "(0x0,0x3E7)", "540",
                                      "-", "10.1.2.3", "3389"},
                                     "Security");
  EXPECT_EQ(logon.GetDecorClass(), "LOGON_SUCCESS");
  EXPECT_EQ(ValueOf(logon, "TargetUser"), "alice");
  EXPECT_EQ(ValueOf(logon, "LogonTypeName", true), "RemoteInteractive");
  EXPECT_EQ(ValueOf(logon, "SubjectLogonId"), "(0x0,0x3E7)");
  EXPECT_EQ(ValueOf(logon, "ProcessId"), "540");
  EXPECT_EQ(KeysOf(logon), (std::vector<std::string>{"LOGON:WIN-03DLIIOFRRA:0x00000000000e00b6", "ACCOUNT:CORP\\ALICE",
                                                      "ADDRESS:10.1.2.3"}));
  CEvtInfo logoff = TranslateSecurity(538, EVENTLOG_AUDIT_SUCCESS, {"alice", "CORP", "(0x0,0xE00B6)", "10"}, "Security");
  EXPECT_EQ(logoff.GetDecorClass(), "LOGOFF");
  EXPECT_EQ(KeysOf(logoff).front(), KeysOf(logon).front());

  // Windows 2000 wrote seven strings: the later ones are absent, not empty.
  CEvtInfo w2k = TranslateSecurity(528, EVENTLOG_AUDIT_SUCCESS,
                                   {"bob", "CORP", "(0x0,0x1234)", "2", "User32  ", "Negotiate", "WKS1"}, "Security");
  EXPECT_EQ(ValueOf(w2k, "Workstation"), "WKS1");
  EXPECT_EQ(Find(w2k, "SourceAddress"), nullptr);
  EXPECT_EQ(KeysOf(w2k).size(), 2u);
}

TEST_F(SecurityModule, FailedLogonsCarryTheirReason) {
  CEvtInfo failed = TranslateSecurity(
      4625, EVENTLOG_AUDIT_FAILURE,
      {"S-1-5-18", "TEMPORAL$", "WORKGROUP", "0x00000000000003e7", "S-1-0-0", "Administrator", "TEMPORAL", "0xc000006d",
       "%%2313", "0xc000006a", "10", "User32 ", "Negotiate", "TEMPORAL", "-", "-", "0", "0x0000000000000c38",
       "C:\\Windows\\System32\\winlogon.exe", "23.94.153.202", "60167"});
  EXPECT_EQ(failed.GetDecorClass(), "LOGON_FAILURE");
  const CField* status = Find(failed, "Status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->m_Value, 0xC000006Du);
  EXPECT_EQ(status->m_Trans, "0xC000006D");
  EXPECT_EQ(ValueOf(failed, "FailureReason"), "%%2313");
  EXPECT_EQ(ValueOf(failed, "FailureReasonText", true), "User name is correct but the password is wrong");
  EXPECT_EQ(ValueOf(failed, "LogonTypeName", true), "RemoteInteractive");
  EXPECT_EQ(KeysOf(failed), (std::vector<std::string>{"ACCOUNT:TEMPORAL\\ADMINISTRATOR", "ADDRESS:23.94.153.202"}));

  const std::pair<DWORD, const char*> legacy[] = {
      {529, "Unknown user name or bad password"}, {531, "Account currently disabled"}, {539, "Account locked out"}};
  for (const auto& [id, reason] : legacy) {
    CEvtInfo info = TranslateSecurity(id, EVENTLOG_AUDIT_FAILURE,
                                      {"mallory", "CORP", "3", "NtLmSsp ", "NTLM", "ATTACKER", "-", "-", "-", "-", "-",
                                       "203.0.113.9", "1025"},
                                      "Security");
    EXPECT_EQ(info.GetDecorClass(), "LOGON_FAILURE") << id;
    EXPECT_EQ(ValueOf(info, "FailureReasonText", true), reason) << id;
    EXPECT_EQ(ValueOf(info, "Workstation"), "ATTACKER") << id;
    EXPECT_EQ(ValueOf(info, "SourceAddress"), "203.0.113.9") << id;
  }
}

TEST_F(SecurityModule, ExplicitCredentialsAndSessions) {
  CEvtInfo explicitLogon = TranslateSecurity(
      4648, EVENTLOG_AUDIT_SUCCESS,
      {"S-1-5-18", "WIN-03DLIIOFRRA$", "WORKGROUP", "0x00000000000003e7", "{00000000-0000-0000-0000-000000000000}", "fsir",
       "WIN-03DLIIOFRRA", "{00000000-0000-0000-0000-000000000000}", "localhost", "localhost", "0x0000000000000194",
       "C:\\Windows\\System32\\winlogon.exe", "127.0.0.1", "0"});
  EXPECT_EQ(explicitLogon.GetDecorClass(), "LOGON_EXPLICIT_CREDENTIALS");
  EXPECT_EQ(ValueOf(explicitLogon, "TargetServer"), "localhost");
  CEvtInfo reconnected = TranslateSecurity(4778, EVENTLOG_AUDIT_SUCCESS,
                                           {"fsir", "WIN-03DLIIOFRRA", "0x1d2f3", "RDP-Tcp#3", "LAPTOP", "10.0.0.8"});
  EXPECT_EQ(reconnected.GetDecorClass(), "SESSION_RECONNECTED");
  EXPECT_EQ(ValueOf(reconnected, "ClientName"), "LAPTOP");
  EXPECT_EQ(KeysOf(reconnected).front(), "LOGON:WIN-03DLIIOFRRA:0x000000000001d2f3");
}

TEST_F(SecurityModule, OtherEventsAndOtherSourcesGetTheHeaderAlone) {
  CEvtInfo other = TranslateSecurity(4672, EVENTLOG_AUDIT_SUCCESS, {"S-1-5-18", "SYSTEM", "NT AUTHORITY", "0x3e7"});
  EXPECT_EQ(other.GetDecorClass(), "AUDIT_SUCCESS");
  EXPECT_EQ(Find(other, "TargetUser"), nullptr);
  EXPECT_EQ(other.GetMatchKeyCount(), 0u);
  // Event 528 of another source is not a logon.
  CEvtInfo foreign = TranslateSecurity(528, EVENTLOG_INFORMATION_TYPE, {"alice", "CORP", "(0x0,0x1)", "2"}, "MyService");
  EXPECT_EQ(foreign.GetDecorClass(), "INFORMATION");
  EXPECT_EQ(Find(foreign, "TargetUser"), nullptr);
}

TEST_F(SecurityModule, MissingAndMalformedValuesGiveNoKeys) {
  CEvtInfo info = TranslateSecurity(4634, EVENTLOG_AUDIT_SUCCESS, {"S-1-0-0", "-", "-", "not a logon id", "x"});
  EXPECT_EQ(info.GetDecorClass(), "LOGOFF");
  EXPECT_EQ(info.GetMatchKeyCount(), 0u);
  EXPECT_EQ(ValueOf(info, "LogonType"), "x");
  EXPECT_EQ(Find(info, "LogonTypeName", true), nullptr);
  CEvtInfo none = TranslateSecurity(4624, EVENTLOG_AUDIT_SUCCESS, {});
  EXPECT_EQ(none.GetDecorClass(), "LOGON_SUCCESS");
  EXPECT_EQ(none.GetMatchKeyCount(), 0u);
}

}  // namespace
