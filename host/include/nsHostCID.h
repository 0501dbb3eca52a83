// Contract IDs and class IDs of the host mail application's components, each spelled
// once. Host components live under "@host.local/"; the MIME library looks up the
// content-type handler for a type under NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX
// followed by the type in lower case (e.g. "...mimecth;1?type=multipart/encrypted").
#ifndef QUILMIME_HOST_NSHOSTCID_H
#define QUILMIME_HOST_NSHOSTCID_H

#define NS_HOST_CONTRACTID_PREFIX "@host.local/"
#define NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX NS_HOST_CONTRACTID_PREFIX "mimecth;1?type="

// The mail session (a service): nsIMsgMailSession.
#define NS_MSGMAILSESSION_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messenger/services/session;1"
#define NS_MSGMAILSESSION_CID {0xcce5f952, 0x1ad5, 0x41a7, {0x87, 0xed, 0xc7, 0x2d, 0xc3, 0x81, 0xba, 0x63}}
// A message window: nsIMsgWindow.
#define NS_MSGWINDOW_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messenger/msgwindow;1"
#define NS_MSGWINDOW_CID {0x453245a5, 0xd15e, 0x4be9, {0x81, 0x16, 0xd3, 0xfa, 0x19, 0x96, 0x43, 0xbf}}
// The non-interactive prompter: nsIPrompt.
#define NS_PROMPT_CONTRACTID NS_HOST_CONTRACTID_PREFIX "prompter;1"
#define NS_PROMPT_CID {0xde6fad57, 0x88da, 0x4037, {0xb6, 0x68, 0x59, 0xa9, 0x9a, 0x8d, 0xbf, 0x49}}
// The message header sink of a window: nsIMsgHeaderSink.
#define NS_MSGHEADERSINK_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messenger/headersink;1"
#define NS_MSGHEADERSINK_CID {0xbb573b4b, 0x24da, 0x44c9, {0x82, 0x79, 0xec, 0xff, 0xb4, 0x11, 0x36, 0x58}}
// The collector of crypto results put in a header sink's security information
// (nsIQuilMimeHeaderSink): what a script layer would install there.
#define NS_CRYPTORESULTSINK_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messenger/crypto-result-sink;1"
#define NS_CRYPTORESULTSINK_CID {0xbba7b4c9, 0xe002, 0x4590, {0x8e, 0x82, 0xd7, 0xea, 0x04, 0x57, 0x07, 0xda}}

// Compose side: compose fields (nsIMsgCompFields), an identity (nsIMsgIdentity), a send
// report (nsIMsgSendReport), S/MIME compose fields (nsIMsgSMIMECompFields) and the host's
// S/MIME compose-security component (nsIMsgComposeSecure), which a compose hook creates by
// its class ID.
#define NS_MSGCOMPFIELDS_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messengercompose/composefields;1"
#define NS_MSGCOMPFIELDS_CID {0x922a5748, 0x1324, 0x42e4, {0xba, 0x08, 0x42, 0xc8, 0x20, 0x2c, 0xd7, 0xdc}}
#define NS_MSGIDENTITY_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messenger/identity;1"
#define NS_MSGIDENTITY_CID {0xe240de8b, 0x5113, 0x4a6c, {0x95, 0x91, 0x24, 0xeb, 0x63, 0x0a, 0x45, 0x6c}}
#define NS_MSGSENDREPORT_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messengercompose/sendreport;1"
#define NS_MSGSENDREPORT_CID {0x9833322f, 0x68b7, 0x45bb, {0xa6, 0x26, 0x88, 0x47, 0x2f, 0xbb, 0x7e, 0x27}}
#define NS_MSGSMIMECOMPFIELDS_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messengercompose/smimecompfields;1"
#define NS_MSGSMIMECOMPFIELDS_CID {0x1922f67f, 0x1d7a, 0x4229, {0x84, 0xce, 0xa0, 0x1a, 0xa8, 0xac, 0x76, 0x14}}
#define NS_MSGSMIMECOMPOSESECURE_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messengercompose/smimecomposesecure;1"
#define NS_MSGSMIMECOMPOSESECURE_CID {0x945c83c3, 0x4c6f, 0x48c5, {0xa1, 0x54, 0x29, 0xa8, 0x28, 0x95, 0x5b, 0x93}}

// Message display: a message's mail URL (nsIMsgMailNewsUrl) and the MIME library's
// object-class access component (nsIMimeObjectClassAccess), created by its class ID.
#define NS_MSGMAILNEWSURL_CONTRACTID NS_HOST_CONTRACTID_PREFIX "messenger/mailnews-url;1"
#define NS_MSGMAILNEWSURL_CID {0xc6f7f216, 0x2432, 0x41aa, {0x93, 0x83, 0xb0, 0x48, 0xe3, 0xcb, 0x62, 0xdc}}
#define NS_MIMEOBJECTCLASSACCESS_CONTRACTID NS_HOST_CONTRACTID_PREFIX "mime/object-class-access;1"
#define NS_MIMEOBJECTCLASSACCESS_CID {0xccd2ffc3, 0x5369, 0x4af8, {0xa2, 0xf6, 0xd8, 0x55, 0x47, 0x17, 0xc2, 0x6e}}

#endif
