// The asynchronous stream listener: a stream listener that moves every call it receives
// onto the event queue of a chosen thread (the thread that called Init when no queue is
// given), in order, for the listener it wraps. The producer's stream is valid only during
// its call, so the offered bytes are taken at once and handed on as a stream of its own.
// Created by its class ID.
#ifndef QUILMIME_PLATFORM_NSIASYNCSTREAMLISTENER_H
#define QUILMIME_PLATFORM_NSIASYNCSTREAMLISTENER_H

#include "nsIEventQueue.h"
#include "nsIRequest.h"

#define NS_ASYNCSTREAMLISTENER_CID {0x5b1c8f7e, 0x2f53, 0x4f0e, {0x8d, 0x51, 0x6a, 0x9c, 0x11, 0x20, 0x33, 0x01}}

class nsIAsyncStreamListener : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x7d71a035, 0x016c, 0x476f, {0x9a, 0x5b, 0xc6, 0x83, 0xfc, 0x17, 0x5f, 0x1e}})
  NS_IMETHOD Init(nsIStreamListener* listener, nsIEventQueue* queue) = 0;
};

#endif
