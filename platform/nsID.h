// 128-bit interface and class identifiers. Every interface declares its ID with
// NS_DECLARE_STATIC_IID_ACCESSOR so that NS_GET_IID(nsIFoo) names it. Thread-neutral.
#ifndef QUILMIME_PLATFORM_NSID_H
#define QUILMIME_PLATFORM_NSID_H

#include <cstring>
#include "nscore.h"

struct nsID {
  PRUint32 m0;
  PRUint16 m1;
  PRUint16 m2;
  PRUint8 m3[8];

  bool Equals(const nsID& other) const { return std::memcmp(this, &other, sizeof(nsID)) == 0; }
  bool operator==(const nsID& other) const { return Equals(other); }
  bool operator!=(const nsID& other) const { return !Equals(other); }

  // Formats as {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}; the result is allocated with
  // nsMemory and freed by the caller.
  char* ToString() const;
  // Writes the same form into a buffer of at least 39 bytes.
  void ToProvidedString(char (&buffer)[39]) const;
  // Parses the form above, with or without braces.
  bool Parse(const char* text);
};

typedef nsID nsIID;
typedef nsID nsCID;
typedef const nsID& REFNSIID;
typedef const nsID& REFNSCID;

#define NS_DECLARE_STATIC_IID_ACCESSOR(...)          \
  static const nsIID& GetIID() {                     \
    static const nsIID kIID = __VA_ARGS__;           \
    return kIID;                                     \
  }

#define NS_GET_IID(T) (T::GetIID())

#endif
