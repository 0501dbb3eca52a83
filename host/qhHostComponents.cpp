// The host's component table and its registration.
#include "host/qhHostComponents.h"

#include "host/qhCryptoResultSink.h"
#include "host/qhMimeObjectClassAccess.h"
#include "host/qhMsgCompFields.h"
#include "host/qhMsgHeaderSink.h"
#include "host/qhMsgIdentity.h"
#include "host/qhMsgMailNewsUrl.h"
#include "host/qhMsgMailSession.h"
#include "host/qhMsgSMIMECompFields.h"
#include "host/qhMsgSendReport.h"
#include "host/qhMsgWindow.h"
#include "host/qhPrompt.h"
#include "host/qhSMIMEComposeSecure.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"

namespace {

// Lists the host's components as a table, one row per class, and registers them in one pass. The
// loop builds a generic factory from a row, then registers that factory under the same row's class
// ID and contract. The factory is given the row's address, so the table sits at namespace scope,
// where it lasts as long as the program. QH_ROW fills in the constructor and leaves the row's
// remaining slots null or 0.
#define QH_ROW(description, cid, contract, Class) \
  {description, cid, contract, NS_GenericConstructor<Class>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}

const nsModuleComponentInfo kHostComponents[] = {
    QH_ROW("Mail Session", NS_MSGMAILSESSION_CID, NS_MSGMAILSESSION_CONTRACTID, qhMsgMailSession),
    QH_ROW("Message Window", NS_MSGWINDOW_CID, NS_MSGWINDOW_CONTRACTID, qhMsgWindow),
    QH_ROW("Prompter", NS_PROMPT_CID, NS_PROMPT_CONTRACTID, qhPrompt),
    QH_ROW("Message Header Sink", NS_MSGHEADERSINK_CID, NS_MSGHEADERSINK_CONTRACTID, qhMsgHeaderSink),
    QH_ROW("Crypto Result Sink", NS_CRYPTORESULTSINK_CID, NS_CRYPTORESULTSINK_CONTRACTID, qhCryptoResultSink),
    QH_ROW("Compose Fields", NS_MSGCOMPFIELDS_CID, NS_MSGCOMPFIELDS_CONTRACTID, qhMsgCompFields),
    QH_ROW("Identity", NS_MSGIDENTITY_CID, NS_MSGIDENTITY_CONTRACTID, qhMsgIdentity),
    QH_ROW("Send Report", NS_MSGSENDREPORT_CID, NS_MSGSENDREPORT_CONTRACTID, qhMsgSendReport),
    QH_ROW("S/MIME Compose Fields", NS_MSGSMIMECOMPFIELDS_CID, NS_MSGSMIMECOMPFIELDS_CONTRACTID, qhMsgSMIMECompFields),
    QH_ROW("S/MIME Compose Security", NS_MSGSMIMECOMPOSESECURE_CID, NS_MSGSMIMECOMPOSESECURE_CONTRACTID,
           qhSMIMEComposeSecure),
    QH_ROW("Mail URL", NS_MSGMAILNEWSURL_CID, NS_MSGMAILNEWSURL_CONTRACTID, qhMsgMailNewsUrl),
    QH_ROW("MIME Object Class Access", NS_MIMEOBJECTCLASSACCESS_CID, NS_MIMEOBJECTCLASSACCESS_CONTRACTID,
           qhMimeObjectClassAccess),
};

#undef QH_ROW

}  // namespace

// Rows are registered in table order and the first failure ends the loop: if the fifth row fails,
// the first four stay registered and the later ones are not tried.
nsresult QH_RegisterHostComponents() {
  for (const nsModuleComponentInfo& row : kHostComponents) {
    nsCOMPtr<nsIFactory> factory;
    nsresult rv = NS_NewGenericFactory(getter_AddRefs(factory), &row);
    if (NS_FAILED(rv)) return rv;
    // PR_TRUE asks for replacement; without it a second call could fail on the first row, which is
    // already present.
    rv = nsComponentManager::RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory, PR_TRUE);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}
