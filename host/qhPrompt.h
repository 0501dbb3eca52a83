// qhPrompt: the host's non-interactive prompter (nsIPrompt). It asks nobody: it records
// each question (kind, title, text) and gives the answer configured for that kind --
// "no" and "cancel" unless told otherwise. A configured password is kept only in memory,
// never recorded or logged, and wiped when replaced or destroyed. Main thread only.
#ifndef QUILMIME_HOST_QHPROMPT_H
#define QUILMIME_HOST_QHPROMPT_H

#include <vector>

#include "nsIPrompt.h"
#include "nsString.h"

class qhPrompt final : public nsIPrompt {
 public:
  struct Question {
    enum Kind { kAlert, kConfirm, kPrompt, kPassword };
    Kind kind;
    nsString title;
    nsString text;
  };

  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Alert(const PRUnichar* dialogTitle, const PRUnichar* text) override;
  NS_IMETHOD Confirm(const PRUnichar* dialogTitle, const PRUnichar* text, PRBool* result) override;
  NS_IMETHOD Prompt(const PRUnichar* dialogTitle, const PRUnichar* text, const PRUnichar* defaultValue,
                    PRUnichar** value, PRBool* result) override;
  NS_IMETHOD PromptPassword(const PRUnichar* dialogTitle, const PRUnichar* text, PRUnichar** password,
                            PRBool* result) override;

  // Configuration: the answer to Confirm; the text Prompt answers with (or cancel); the
  // secret PromptPassword answers with (or cancel).
  void SetConfirmAnswer(PRBool yes) { mConfirmAnswer = yes; }
  void SetPromptAnswer(const nsString& answer);
  void SetPromptCancels();
  void SetPasswordAnswer(const nsString& secret);
  void SetPasswordCancels();

  // Every question asked so far, oldest first.
  const std::vector<Question>& Questions() const { return mQuestions; }

 private:
  ~qhPrompt();
  void Record(Question::Kind kind, const PRUnichar* title, const PRUnichar* text);
  void WipePassword();

  std::vector<Question> mQuestions;
  PRBool mConfirmAnswer = PR_FALSE;
  bool mPromptAnswers = false;
  nsString mPromptAnswer;
  bool mPasswordAnswers = false;
  nsString mPassword;
};

#endif
