// nsIPipeConsole: a pipe listener that keeps the last lines of what it is given, wrapped
// to a fixed width, and hands them out whole or as far as they are new.
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPECONSOLE_H
#define QUILMIME_IPC_INTERFACES_NSIPIPECONSOLE_H

#include "ipc/interfaces/nsIPipeListener.h"

class nsIPipeConsole : public nsIPipeListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xdf53a35c, 0xf0fd, 0x4aff, {0x87, 0xa4, 0x1a, 0xa7, 0xcf, 0xc5, 0x5c, 0xc3}})
  // Keeps maxRows complete lines of at most maxCols bytes (0: no wrapping; 1 and 2 count
  // as 3), makes the console's pipe and starts its reader thread (joinable or not).
  // NS_ERROR_FAILURE for a negative size or when the pipe cannot be made,
  // NS_ERROR_OUT_OF_MEMORY, or the thread's failure.
  NS_IMETHOD Open(PRInt32 maxRows, PRInt32 maxCols, PRBool joinable) = 0;
  NS_IMETHOD GetHasNewData(PRBool* hasNewData) = 0;
  // The text not handed out yet, NUL bytes shown as '0', in an nsMemory allocation.
  // NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY (nothing is marked as read then).
  NS_IMETHOD GetNewData(char** data) = 0;
  // The whole text, as GetNewData.
  NS_IMETHOD GetData(char** data) = 0;
};

#endif
