// nsIPrompt: asks the user of a window something and waits for the answer. Texts are wide
// strings; null titles and texts are taken as empty. Main thread only.
#ifndef QUILMIME_HOST_NSIPROMPT_H
#define QUILMIME_HOST_NSIPROMPT_H

#include "nsISupports.h"

class nsIPrompt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x5c3c66c6, 0xd843, 0x4648, {0x99, 0x85, 0xa0, 0x93, 0xb7, 0xd5, 0xfc, 0xf1}})

  // Shows text until the user dismisses it. NS_OK.
  NS_IMETHOD Alert(const PRUnichar* dialogTitle, const PRUnichar* text) = 0;
  // *result: true for yes/OK, false for no/cancel. NS_ERROR_NULL_POINTER for null result.
  NS_IMETHOD Confirm(const PRUnichar* dialogTitle, const PRUnichar* text, PRBool* result) = 0;
  // Asks for a line of text, offering defaultValue (may be null). *result: true when the
  // user answered; *value then gets a new nsMemory buffer with the answer (freed by the
  // caller), and null when the user cancelled. NS_ERROR_NULL_POINTER for a null pointer.
  NS_IMETHOD Prompt(const PRUnichar* dialogTitle, const PRUnichar* text, const PRUnichar* defaultValue,
                    PRUnichar** value, PRBool* result) = 0;
  // As Prompt, for a secret the user types unseen (no default). The caller clears the
  // answer's buffer before it frees it.
  NS_IMETHOD PromptPassword(const PRUnichar* dialogTitle, const PRUnichar* text, PRUnichar** password,
                            PRBool* result) = 0;
};

#endif
