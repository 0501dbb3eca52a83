// Every contract ID and class ID of the library, and of the outside crypto engine, spelled
// once. The compose fields and the MIME service live under the quilpost prefix (as does the
// crypto engine), the library's other thirteen components under quilmime.
#ifndef QUILMIME_MODULE_NSQUILCONTRACTIDS_H
#define QUILMIME_MODULE_NSQUILCONTRACTIDS_H

#define QUILPOST_CONTRACTID_PREFIX "@quilpost.org/"
#define QUILMIME_CONTRACTID_PREFIX "@quilmime.org/"

#define NS_QUILMSGCOMPOSE_CONTRACTID QUILMIME_CONTRACTID_PREFIX "quilpost/composesecure;1"
#define NS_QUILMSGCOMPOSEFACTORY_CONTRACTID QUILMIME_CONTRACTID_PREFIX "quilpost/composesecure-factory;1"
#define NS_QUILMSGCOMPFIELDS_CONTRACTID QUILPOST_CONTRACTID_PREFIX "quilpost/composefields;1"
#define NS_QUILMIMELISTENER_CONTRACTID QUILMIME_CONTRACTID_PREFIX "quilpost/mime-listener;1"
#define NS_QUILMIMEWRITER_CONTRACTID QUILMIME_CONTRACTID_PREFIX "quilpost/mime-writer;1"
#define NS_QUILMIMEDECRYPT_CONTRACTID QUILMIME_CONTRACTID_PREFIX "quilpost/mime-decrypt;1"
#define NS_QUILMIMEVERIFY_CONTRACTID QUILMIME_CONTRACTID_PREFIX "quilpost/mime-verify;1"
#define NS_QUILMIMESERVICE_CONTRACTID QUILPOST_CONTRACTID_PREFIX "quilpost/quilmimeservice;1"
#define NS_PROCESSINFO_CONTRACTID QUILMIME_CONTRACTID_PREFIX "xpcom/process-info;1"
#define NS_PIPETRANSPORT_CONTRACTID QUILMIME_CONTRACTID_PREFIX "process/pipe-transport;1"
#define NS_PIPECONSOLE_CONTRACTID QUILMIME_CONTRACTID_PREFIX "process/pipe-console;1"
#define NS_PIPECHANNEL_CONTRACTID QUILMIME_CONTRACTID_PREFIX "process/pipe-channel;1"
#define NS_PIPEFILTERLISTENER_CONTRACTID QUILMIME_CONTRACTID_PREFIX "process/pipe-filter-listener;1"
#define NS_IPCBUFFER_CONTRACTID QUILMIME_CONTRACTID_PREFIX "process/ipc-buffer;1"
#define NS_IPCSERVICE_CONTRACTID QUILMIME_CONTRACTID_PREFIX "process/ipc-service;1"

// The crypto engine that the host's script layer provides (outside the library).
#define NS_QUILPOST_CONTRACTID QUILPOST_CONTRACTID_PREFIX "quilpost/quilpost;1"

#define NS_QUILMSGCOMPOSE_CID {0x10daf181, 0x8ebb, 0x47eb, {0x81, 0x3a, 0x48, 0xdf, 0xb1, 0x86, 0x80, 0xff}}
#define NS_QUILMSGCOMPOSEFACTORY_CID {0x7d3c362d, 0xbe06, 0x4184, {0x98, 0x03, 0x21, 0x88, 0x05, 0xde, 0xcb, 0x1b}}
#define NS_QUILMSGCOMPFIELDS_CID {0x3c54a768, 0x9eee, 0x480b, {0xa9, 0x1d, 0x76, 0xd4, 0x0d, 0x9d, 0x09, 0xc0}}
#define NS_QUILMIMELISTENER_CID {0x1a0a4419, 0xb90d, 0x4326, {0xbd, 0x31, 0xc1, 0x45, 0x13, 0x3d, 0xd4, 0x9e}}
#define NS_QUILMIMEWRITER_CID {0x3791aa91, 0x6c9c, 0x49f7, {0x9b, 0x19, 0x90, 0x18, 0x5e, 0xd0, 0xe7, 0x8f}}
#define NS_QUILMIMEDECRYPT_CID {0xaa82e9c9, 0x2340, 0x4c61, {0x9a, 0x5c, 0x15, 0xc1, 0x32, 0x5e, 0x1a, 0xef}}
#define NS_QUILMIMEVERIFY_CID {0x1b607276, 0x4924, 0x4858, {0xa0, 0x5a, 0x99, 0xba, 0x64, 0xa4, 0x36, 0x81}}
#define NS_QUILMIMESERVICE_CID {0x0ec4827f, 0xc3e4, 0x4c44, {0x8e, 0xc8, 0xce, 0x6f, 0xbe, 0x60, 0x6c, 0x71}}
#define NS_PROCESSINFO_CID {0x47ce33b9, 0x92a2, 0x41a4, {0x80, 0x39, 0x57, 0xa4, 0x14, 0x04, 0xe3, 0x2e}}
#define NS_PIPETRANSPORT_CID {0xf1fb4e6b, 0xee5b, 0x4f85, {0x9b, 0x6d, 0xaa, 0xd8, 0xf7, 0xce, 0x1e, 0x87}}
#define NS_PIPECONSOLE_CID {0x52a2580b, 0x2c26, 0x4c96, {0x8c, 0x54, 0x89, 0xf4, 0x99, 0x32, 0xe9, 0xb5}}
#define NS_PIPECHANNEL_CID {0x500ddfbc, 0x18bb, 0x4a44, {0xa8, 0x96, 0xc3, 0xa3, 0xa3, 0xad, 0x03, 0x1b}}
#define NS_PIPEFILTERLISTENER_CID {0xab9028fe, 0x114f, 0x4fab, {0xa9, 0x9f, 0x18, 0x2d, 0x1b, 0xd2, 0xf6, 0xc4}}
#define NS_IPCBUFFER_CID {0xa59ca169, 0x4da5, 0x49bd, {0x97, 0x73, 0xd0, 0x82, 0x39, 0x56, 0x5f, 0xc6}}
#define NS_IPCSERVICE_CID {0x92ba34d0, 0x2135, 0x477b, {0xa1, 0x98, 0xef, 0x4e, 0xbf, 0x5e, 0xc5, 0x43}}
// The content-type handler the MIME service registers at run time (not a module row),
// under the host's content-type handler prefix, first for this private type.
#define QUILPOST_DUMMY_CONTENT_TYPE "application/x-quilpost-dummy"
#define NS_QUILCONTENTHANDLER_CID {0xfa28c81b, 0x3e68, 0x4e1e, {0x81, 0x2a, 0x1f, 0x81, 0x0b, 0x90, 0x91, 0x4d}}

#endif
