// The public face of libquilengine.so, the crypto engine for GnuPG 2 that a real host's
// script layer would provide: registering it under NS_QUILPOST_CONTRACTID and the
// settings every job reads. Main thread (the settings may be read from any thread).
//
// Configuration, first match wins:
// - the gpg program: QE_SetGpgProgram, the environment variable QUILMIME_GPG (a path, or
//   a name looked up on PATH), gpg on PATH;
// - the GnuPG home: QE_SetGnupgHome (passed as --homedir), else gpg's own choice, which
//   honours GNUPGHOME;
// - the verify helper (quilmime-verify-helper): QE_SetVerifyHelper, the environment
//   variable QUILMIME_VERIFY_HELPER, the bin/ folder beside the library's folder, the
//   library's own folder, PATH.
#ifndef QUILMIME_ENGINE_QEENGINE_H
#define QUILMIME_ENGINE_QEENGINE_H

#include "nsID.h"
#include "nscore.h"

// The class of the GnuPG engine.
#define QE_GPGENGINE_CID                                                           \
  {                                                                                \
    0x59697a40, 0x32e8, 0x41dc, { 0xa5, 0xf6, 0x0d, 0x97, 0xe1, 0xa6, 0x8f, 0xf5 } \
  }

// Registers the engine's factory for QE_GPGENGINE_CID under NS_QUILPOST_CONTRACTID,
// replacing an earlier registration (calling it again is harmless). After NS_InitXPCOM.
nsresult QE_RegisterEngine();

// The settings above; null or "" goes back to the default. They apply to jobs started
// afterwards.
void QE_SetGpgProgram(const char* path);
void QE_SetGnupgHome(const char* directory);
void QE_SetVerifyHelper(const char* path);

#endif
