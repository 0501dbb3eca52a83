// The window side of the host: the mail session's topmost window, a window's prompter and
// header sink, and the crypto-result collector in the sink's security information -- the
// chain that library code walks to ask the user and to report a result.
#include <gtest/gtest.h>

#include "host/qhCryptoResultSink.h"
#include "host/qhHostComponents.h"
#include "host/qhMsgHeaderSink.h"
#include "host/qhMsgWindow.h"
#include "host/qhPrompt.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMsgHeaderSink.h"
#include "nsIMsgMailSession.h"
#include "nsIMsgWindow.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "pgpmime/engine/nsIQuilMimeHeaderSink.h"

namespace {

// Returns a temporary, so a pointer from W(...).get() is valid only until the end of the full
// expression; pass it straight into a call and do not store it.
nsString W(const char* text) { return NS_ConvertASCIItoUTF16(text); }

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(NS_OK, QH_RegisterHostComponents()); }
  // The service is shared by the tests, so a window added in one is still there in the next unless
  // that test removes it.
  void SetUp() override {
    nsresult rv;
    mSession = do_GetService(NS_MSGMAILSESSION_CONTRACTID, &rv);
    ASSERT_EQ(NS_OK, rv);
  }
  // Hands back the window and, through rv, the session's return code, so a test can check both.
  // getter_AddRefs takes over the reference the getter added, and the returned nsCOMPtr carries it
  // to the caller.
  nsCOMPtr<nsIMsgWindow> Topmost(nsresult* rv) {
    nsCOMPtr<nsIMsgWindow> window;
    *rv = mSession->GetTopmostMsgWindow(getter_AddRefs(window));
    return window;
  }

  nsCOMPtr<nsIMsgMailSession> mSession;
};

TEST_F(WindowTest, TopmostIsTheWindowAddedLastThatIsStillOpen) {
  nsresult rv;
  // Holds only while the session has no windows, so it depends on other tests having cleaned up
  // after themselves.
  EXPECT_EQ(nullptr, Topmost(&rv).get());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, rv);

  nsCOMPtr<nsIMsgWindow> a = do_CreateInstance(NS_MSGWINDOW_CONTRACTID);
  nsCOMPtr<nsIMsgWindow> b = do_CreateInstance(NS_MSGWINDOW_CONTRACTID);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(NS_OK, mSession->AddMsgWindow(a));
  ASSERT_EQ(NS_OK, mSession->AddMsgWindow(b));
  // The order from here on: after a, b the top is b; adding a again makes it b, a with a on top;
  // removing a leaves b on top.
  EXPECT_EQ(b.get(), Topmost(&rv).get());
  EXPECT_EQ(NS_OK, rv);
  // Adding an open window again brings it to the top, without a second entry.
  ASSERT_EQ(NS_OK, mSession->AddMsgWindow(a));
  EXPECT_EQ(a.get(), Topmost(&rv).get());
  ASSERT_EQ(NS_OK, mSession->RemoveMsgWindow(a));
  EXPECT_EQ(b.get(), Topmost(&rv).get());
  // The second removal fails because re-adding a moved its entry; a duplicate would have let this
  // call succeed.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mSession->RemoveMsgWindow(a));
  // Empties the session again, which brings back the null window and NS_ERROR_NOT_AVAILABLE of the
  // start.
  ASSERT_EQ(NS_OK, mSession->RemoveMsgWindow(b));
  EXPECT_EQ(nullptr, Topmost(&rv).get());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, rv);

  EXPECT_EQ(NS_ERROR_NULL_POINTER, mSession->AddMsgWindow(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mSession->GetTopmostMsgWindow(nullptr));
  // One session for the whole process.
  nsCOMPtr<nsIMsgMailSession> again = do_GetService(NS_MSGMAILSESSION_CONTRACTID);
  EXPECT_EQ(mSession.get(), again.get());
}

TEST_F(WindowTest, ResultReachesTheCollectorThroughTheTopmostWindow) {
  nsCOMPtr<nsIMsgWindow> window = new qhMsgWindow();
  nsCOMPtr<nsIMsgHeaderSink> headerSink = new qhMsgHeaderSink();
  nsCOMPtr<qhCryptoResultSink> collector = new qhCryptoResultSink();
  nsCOMPtr<qhPrompt> prompter = new qhPrompt();
  // An unconfigured prompter answers no, so the yes checked below can only come from this setting
  // having travelled through the window.
  prompter->SetConfirmAnswer(PR_TRUE);
  window->SetPrompter(prompter);
  window->SetMsgHeaderSink(headerSink);
  // The cast names the interface by which the collector becomes a plain nsISupports, which keeps
  // the conversion unambiguous should the class have several such bases.
  headerSink->SetSecurityInfo(static_cast<nsIQuilMimeHeaderSink*>(collector.get()));
  ASSERT_EQ(NS_OK, mSession->AddMsgWindow(window));

  // What library code does: topmost window, its prompter; its header sink, the sink's
  // security information as nsIQuilMimeHeaderSink.
  nsresult rv;
  nsCOMPtr<nsIMsgWindow> topmost = Topmost(&rv);
  ASSERT_TRUE(topmost);
  nsCOMPtr<nsIPrompt> prompt;
  ASSERT_EQ(NS_OK, topmost->GetPrompter(getter_AddRefs(prompt)));
  // Starts as PR_FALSE so that the later PR_TRUE shows Confirm wrote its answer.
  PRBool yes = PR_FALSE;
  ASSERT_EQ(NS_OK, prompt->Confirm(W("Title").get(), W("Go on?").get(), &yes));
  EXPECT_EQ(PR_TRUE, yes);
  nsCOMPtr<nsIMsgHeaderSink> sink;
  ASSERT_EQ(NS_OK, topmost->GetMsgHeaderSink(getter_AddRefs(sink)));
  nsCOMPtr<nsISupports> securityInfo;
  ASSERT_EQ(NS_OK, sink->GetSecurityInfo(getter_AddRefs(securityInfo)));
  // The sink hands out only nsISupports; the query yields null if the object lacks the interface,
  // hence the assertion before it is used.
  nsCOMPtr<nsIQuilMimeHeaderSink> reporter = do_QueryInterface(securityInfo.get());
  ASSERT_TRUE(reporter);
  // The second detail is passed as null and is expected back as an empty string in results[0].
  EXPECT_EQ(NS_OK, reporter->ReportCryptoResult(nsCString("file:///m.eml"), 0, QP_STATUS_GOOD_SIGNATURE,
                                                W("Good signature from A").get(), nullptr, W("").get()));
  // A report with no message and no details: an empty URI, exit code -1 and only an error text. It
  // must become a second entry and not replace the first.
  EXPECT_EQ(NS_OK, reporter->ReportCryptoResult(nsCString(), -1, 0, nullptr, nullptr, W("no program").get()));

  // Read through the concrete class, because the reports went in through the interface but the
  // list belongs to the collector; both pointers lead to the same object.
  const auto& results = collector->Results();
  ASSERT_EQ(2u, results.size());
  EXPECT_STREQ("file:///m.eml", results[0].uriSpec.get());
  EXPECT_EQ(0, results[0].exitCode);
  EXPECT_EQ(QP_STATUS_GOOD_SIGNATURE, results[0].statusFlags);
  EXPECT_TRUE(results[0].resultDetail1.Equals(W("Good signature from A")));
  EXPECT_TRUE(results[0].resultDetail2.IsEmpty());
  EXPECT_TRUE(results[1].uriSpec.IsEmpty());
  EXPECT_EQ(-1, results[1].exitCode);
  EXPECT_TRUE(results[1].errorMsg.Equals(W("no program")));
  // The session outlives this test, and the topmost-window test begins by expecting no window,
  // whichever of them runs first.
  ASSERT_EQ(NS_OK, mSession->RemoveMsgWindow(window));

  // A window with nothing set hands out nulls, not errors.
  nsCOMPtr<nsIMsgWindow> bare = new qhMsgWindow();
  nsCOMPtr<nsIPrompt> none(prompter.get());
  // Since success can come with a null prompter, a caller has to test the pointer as well as the
  // return code.
  EXPECT_EQ(NS_OK, bare->GetPrompter(getter_AddRefs(none)));
  EXPECT_EQ(nullptr, none.get());
  EXPECT_EQ(NS_ERROR_NULL_POINTER, bare->GetMsgHeaderSink(nullptr));
}

TEST_F(WindowTest, PrompterRecordsQuestionsAndGivesTheConfiguredAnswers) {
  nsCOMPtr<qhPrompt> prompter = new qhPrompt();
  PRBool ok = PR_TRUE;
  // A marker that is never dereferenced: with value at 0x1 and ok at PR_TRUE, the checks below
  // prove that a cancelled prompt writes both null and PR_FALSE.
  PRUnichar* value = reinterpret_cast<PRUnichar*>(0x1);
  // Unconfigured: no, and cancel.
  ASSERT_EQ(NS_OK, prompter->Confirm(nullptr, W("sure?").get(), &ok));
  EXPECT_EQ(PR_FALSE, ok);
  // The initial text "x" is not handed back on cancel; value becomes null.
  ASSERT_EQ(NS_OK, prompter->Prompt(W("T").get(), W("name?").get(), W("x").get(), &value, &ok));
  EXPECT_EQ(PR_FALSE, ok);
  EXPECT_EQ(nullptr, value);
  ASSERT_EQ(NS_OK, prompter->PromptPassword(W("T").get(), W("passphrase?").get(), &value, &ok));
  EXPECT_EQ(PR_FALSE, ok);
  EXPECT_EQ(nullptr, value);

  // Setting an answer also turns cancel into OK, so the next calls return PR_TRUE along with the
  // text.
  prompter->SetPromptAnswer(W("answer"));
  prompter->SetPasswordAnswer(W("s3cret"));
  ASSERT_EQ(NS_OK, prompter->Prompt(nullptr, nullptr, nullptr, &value, &ok));
  EXPECT_EQ(PR_TRUE, ok);
  ASSERT_NE(nullptr, value);
  EXPECT_TRUE(W("answer").Equals(value));
  // The caller owns the returned buffer and must free it with nsMemory::Free before value is
  // reused, or the first answer leaks.
  nsMemory::Free(value);
  ASSERT_EQ(NS_OK, prompter->PromptPassword(nullptr, W("again").get(), &value, &ok));
  EXPECT_EQ(PR_TRUE, ok);
  ASSERT_NE(nullptr, value);
  EXPECT_TRUE(W("s3cret").Equals(value));
  nsMemory::Free(value);
  // Withdraws the password answer set above, so PromptPassword reports a cancel again.
  prompter->SetPasswordCancels();
  ASSERT_EQ(NS_OK, prompter->PromptPassword(nullptr, nullptr, &value, &ok));
  EXPECT_EQ(PR_FALSE, ok);
  ASSERT_EQ(NS_OK, prompter->Alert(W("A").get(), W("done").get()));

  // Calls refused for a null out-pointer are not recorded, so these two have no row in the table
  // below.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, prompter->Confirm(nullptr, nullptr, nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, prompter->PromptPassword(nullptr, nullptr, nullptr, &ok));

  struct Expected {
    qhPrompt::Question::Kind kind;
    const char* title;
    const char* text;
  };
  // One row for each of the seven accepted calls, in call order. Null titles and texts are
  // recorded as empty: the Prompt call given three nulls is the fourth row, with "" for both.
  const Expected expected[] = {
      {qhPrompt::Question::kConfirm, "", "sure?"},     {qhPrompt::Question::kPrompt, "T", "name?"},
      {qhPrompt::Question::kPassword, "T", "passphrase?"}, {qhPrompt::Question::kPrompt, "", ""},
      {qhPrompt::Question::kPassword, "", "again"},    {qhPrompt::Question::kPassword, "", ""},
      {qhPrompt::Question::kAlert, "A", "done"},
  };
  const auto& questions = prompter->Questions();
  // Asserted first because the loop runs to questions.size() and would read past the table if more
  // questions had been recorded.
  ASSERT_EQ(sizeof expected / sizeof expected[0], questions.size());
  for (size_t i = 0; i < questions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].kind, questions[i].kind);
    EXPECT_TRUE(questions[i].title.Equals(W(expected[i].title)));
    EXPECT_TRUE(questions[i].text.Equals(W(expected[i].text)));
  }
}

}  // namespace
