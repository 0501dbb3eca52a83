// The host's S/MIME compose-security stand-in: created by its class ID, it asks to
// encapsulate only when the fields' S/MIME settings ask for it, and its journal keeps
// what each call was given.
#include <gtest/gtest.h>

#include "host/qhHostComponents.h"
#include "host/qhMsgCompFields.h"
#include "host/qhMsgIdentity.h"
#include "host/qhMsgSMIMECompFields.h"
#include "host/qhMsgSendReport.h"
#include "host/qhSMIMEComposeSecure.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMsgComposeSecure.h"

namespace {

// S/MIME fields whose getters fail, as a record does that forwards to S/MIME fields it
// was never given.
class FailingSMIMEFields final : public nsIMsgSMIMECompFields {
 public:
  // Declares QueryInterface, AddRef, Release and an atomic reference count; the NS_IMPL line below
  // the class supplies the bodies.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetSignMessage(PRBool*) override { return NS_ERROR_NULL_POINTER; }
  NS_IMETHOD SetSignMessage(PRBool) override { return NS_ERROR_NULL_POINTER; }
  // Like the other getter, it fails without writing its out-parameter, so a caller that ignored
  // the return code would go on with whatever its own variable held.
  NS_IMETHOD GetRequireEncryptMessage(PRBool*) override { return NS_ERROR_NULL_POINTER; }
  NS_IMETHOD SetRequireEncryptMessage(PRBool) override { return NS_ERROR_NULL_POINTER; }

 private:
  // Release deletes the object, so the destructor is private: an instance on the stack or a direct
  // delete does not compile.
  ~FailingSMIMEFields() = default;
};
// Listing the interface here lets QueryInterface find it, so the object passes as real S/MIME
// fields and the failure shows up only once a getter is called.
NS_IMPL_THREADSAFE_ISUPPORTS1(FailingSMIMEFields, nsIMsgSMIMECompFields)

class SMIMEComposeSecureTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite; creating the object by class ID in SetUp relies
  // on this registration.
  static void SetUpTestSuite() { ASSERT_EQ(NS_OK, QH_RegisterHostComponents()); }
  void SetUp() override {
    // The journal is static and outlives the instances, so entries left by an earlier test would
    // shift the indexes checked here.
    qhSMIMEComposeSecure::ClearJournal();
    static const nsCID kCID = NS_MSGSMIMECOMPOSESECURE_CID;
    nsresult rv;
    mSecure = do_CreateInstance(kCID, &rv);
    ASSERT_EQ(NS_OK, rv);
    ASSERT_TRUE(mSecure);
  }
  // Clearing also puts the configured result back to NS_OK, so a failure set by one test does not
  // reach later users of the class.
  void TearDown() override { qhSMIMEComposeSecure::ClearJournal(); }

  nsCOMPtr<nsIMsgComposeSecure> mSecure;
};

TEST_F(SMIMEComposeSecureTest, AsksToEncapsulateOnlyWhenTheSMIMEFieldsSayso) {
  enum SecurityInfo { kNone, kForeign, kSMIME, kFailingSMIME };
  struct Case {
    const char* name;
    bool withFields;
    SecurityInfo info;
    PRBool sign, encrypt;
    PRBool expected;
  };
  // Either flag alone is enough: the encrypt row has sign PR_FALSE and encrypt PR_TRUE and expects
  // PR_TRUE. The flags are applied only in kSMIME rows; elsewhere they are filler.
  const Case cases[] = {
      {"no fields", false, kNone, PR_FALSE, PR_FALSE, PR_FALSE},
      {"no security info", true, kNone, PR_FALSE, PR_FALSE, PR_FALSE},
      {"security info that is not S/MIME", true, kForeign, PR_FALSE, PR_FALSE, PR_FALSE},
      {"S/MIME asking nothing", true, kSMIME, PR_FALSE, PR_FALSE, PR_FALSE},
      {"S/MIME sign", true, kSMIME, PR_TRUE, PR_FALSE, PR_TRUE},
      {"S/MIME encrypt", true, kSMIME, PR_FALSE, PR_TRUE, PR_TRUE},
      {"S/MIME both", true, kSMIME, PR_TRUE, PR_TRUE, PR_TRUE},
      {"S/MIME getters failing", true, kFailingSMIME, PR_FALSE, PR_FALSE, PR_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIMsgCompFields> fields;
    // Without this the pointer stays null, so a row with withFields false must use kNone: the
    // other kinds call SetSecurityInfo through it.
    if (c.withFields) fields = new qhMsgCompFields();
    // The temporary nsCOMPtr holds a reference for the length of the call, so the new object is
    // released properly whether or not the setter keeps it.
    if (c.info == kForeign) fields->SetSecurityInfo(nsCOMPtr<nsIMsgIdentity>(new qhMsgIdentity()));
    if (c.info == kSMIME) {
      nsCOMPtr<nsIMsgSMIMECompFields> smime = new qhMsgSMIMECompFields();
      smime->SetSignMessage(c.sign);
      smime->SetRequireEncryptMessage(c.encrypt);
      fields->SetSecurityInfo(smime);
    }
    if (c.info == kFailingSMIME) fields->SetSecurityInfo(nsCOMPtr<nsIMsgSMIMECompFields>(new FailingSMIMEFields()));
    // Starts as the opposite of the expected answer, so a call that returned NS_OK without writing
    // the result would fail the next check.
    PRBool result = !c.expected;
    // NS_OK is expected in each row, the failing getters included: trouble reading the settings
    // counts as "no", not as an error.
    EXPECT_EQ(NS_OK, mSecure->RequiresCryptoEncapsulation(nullptr, fields, &result));
    EXPECT_EQ(c.expected, result);
  }
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mSecure->RequiresCryptoEncapsulation(nullptr, nullptr, nullptr));
}

TEST_F(SMIMEComposeSecureTest, JournalKeepsEveryCallWithItsArguments) {
  nsCOMPtr<nsIMsgIdentity> identity = new qhMsgIdentity();
  nsCOMPtr<nsIMsgCompFields> fields = new qhMsgCompFields();
  nsCOMPtr<nsIMsgSendReport> report = new qhMsgSendReport();
  // A made-up address that must never be dereferenced; it is only compared later, and being
  // non-null it differs from a field left unset.
  nsOutputFileStream* stream = reinterpret_cast<nsOutputFileStream*>(0x1234);
  PRBool result;
  ASSERT_EQ(NS_OK, mSecure->RequiresCryptoEncapsulation(identity, fields, &result));
  ASSERT_EQ(NS_OK, mSecure->BeginCryptoEncapsulation(stream, "a@example.org, b@example.org", fields, identity,
                                                     report, PR_TRUE));
  // The NUL at index 1 and the missing terminator mean the length must come from sizeof, which is
  // 5; a string function would stop after one byte.
  const char block[] = {'a', '\0', 'b', '\r', '\n'};
  ASSERT_EQ(NS_OK, mSecure->MimeCryptoWriteBlock(block, sizeof block));
  // A null pointer is accepted when the length is 0 and still makes an entry, with an empty block.
  ASSERT_EQ(NS_OK, mSecure->MimeCryptoWriteBlock(nullptr, 0));
  // This call and the next are refused and leave no entry. That is why the journal holds 5 entries
  // (requires, begin, two writes, finish) and not 7.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mSecure->MimeCryptoWriteBlock(block, -1));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mSecure->MimeCryptoWriteBlock(nullptr, 3));
  ASSERT_EQ(NS_OK, mSecure->FinishCryptoEncapsulation(PR_TRUE, report));

  const std::vector<qhSMIMECall>& journal = qhSMIMEComposeSecure::Journal();
  // Asserted rather than expected, because the indexing below would run past the end of a shorter
  // journal.
  ASSERT_EQ(5u, journal.size());
  for (const qhSMIMECall& call : journal) EXPECT_EQ(static_cast<const void*>(mSecure.get()), call.instance);
  EXPECT_EQ(qhSMIMECall::kRequires, journal[0].method);
  EXPECT_EQ(static_cast<const void*>(identity.get()), journal[0].identity);
  EXPECT_EQ(static_cast<const void*>(fields.get()), journal[0].fields);
  EXPECT_EQ(qhSMIMECall::kBegin, journal[1].method);
  EXPECT_EQ(static_cast<const void*>(stream), journal[1].stream);
  EXPECT_STREQ("a@example.org, b@example.org", journal[1].recipients.get());
  EXPECT_EQ(static_cast<const void*>(fields.get()), journal[1].fields);
  EXPECT_EQ(static_cast<const void*>(identity.get()), journal[1].identity);
  EXPECT_EQ(static_cast<const void*>(report.get()), journal[1].report);
  EXPECT_EQ(PR_TRUE, journal[1].saveOnly);
  EXPECT_EQ(qhSMIMECall::kWrite, journal[2].method);
  // Building the string with an explicit length compares all five bytes, including those after the
  // NUL.
  EXPECT_TRUE(journal[2].block.Equals(nsCString(block, sizeof block)));
  EXPECT_EQ(qhSMIMECall::kWrite, journal[3].method);
  EXPECT_TRUE(journal[3].block.IsEmpty());
  EXPECT_EQ(qhSMIMECall::kFinish, journal[4].method);
  EXPECT_EQ(PR_TRUE, journal[4].abort);
  EXPECT_EQ(static_cast<const void*>(report.get()), journal[4].report);
}

TEST_F(SMIMEComposeSecureTest, ConfiguredResultIsWhatBeginWriteAndFinishReturn) {
  // The result is set on the class, so it applies to the instance SetUp has already created.
  qhSMIMEComposeSecure::SetResult(NS_ERROR_NOT_AVAILABLE);
  // The call is journaled although it returns a failure; the look at entry 0 below depends on
  // that.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mSecure->BeginCryptoEncapsulation(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                      PR_FALSE));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mSecure->MimeCryptoWriteBlock("x", 1));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mSecure->FinishCryptoEncapsulation(PR_FALSE, nullptr));
  // A null recipient list is recorded as empty.
  EXPECT_TRUE(qhSMIMEComposeSecure::Journal()[0].recipients.IsEmpty());
  qhSMIMEComposeSecure::ClearJournal();
  EXPECT_TRUE(qhSMIMEComposeSecure::Journal().empty());
  // Succeeds because ClearJournal dropped the configured failure along with the entries.
  EXPECT_EQ(NS_OK, mSecure->FinishCryptoEncapsulation(PR_FALSE, nullptr));
}

}  // namespace
