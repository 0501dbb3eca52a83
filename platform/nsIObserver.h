// nsIObserver and nsIObserverService: topic notifications such as "xpcom-shutdown".
// The service may be used from any thread; observers are called on the notifying thread
// with no lock held.
#ifndef QUILMIME_PLATFORM_NSIOBSERVER_H
#define QUILMIME_PLATFORM_NSIOBSERVER_H

#include "nsISupports.h"

#define NS_XPCOM_SHUTDOWN_OBSERVER_ID "xpcom-shutdown"

class nsIObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xc7ccc552, 0x0861, 0x4d9a, {0xb0, 0xb5, 0xa1, 0xf9, 0xbd, 0x17, 0xe6, 0x6d}})
  NS_IMETHOD Observe(nsISupports* subject, const char* topic, const PRUnichar* data) = 0;
};

class nsIObserverService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x46394914, 0x3475, 0x466a, {0xa0, 0x81, 0x19, 0x8e, 0x31, 0x5f, 0xd4, 0xc6}})
  // Holds a strong reference until RemoveObserver (ownsWeak is accepted and ignored).
  // NS_ERROR_NULL_POINTER for a null observer or topic.
  NS_IMETHOD AddObserver(nsIObserver* observer, const char* topic, PRBool ownsWeak) = 0;
  // NS_ERROR_FAILURE when the pair was not registered.
  NS_IMETHOD RemoveObserver(nsIObserver* observer, const char* topic) = 0;
  // Calls every observer of topic, in the order they were added.
  NS_IMETHOD NotifyObservers(nsISupports* subject, const char* topic, const PRUnichar* data) = 0;
};

#endif
