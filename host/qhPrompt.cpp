// qhPrompt: the non-interactive prompter.
#include "host/qhPrompt.h"
#include "nsNoThrow.h"

#include "nsMemory.h"

// Answers prompts from preset values in place of a user. The setters choose between an answer and
// a cancel; a prompt method checks any out pointers, records the question, then replies from that
// state. Answers stay set until changed, so repeated questions get the same reply.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhPrompt, nsIPrompt)

namespace {

// Hands out a copy of text in *value; false when it cannot be allocated.
bool HandOut(const nsString& text, PRUnichar** value) {
  *value = text.ToNewBuffer();
  return *value != nullptr;
}

}  // namespace

qhPrompt::~qhPrompt() { WipePassword(); }

void qhPrompt::Record(Question::Kind kind, const PRUnichar* title, const PRUnichar* text) {
  mQuestions.push_back(Question{kind, nsString(title), nsString(text)});
}

void qhPrompt::WipePassword() {
  // Zeroing comes first: after Truncate the length is 0 and the loop would touch nothing. For a
  // 6-character password it clears indexes 0 to 5.
  for (PRUint32 i = 0; i < mPassword.Length(); ++i) mPassword.BeginWriting()[i] = 0;
  mPassword.Truncate();
}

void qhPrompt::SetPromptAnswer(const nsString& answer) {
  mPromptAnswers = true;
  mPromptAnswer = answer;
}

void qhPrompt::SetPromptCancels() {
  // This flag, not the empty text, makes Prompt report a cancel; an empty string given to
  // SetPromptAnswer still counts as an answer.
  mPromptAnswers = false;
  mPromptAnswer.Truncate();
}

void qhPrompt::SetPasswordAnswer(const nsString& secret) {
  // Clears the old characters while mPassword still holds them, before the assignment replaces
  // them.
  WipePassword();
  mPasswordAnswers = true;
  mPassword = secret;
}

void qhPrompt::SetPasswordCancels() {
  WipePassword();
  mPasswordAnswers = false;
}

NS_IMETHODIMP qhPrompt::Alert(const PRUnichar* dialogTitle, const PRUnichar* text) {
  return NS_NoThrow([&]() -> nsresult {
    Record(Question::kAlert, dialogTitle, text);
    return NS_OK;
  });
}

NS_IMETHODIMP qhPrompt::Confirm(const PRUnichar* dialogTitle, const PRUnichar* text, PRBool* result) {
  return NS_NoThrow([&]() -> nsresult {
    if (!result) return NS_ERROR_NULL_POINTER;
    Record(Question::kConfirm, dialogTitle, text);
    *result = mConfirmAnswer;
    return NS_OK;
  });
}

NS_IMETHODIMP qhPrompt::Prompt(const PRUnichar* dialogTitle, const PRUnichar* text, const PRUnichar* /*defaultValue*/,
                               PRUnichar** value, PRBool* result) {
  return NS_NoThrow([&]() -> nsresult {
    if (!value || !result) return NS_ERROR_NULL_POINTER;
    Record(Question::kPrompt, dialogTitle, text);
    *value = nullptr;
    *result = PR_FALSE;
    // A cancel is a success: the caller gets NS_OK with a null value and PR_FALSE, and the
    // question stays recorded.
    if (!mPromptAnswers) return NS_OK;
    if (!HandOut(mPromptAnswer, value)) return NS_ERROR_OUT_OF_MEMORY;
    *result = PR_TRUE;
    return NS_OK;
  });
}

NS_IMETHODIMP qhPrompt::PromptPassword(const PRUnichar* dialogTitle, const PRUnichar* text, PRUnichar** password,
                                       PRBool* result) {
  return NS_NoThrow([&]() -> nsresult {
    if (!password || !result) return NS_ERROR_NULL_POINTER;
    Record(Question::kPassword, dialogTitle, text);
    *password = nullptr;
    *result = PR_FALSE;
    if (!mPasswordAnswers) return NS_OK;
    // *result turns PR_TRUE only after the copy succeeds, so a failed allocation leaves a null
    // password and PR_FALSE.
    if (!HandOut(mPassword, password)) return NS_ERROR_OUT_OF_MEMORY;
    *result = PR_TRUE;
    return NS_OK;
  });
}
