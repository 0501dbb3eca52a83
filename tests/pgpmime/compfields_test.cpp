// The OpenPGP compose-fields record: its five values, and its S/MIME face forwarding to
// the host's fields given to Init.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/qhMsgSMIMECompFields.h"
#include "nsCOMPtr.h"
#include "nsIMsgSMIMECompFields.h"
#include "nsIRequest.h"
#include "pgpmime/nsQuilMsgCompFields.h"

// This program's allocations can be made to fail, as they do when memory runs out: the
// plain and array forms of new and delete are replaced, all with malloc and free.
std::atomic<bool> sFailAllocations{false};

namespace {
void* Allocate(std::size_t size) noexcept { return sFailAllocations.load() ? nullptr : malloc(size ? size : 1); }
}  // namespace

void* operator new(std::size_t size) {
  void* memory = Allocate(size);
  if (!memory) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// The compiler cannot see that these frees match the mallocs above when it inlines them
// into the standard library's callers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, std::size_t) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

class CompFieldsTest : public testing::Test {
 protected:
  void SetUp() override { mFields = new nsQuilMsgCompFields(); }
  nsCOMPtr<nsIMsgSMIMECompFields> SMIMEFace() {
    nsCOMPtr<nsIMsgSMIMECompFields> face = do_QueryInterface(mFields.get());
    return face;
  }
  nsCOMPtr<nsIQuilMsgCompFields> mFields;
};

TEST_F(CompFieldsTest, NewRecordIsEmpty) {
  PRUint32 flags = 7;
  EXPECT_EQ(NS_OK, mFields->GetEngineFlags(&flags));
  EXPECT_EQ(0u, flags);
  flags = 7;
  EXPECT_EQ(NS_OK, mFields->GetSendFlags(&flags));
  EXPECT_EQ(0u, flags);
  nsCString text("stale");
  EXPECT_EQ(NS_OK, mFields->GetSenderEmailAddr(text));
  EXPECT_TRUE(text.IsEmpty());
  text.Assign("stale");
  EXPECT_EQ(NS_OK, mFields->GetRecipients(text));
  EXPECT_TRUE(text.IsEmpty());
  // No default hash here: an empty word leaves the choice to the compose hook.
  text.Assign("stale");
  EXPECT_EQ(NS_OK, mFields->GetHashAlgorithm(text));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mFields->GetEngineFlags(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mFields->GetSendFlags(nullptr));
}

TEST_F(CompFieldsTest, ValuesReadBackAsSetAndEmptyStaysEmpty) {
  typedef nsresult (nsIQuilMsgCompFields::*Setter)(const nsACString&);
  typedef nsresult (nsIQuilMsgCompFields::*Getter)(nsACString&);
  struct Case {
    const char* name;
    Setter set;
    Getter get;
  };
  const Case cases[] = {
      {"sender", &nsIQuilMsgCompFields::SetSenderEmailAddr, &nsIQuilMsgCompFields::GetSenderEmailAddr},
      {"recipients", &nsIQuilMsgCompFields::SetRecipients, &nsIQuilMsgCompFields::GetRecipients},
      {"hash", &nsIQuilMsgCompFields::SetHashAlgorithm, &nsIQuilMsgCompFields::GetHashAlgorithm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCString value(c.name);
    value.Append(" <a@example.org>, b@example.org");
    EXPECT_EQ(NS_OK, ((*mFields).*c.set)(value));
    nsCString read;
    EXPECT_EQ(NS_OK, ((*mFields).*c.get)(read));
    EXPECT_STREQ(value.get(), read.get());
    EXPECT_EQ(NS_OK, ((*mFields).*c.set)(nsCString()));
    read.Assign("stale");
    EXPECT_EQ(NS_OK, ((*mFields).*c.get)(read));
    EXPECT_TRUE(read.IsEmpty());
  }
  EXPECT_EQ(NS_OK, mFields->SetEngineFlags(0xdeadbeef));
  EXPECT_EQ(NS_OK, mFields->SetSendFlags(0x83));
  PRUint32 engine = 0, send = 0;
  mFields->GetEngineFlags(&engine);
  mFields->GetSendFlags(&send);
  EXPECT_EQ(0xdeadbeefu, engine);
  EXPECT_EQ(0x83u, send);
}

// A copy that memory cannot be found for fails with NS_ERROR_OUT_OF_MEMORY; the
// exception does not leave the record, and the value stays as it was.
TEST_F(CompFieldsTest, CopyWithoutMemoryIsOutOfMemory) {
  typedef nsresult (nsIQuilMsgCompFields::*Setter)(const nsACString&);
  typedef nsresult (nsIQuilMsgCompFields::*Getter)(nsACString&);
  struct Case {
    const char* name;
    Setter set;
    Getter get;
  };
  const Case cases[] = {
      {"sender", &nsIQuilMsgCompFields::SetSenderEmailAddr, &nsIQuilMsgCompFields::GetSenderEmailAddr},
      {"recipients", &nsIQuilMsgCompFields::SetRecipients, &nsIQuilMsgCompFields::GetRecipients},
      {"hash", &nsIQuilMsgCompFields::SetHashAlgorithm, &nsIQuilMsgCompFields::GetHashAlgorithm},
  };
  // Longer than a string keeps without an allocation of its own.
  const nsCString before("Alice Example <alice@example.org>, Bob <bob@example.org>");
  const nsCString after("Carol Example <carol@example.org>, Dave <dave@example.org>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(NS_OK, ((*mFields).*c.set)(before));
    sFailAllocations = true;
    nsresult setResult = ((*mFields).*c.set)(after);
    nsCString read;
    nsresult getResult = ((*mFields).*c.get)(read);
    sFailAllocations = false;
    EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, setResult);
    EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, getResult);
    EXPECT_TRUE(read.IsEmpty());
    EXPECT_EQ(NS_OK, ((*mFields).*c.get)(read));
    EXPECT_STREQ(before.get(), read.get());
  }
}

TEST_F(CompFieldsTest, AnswersBothFacesAndNothingElse) {
  nsCOMPtr<nsIMsgSMIMECompFields> smime = SMIMEFace();
  ASSERT_TRUE(smime);
  nsCOMPtr<nsISupports> viaFields = do_QueryInterface(mFields.get());
  nsCOMPtr<nsISupports> viaSMIME = do_QueryInterface(smime.get());
  EXPECT_EQ(viaFields.get(), viaSMIME.get());
  nsCOMPtr<nsIQuilMsgCompFields> back = do_QueryInterface(smime.get());
  EXPECT_EQ(mFields.get(), back.get());
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, mFields->QueryInterface(NS_GET_IID(nsIRequestObserver), &other));
  EXPECT_EQ(nullptr, other);
}

TEST_F(CompFieldsTest, SMIMEFaceForwardsToTheFieldsGivenLast) {
  nsCOMPtr<nsIMsgSMIMECompFields> smime = SMIMEFace();
  PRBool flag = PR_TRUE;
  // Before Init, and after Init with null: nothing to forward to.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after Init(null)" : "before Init");
    if (round) {
      EXPECT_EQ(NS_OK, mFields->Init(nullptr));
    }
    EXPECT_EQ(NS_ERROR_NULL_POINTER, smime->GetSignMessage(&flag));
    EXPECT_EQ(NS_ERROR_NULL_POINTER, smime->SetSignMessage(PR_TRUE));
    EXPECT_EQ(NS_ERROR_NULL_POINTER, smime->GetRequireEncryptMessage(&flag));
    EXPECT_EQ(NS_ERROR_NULL_POINTER, smime->SetRequireEncryptMessage(PR_TRUE));
  }

  nsCOMPtr<nsIMsgSMIMECompFields> first = new qhMsgSMIMECompFields();
  nsCOMPtr<nsIMsgSMIMECompFields> second = new qhMsgSMIMECompFields();
  ASSERT_EQ(NS_OK, mFields->Init(first));
  ASSERT_EQ(NS_OK, mFields->Init(second));
  EXPECT_EQ(NS_OK, smime->SetSignMessage(PR_TRUE));
  EXPECT_EQ(NS_OK, smime->SetRequireEncryptMessage(PR_TRUE));
  PRBool sign = PR_FALSE, encrypt = PR_FALSE;
  second->GetSignMessage(&sign);
  second->GetRequireEncryptMessage(&encrypt);
  EXPECT_TRUE(sign);
  EXPECT_TRUE(encrypt);
  first->GetSignMessage(&sign);
  first->GetRequireEncryptMessage(&encrypt);
  EXPECT_FALSE(sign);
  EXPECT_FALSE(encrypt);
  // Reads come from the host's object, and its own results come back unchanged.
  second->SetSignMessage(PR_FALSE);
  flag = PR_TRUE;
  EXPECT_EQ(NS_OK, smime->GetSignMessage(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, smime->GetRequireEncryptMessage(nullptr));
}

}  // namespace
