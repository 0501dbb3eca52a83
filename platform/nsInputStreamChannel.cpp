// nsInputStreamChannel: a channel over a stream somebody else made (a string, a buffer).
// Open hands that stream out; AsyncOpen delivers it in chunks on the opening thread
// (nsBaseChannel). The stream is read blocking, once. Created by contract
// (NS_INPUTSTREAMCHANNEL_CONTRACTID); used on one thread, like every channel.
#include "nsBaseChannel.h"
#include "nsIComponentManager.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"

namespace {

class nsInputStreamChannel final : public nsBaseChannel<nsIInputStreamChannel> {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Both setters give NS_ERROR_IN_PROGRESS once the channel has been opened.
  NS_IMETHOD SetURI(nsIURI* uri) override {
    if (mOpened) return NS_ERROR_IN_PROGRESS;
    mURI = uri;
    return NS_OK;
  }
  NS_IMETHOD GetContentStream(nsIInputStream** stream) override { return mContentStream.CopyTo(stream); }
  NS_IMETHOD SetContentStream(nsIInputStream* stream) override {
    if (mOpened) return NS_ERROR_IN_PROGRESS;
    mContentStream = stream;
    return NS_OK;
  }
  // Without a content stream, Open and AsyncOpen give NS_ERROR_NOT_INITIALIZED.
  NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) override {
    if (!mContentStream) return NS_ERROR_NOT_INITIALIZED;
    return nsBaseChannel<nsIInputStreamChannel>::AsyncOpen(listener, context);
  }

 protected:
  nsresult OpenContentStream(nsIInputStream** result) override {
    if (!mContentStream) return NS_ERROR_NOT_INITIALIZED;
    return mContentStream.CopyTo(result);
  }

 private:
  ~nsInputStreamChannel() override = default;
  nsCOMPtr<nsIInputStream> mContentStream;
};

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsInputStreamChannel, NS_QI_ENTRY(nsInputStreamChannel, nsIInputStreamChannel),
                                   NS_QI_ENTRY_VIA(nsInputStreamChannel, nsIChannel, nsIInputStreamChannel),
                                   NS_QI_ENTRY_VIA(nsInputStreamChannel, nsIRequest, nsIInputStreamChannel),
                                   NS_QI_ENTRY_VIA(nsInputStreamChannel, nsISupports, nsIInputStreamChannel))

const nsModuleComponentInfo kInputStreamChannelInfo = {
    "Input Stream Channel", {0x3f6c2a91, 0x7d4e, 0x4b1a, {0x9e, 0x25, 0x81, 0xc0, 0x5a, 0x6d, 0x2f, 0x47}},
    NS_INPUTSTREAMCHANNEL_CONTRACTID, NS_GenericConstructor<nsInputStreamChannel>, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, 0};
NS_PLATFORM_COMPONENT(kInputStreamChannelInfo);

}  // namespace
