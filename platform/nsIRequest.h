// Requests, their observers and stream listeners, and load groups.
#ifndef QUILMIME_PLATFORM_NSIREQUEST_H
#define QUILMIME_PLATFORM_NSIREQUEST_H

#include "nsIInputStream.h"
#include "nsString.h"

class nsILoadGroup;
class nsIInterfaceRequestor;
typedef PRUint32 nsLoadFlags;

class nsIRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x8d0426c0, 0x851d, 0x4a37, {0xa6, 0x32, 0xcf, 0xd4, 0x86, 0x80, 0x32, 0x7e}})
  enum : nsLoadFlags {
    LOAD_NORMAL = 0,
    LOAD_BACKGROUND = 1 << 0,  // no progress notifications for this request
    INHIBIT_CACHING = 1 << 7,
    LOAD_BYPASS_CACHE = 1 << 9,
  };
  NS_IMETHOD GetName(nsACString& name) = 0;
  NS_IMETHOD IsPending(PRBool* pending) = 0;
  NS_IMETHOD GetStatus(nsresult* status) = 0;
  NS_IMETHOD Cancel(nsresult status) = 0;
  NS_IMETHOD Suspend() = 0;
  NS_IMETHOD Resume() = 0;
  NS_IMETHOD GetLoadGroup(nsILoadGroup** loadGroup) = 0;
  NS_IMETHOD SetLoadGroup(nsILoadGroup* loadGroup) = 0;
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) = 0;
  NS_IMETHOD SetLoadFlags(nsLoadFlags flags) = 0;
};

class nsIRequestObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xc59e890d, 0x7f90, 0x45f3, {0xba, 0xff, 0x78, 0x1a, 0xee, 0x4b, 0x4d, 0xef}})
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) = 0;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) = 0;
};

class nsIStreamListener : public nsIRequestObserver {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x79094a3b, 0xe183, 0x4772, {0x92, 0x2a, 0x8a, 0x12, 0x6f, 0xd9, 0x38, 0x7d}})
  // stream is valid only during the call; the listener reads up to count bytes of it.
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) = 0;
};

class nsILoadGroup : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x6faf9798, 0xb7b6, 0x41b7, {0x99, 0xff, 0x95, 0x98, 0x46, 0x5e, 0xa2, 0x6a}})
  NS_IMETHOD GetGroupObserver(nsIRequestObserver** observer) = 0;
  NS_IMETHOD SetGroupObserver(nsIRequestObserver* observer) = 0;
  NS_IMETHOD GetDefaultLoadRequest(nsIRequest** request) = 0;
  NS_IMETHOD SetDefaultLoadRequest(nsIRequest* request) = 0;
  // The group observer hears OnStartRequest / OnStopRequest for each request added /
  // removed. RemoveRequest of a request that is not in the group fails.
  NS_IMETHOD AddRequest(nsIRequest* request, nsISupports* context) = 0;
  NS_IMETHOD RemoveRequest(nsIRequest* request, nsISupports* context, nsresult status) = 0;
  NS_IMETHOD GetActiveCount(PRUint32* count) = 0;
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) = 0;
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) = 0;
};

#endif
