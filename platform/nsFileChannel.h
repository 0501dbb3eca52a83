// nsFileChannel: the channel of a file: URL. Open gives a blocking stream of the file;
// AsyncOpen delivers it in chunks on the opening thread (nsBaseChannel). The file is
// opened (close-on-exec) when the channel is opened, not when it is made. Content type:
// the MIME type service's, by the file extension; content length: the file's size.
#ifndef QUILMIME_PLATFORM_NSFILECHANNEL_H
#define QUILMIME_PLATFORM_NSFILECHANNEL_H

#include "nsBaseChannel.h"

class nsFileChannel final : public nsBaseChannel<nsIChannel> {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsFileChannel() = default;
  // uri: a file: URL of this machine; NS_GetFilePathFromURI's errors otherwise.
  nsresult Init(nsIURI* uri);

 protected:
  // NS_ERROR_FILE_NOT_FOUND for a missing file, NS_ERROR_FILE_ACCESS_DENIED,
  // NS_ERROR_FILE_IS_DIRECTORY, ...
  nsresult OpenContentStream(nsIInputStream** result) override;

 private:
  ~nsFileChannel() override = default;
  nsCString mPath;
};

#endif
