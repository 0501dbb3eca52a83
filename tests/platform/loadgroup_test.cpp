// The load group: members added and removed with the group observer told, the active
// count, the refusals (unknown, twice, an observer that refuses the start), and Cancel
// reaching every member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsIChannel.h"
#include "nsIComponentManager.h"
#include "nsPlatformCID.h"

namespace {

// Runs a load group against fake members and a fake observer that write down what the group tells
// them. Request logs each Cancel and Observer each start and stop, all into this one list, so a
// single comparison covers both which calls came and in what order. SetUp empties the list and
// makes a new group with an observer; the tests then add, remove or cancel requests and read the
// list and the active count. A request named "refused" is the one whose start the observer turns
// down.
std::vector<std::string> gLog;

class Request final : public nsIRequest {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit Request(const char* name) : mName(name) {}
  NS_IMETHOD GetName(nsACString& name) override {
    name.Assign(mName.c_str());
    return NS_OK;
  }
  NS_IMETHOD IsPending(PRBool* pending) override {
    *pending = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  // Only records the call; a member does not take itself out of the group when cancelled.
  NS_IMETHOD Cancel(nsresult status) override {
    char text[64];
    // Hex without a prefix: NS_OK reads 0 and NS_BINDING_ABORTED 804b0002. A name too long for the
    // 64 bytes is cut off.
    snprintf(text, sizeof text, "cancel %s %x", mName.c_str(), status);
    gLog.push_back(text);
    return NS_OK;
  }
  NS_IMETHOD Suspend() override { return NS_OK; }
  NS_IMETHOD Resume() override { return NS_OK; }
  // A member claims no group, and SetLoadGroup below keeps nothing of what it is given.
  NS_IMETHOD GetLoadGroup(nsILoadGroup** group) override {
    *group = nullptr;
    return NS_OK;
  }
  NS_IMETHOD SetLoadGroup(nsILoadGroup*) override { return NS_OK; }
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override {
    *flags = 0;
    return NS_OK;
  }
  NS_IMETHOD SetLoadFlags(nsLoadFlags) override { return NS_OK; }

 private:
  ~Request() = default;
  std::string mName;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Request, nsIRequest)

std::string NameOf(nsIRequest* request) {
  nsCString name;
  request->GetName(name);
  return name.get();
}

class Observer final : public nsIRequestObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override {
    // Logged before the refusal is decided, so that a refused start is in the list too.
    gLog.push_back("start " + NameOf(request) + (context ? " with context" : ""));
    // A failure here does count for the group: AddRequest returns it and does not keep the
    // request.
    return NameOf(request) == "refused" ? NS_ERROR_ABORT : NS_OK;
  }
  // Fails each time, and RemoveRequest must still give NS_OK.
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports*, nsresult status) override {
    char text[64];
    snprintf(text, sizeof text, "stop %s %x", NameOf(request).c_str(), status);
    gLog.push_back(text);
    return NS_ERROR_FAILURE;  // not the caller's concern
  }

 private:
  ~Observer() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Observer, nsIRequestObserver)

class LoadGroupTest : public testing::Test {
 protected:
  void SetUp() override {
    // The list is a global and would carry over lines from the test before.
    gLog.clear();
    nsresult rv = NS_OK;
    group = do_CreateInstance(NS_LOADGROUP_CONTRACTID, &rv);
    ASSERT_EQ(NS_OK, rv);
    observer = new Observer();
    ASSERT_EQ(NS_OK, group->SetGroupObserver(observer));
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp stopped at a failed ASSERT, so group may still be null.
    if (group) group->SetGroupObserver(nullptr);
  }
  PRUint32 Active() {
    // A marker that no test expects, so that a call which stores nothing is noticed.
    PRUint32 count = 99;
    EXPECT_EQ(NS_OK, group->GetActiveCount(&count));
    return count;
  }
  nsCOMPtr<nsILoadGroup> group;
  nsCOMPtr<nsIRequestObserver> observer;
};

TEST_F(LoadGroupTest, ObserverHearsEachStartAndStop) {
  nsCOMPtr<nsIRequest> a = new Request("a"), b = new Request("b");
  nsCOMPtr<nsIRequestObserver> got;
  ASSERT_EQ(NS_OK, group->GetGroupObserver(getter_AddRefs(got)));
  EXPECT_EQ(observer.get(), got.get());
  PRBool pending = PR_TRUE;
  EXPECT_EQ(NS_OK, group->IsPending(&pending));
  // An observer alone does not make the group pending; its members do.
  EXPECT_FALSE(pending);

  EXPECT_EQ(NS_OK, group->AddRequest(a, nullptr));
  // Here a serves as the context, which gives its line in the log the extra words.
  EXPECT_EQ(NS_OK, group->AddRequest(b, a));
  EXPECT_EQ(2u, Active());
  EXPECT_EQ(NS_OK, group->IsPending(&pending));
  EXPECT_TRUE(pending);
  EXPECT_EQ(NS_OK, group->RemoveRequest(a, nullptr, NS_OK));
  EXPECT_EQ(1u, Active());
  // The status given on removal is the one the observer hears: 0 for a, 804b0002 for b.
  EXPECT_EQ(NS_OK, group->RemoveRequest(b, nullptr, NS_BINDING_ABORTED));
  EXPECT_EQ(0u, Active());
  EXPECT_EQ((std::vector<std::string>{"start a", "start b with context", "stop a 0", "stop b 804b0002"}), gLog);
}

TEST_F(LoadGroupTest, RefusalsLeaveTheGroupAsItWas) {
  nsCOMPtr<nsIRequest> a = new Request("a"), refused = new Request("refused"), stranger = new Request("x");
  ASSERT_EQ(NS_OK, group->AddRequest(a, nullptr));
  // Refused without telling the observer: the list below has "start a" only once.
  EXPECT_EQ(NS_ERROR_FAILURE, group->AddRequest(a, nullptr));
  EXPECT_EQ(NS_ERROR_ABORT, group->AddRequest(refused, nullptr));  // the observer's failure
  // The refused request was never kept, so to the group it is as unknown as the stranger.
  EXPECT_EQ(NS_ERROR_FAILURE, group->RemoveRequest(refused, nullptr, NS_OK));
  EXPECT_EQ(NS_ERROR_FAILURE, group->RemoveRequest(stranger, nullptr, NS_OK));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, group->AddRequest(nullptr, nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, group->RemoveRequest(nullptr, nullptr, NS_OK));
  EXPECT_EQ(1u, Active());
  // None of the failed removals brought a stop.
  EXPECT_EQ((std::vector<std::string>{"start a", "start refused"}), gLog);
  // Without an observer, adding and removing still count.
  ASSERT_EQ(NS_OK, group->SetGroupObserver(nullptr));
  EXPECT_EQ(NS_OK, group->RemoveRequest(a, nullptr, NS_OK));
  EXPECT_EQ(0u, Active());
}

TEST_F(LoadGroupTest, CancelReachesEveryMember) {
  nsCOMPtr<nsIRequest> a = new Request("a"), b = new Request("b");
  ASSERT_EQ(NS_OK, group->AddRequest(a, nullptr));
  ASSERT_EQ(NS_OK, group->AddRequest(b, nullptr));
  // Drops the two starts, so that the comparison below is about Cancel alone.
  gLog.clear();
  // Cancel wants a failure code as its reason: NS_OK is turned down, and no member is told.
  EXPECT_EQ(NS_ERROR_FAILURE, group->Cancel(NS_OK));
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(NS_OK, group->Cancel(NS_BINDING_ABORTED));
  EXPECT_EQ((std::vector<std::string>{"cancel a 804b0002", "cancel b 804b0002"}), gLog);
  // Starts as a failure, so that NS_OK must come from the call: the group does not take the cancel
  // code as its own status.
  nsresult status = NS_ERROR_FAILURE;
  EXPECT_EQ(NS_OK, group->GetStatus(&status));
  EXPECT_EQ(NS_OK, status);
}

TEST_F(LoadGroupTest, AttributesKeepWhatIsSet) {
  nsCOMPtr<nsIRequest> main = new Request("main page");
  ASSERT_EQ(NS_OK, group->SetDefaultLoadRequest(main));
  nsCOMPtr<nsIRequest> got;
  ASSERT_EQ(NS_OK, group->GetDefaultLoadRequest(getter_AddRefs(got)));
  EXPECT_EQ(main.get(), got.get());
  nsCString name;
  // The group answers with the name of its default request.
  EXPECT_EQ(NS_OK, group->GetName(name));
  EXPECT_STREQ("main page", name.get());
  ASSERT_EQ(NS_OK, group->SetLoadFlags(nsIRequest::LOAD_BACKGROUND));
  nsLoadFlags flags = 0;
  EXPECT_EQ(NS_OK, group->GetLoadFlags(&flags));
  EXPECT_EQ(nsLoadFlags(nsIRequest::LOAD_BACKGROUND), flags);
  nsCOMPtr<nsILoadGroup> parent = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  ASSERT_EQ(NS_OK, group->SetLoadGroup(parent));
  nsCOMPtr<nsILoadGroup> gotParent;
  EXPECT_EQ(NS_OK, group->GetLoadGroup(getter_AddRefs(gotParent)));
  EXPECT_EQ(parent.get(), gotParent.get());
  nsCOMPtr<nsIInterfaceRequestor> callbacks;
  EXPECT_EQ(NS_OK, group->GetNotificationCallbacks(getter_AddRefs(callbacks)));
  // Never set: the call succeeds with null instead of failing.
  EXPECT_EQ(nullptr, callbacks.get());
  nsCOMPtr<nsIRequest> asRequest = do_QueryInterface(group.get());
  EXPECT_TRUE(asRequest);
}

}  // namespace
