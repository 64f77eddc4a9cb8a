/*
 * Checks that MessageBoxA passes its arguments to a replaceable handler and returns that handler's
 * answer, and what the default handler does. The handler is process-wide, so each test keeps the
 * previous one and puts it back.
 */
#include "win32/user32/message_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the strings as copies, so they stay valid after the call that passed the pointers.
struct Shown {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
Shown g_shown;

int Record(HWND owner, const char* text, const char* caption, UINT type) {
  g_shown = {owner, text, caption, type};
  // An MB_OK box has no Cancel button, so this answer can only have come from here.
  return IDCANCEL;
}

TEST(MessageBox, GoesToTheHandlerTheHostSet) {
  auto previous = evtkit::win32::SetMessageBoxHandler(Record);
  EXPECT_EQ(MessageBoxA(nullptr, "The operation completed successfully.", "GetLastError", MB_OK | MB_ICONINFORMATION),
            IDCANCEL);
  EXPECT_EQ(g_shown.owner, nullptr);
  EXPECT_EQ(g_shown.text, "The operation completed successfully.");
  EXPECT_EQ(g_shown.caption, "GetLastError");
  EXPECT_EQ(g_shown.type, MB_OK | MB_ICONINFORMATION);
  // A null caption reads "Error", as the platform shows it.
  MessageBoxA(nullptr, "text", nullptr, MB_OK);
  EXPECT_EQ(g_shown.caption, "Error");
  EXPECT_EQ(evtkit::win32::SetMessageBoxHandler(previous), Record);
}

TEST(MessageBox, DefaultHandlerWritesCaptionAndTextToStandardError) {
  auto previous = evtkit::win32::SetMessageBoxHandler(nullptr);
  ::testing::internal::CaptureStderr();
  int answer = MessageBoxA(nullptr, "Access is denied.", "GetLastError", MB_OK | MB_ICONINFORMATION);
  int yes = MessageBoxA(nullptr, "Go on?\r\nSay so.\r\n", "Question", MB_YESNO);
  std::string written = ::testing::internal::GetCapturedStderr();
  evtkit::win32::SetMessageBoxHandler(previous);
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(yes, IDYES);
  // Carriage returns are dropped, and a line end is added only where the text lacks one.
  EXPECT_EQ(written, "GetLastError: Access is denied.\nQuestion: Go on?\nSay so.\n");
}

}  // namespace
