// The host's stand-in components, registered with the component manager by the program
// that plays the host (the quilmime command, the test suites) once the platform runs.
#ifndef QUILMIME_HOST_QHHOSTCOMPONENTS_H
#define QUILMIME_HOST_QHHOSTCOMPONENTS_H

#include "nscore.h"

// Registers every host component under its contract and class ID (nsHostCID.h),
// replacing earlier registrations, so calling it again is harmless. Main thread, after
// NS_InitXPCOM. Returns the first registration failure.
nsresult QH_RegisterHostComponents();

#endif
