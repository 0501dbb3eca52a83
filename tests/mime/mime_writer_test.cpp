// The MIME writer: line breaks made CR LF (a table of inputs written in one call, one byte
// per call and cut at every point), the count of what reached the stream, Close, and a
// stream that stops taking bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/nsQuilMimeWriter.h"
#include "nsOutputFileStream.h"
#include "qmfeed.h"
#include "qmscratch.h"
#include "qmsplit.h"

namespace {

using qmtest::Printable;

// Writes input in the plan's pieces (directly, or as stream-listener deliveries), closes
// the writer, and returns the file's content; *count gets GetBytesWritten.
std::string WriteFile(const std::string& input, bool forceCRLF, const std::vector<size_t>& pieces, bool asListener,
                      PRUint32* count) {
  qmtest::ScratchDir dir;
  // The writer borrows this stream by pointer, so it is declared first and destroyed after the
  // writer.
  nsOutputFileStream file(nsFileSpec(dir.File("out").c_str()));
  nsCOMPtr<nsQuilMimeWriter> writer = new nsQuilMimeWriter();
  EXPECT_EQ(NS_OK, writer->Init(&file, forceCRLF));
  size_t at = 0;
  for (size_t length : pieces) {
    if (asListener) {
      nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(input.data() + at, length);
      // The request, the context and the offset carry no information here: they are null and 0 for
      // each piece, and the file must still equal the one made by Write.
      EXPECT_EQ(NS_OK, writer->OnDataAvailable(nullptr, nullptr, stream, 0, (PRUint32)length));
    } else {
      EXPECT_EQ(NS_OK, writer->Write(input.data() + at, (PRUint32)length));
    }
    at += length;
  }
  // Close can still add a byte, so the count is taken after it. With forceCRLF the input "a\r" is
  // 2 bytes, but 3 are counted once Close has supplied the LF.
  EXPECT_EQ(NS_OK, writer->Close());
  EXPECT_EQ(NS_OK, writer->GetBytesWritten(count));
  // Closed before the file is read back, so that buffered bytes have reached it.
  file.close();
  return qmtest::ScratchDir::Read(dir.File("out"));
}

TEST(MimeWriter, LineBreaksBecomeCrLfUnderEveryCut) {
  struct Case {
    const char* name;
    std::string input;
    std::string crlf;  // with forceCRLF
  };
  // A CR is paired with the byte right after it, and a break without its partner gets one. In
  // "\r\r\n" the first CR stands alone and becomes CR LF, while the second already has its LF,
  // which makes 4 bytes.
  const Case cases[] = {
      {"lone LF", "a\nb", "a\r\nb"},
      {"CR LF stays", "a\r\nb", "a\r\nb"},
      {"lone CR", "a\rb", "a\r\nb"},
      {"CR at the very end is completed by Close", "a\r", "a\r\n"},
      {"LF at the start", "\nb", "\r\nb"},
      {"CR CR LF", "\r\r\n", "\r\n\r\n"},
      {"LF CR", "\n\r", "\r\n\r\n"},
      {"no line breaks", "plain", "plain"},
      {"mixed", "x\r\ny\nz\rw\r\r\n\n", "x\r\ny\r\nz\r\nw\r\n\r\n\r\n"},
      {"CR LF lines pass whole", "ab\r\n\r\ncd\r\nef", "ab\r\n\r\ncd\r\nef"},
      {"CR LF lines, then a lone LF", "ab\r\ncd\nef\r\n", "ab\r\ncd\r\nef\r\n"},
      {"CR LF lines, then a lone CR", "ab\r\ncd\ref\r\n", "ab\r\ncd\r\nef\r\n"},
      {"CR LF lines ending in a CR", "ab\r\ncd\r", "ab\r\ncd\r\n"},
      {"CR LF lines, then CR CR LF", "ab\r\ncd\r\r\n", "ab\r\ncd\r\n\r\n"},
      {"CR LF lines, then LF LF", "ab\r\n\n\n", "ab\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut between CR and LF is the hard one. For "a\r\nb" in the pieces "a\r" and "\nb", the
    // writer must remember the CR across calls, or it would write a second break.
    for (const qmtest::SplitPlan& plan : qmtest::Plans(c.input.size())) {
      for (bool asListener : {false, true}) {
        SCOPED_TRACE(plan.name + (asListener ? ", as listener" : ", by Write"));
        PRUint32 count = 0;
        EXPECT_EQ(Printable(c.crlf), Printable(WriteFile(c.input, true, plan.pieceLengths, asListener, &count)));
        EXPECT_EQ(c.crlf.size(), count);
        // Without forceCRLF the bytes must pass through untouched, so the input serves as the
        // expected output and its size as the expected count.
        EXPECT_EQ(Printable(c.input), Printable(WriteFile(c.input, false, plan.pieceLengths, asListener, &count)));
        EXPECT_EQ(c.input.size(), count);
      }
    }
  }
}

TEST(MimeWriter, InitAndGettersRefuseNulls) {
  nsCOMPtr<nsQuilMimeWriter> writer = new nsQuilMimeWriter();
  EXPECT_EQ(NS_ERROR_NULL_POINTER, writer->Init(nullptr, PR_TRUE));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, writer->GetBytesWritten(nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, writer->Write("a", 1));
  nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf("a", 1);
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, writer->OnDataAvailable(nullptr, nullptr, stream, 0, 1));
  // The start and stop notifications succeed even without Init, and a failure status passed to the
  // stop isn't handed back.
  EXPECT_EQ(NS_OK, writer->OnStartRequest(nullptr, nullptr));
  EXPECT_EQ(NS_OK, writer->OnStopRequest(nullptr, nullptr, NS_ERROR_FAILURE));
}

TEST(MimeWriter, CloseTwiceAndWritesAfterClose) {
  qmtest::ScratchDir dir;
  nsOutputFileStream file(nsFileSpec(dir.File("out").c_str()));
  nsCOMPtr<nsQuilMimeWriter> writer = new nsQuilMimeWriter();
  ASSERT_EQ(NS_OK, writer->Init(&file, PR_TRUE));
  ASSERT_EQ(NS_OK, writer->Write("a\r", 2));
  EXPECT_EQ(NS_OK, writer->Close());
  // The second Close must not add another LF: the count below stays at 3, for "a", CR and the LF
  // from the first Close. The count also remains readable afterwards.
  EXPECT_EQ(NS_OK, writer->Close());
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, writer->Write("b", 1));
  // An empty write succeeds even on a closed writer, unlike the one-byte write above.
  EXPECT_EQ(NS_OK, writer->Write("", 0));
  PRUint32 count = 0;
  EXPECT_EQ(NS_OK, writer->GetBytesWritten(&count));
  EXPECT_EQ(3u, count);
  // The host's stream is left open.
  EXPECT_TRUE(file.is_open());
  file.close();
  EXPECT_EQ("a\r\n", qmtest::ScratchDir::Read(dir.File("out")));
}

// A stream that takes nothing.
class RefusingStream final : public nsOutputFileStream {
 public:
  // Returns a count of 0 instead of raising an error, so the writer has to treat a lack of
  // progress as failure and not keep retrying.
  PRInt32 write(const char*, PRInt32) override { return 0; }
};

TEST(MimeWriter, StreamThatTakesNothingFails) {
  RefusingStream refusing;
  for (PRBool forceCRLF : {PR_FALSE, PR_TRUE}) {
    nsCOMPtr<nsQuilMimeWriter> writer = new nsQuilMimeWriter();
    ASSERT_EQ(NS_OK, writer->Init(&refusing, forceCRLF));
    EXPECT_EQ(NS_ERROR_FAILURE, writer->Write("a\nb", 3));
    nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf("abc", 3);
    EXPECT_EQ(NS_ERROR_FAILURE, writer->OnDataAvailable(nullptr, nullptr, stream, 0, 3));
    // Starts at 1 so that the 0 must come from the writer. Bytes that were offered but not taken
    // don't count.
    PRUint32 count = 1;
    EXPECT_EQ(NS_OK, writer->GetBytesWritten(&count));
    EXPECT_EQ(0u, count);
  }
  // A CR waiting for its LF: Close fails and the writer stays open.
  nsCOMPtr<nsQuilMimeWriter> writer = new nsQuilMimeWriter();
  qmtest::ScratchDir dir;
  nsOutputFileStream file(nsFileSpec(dir.File("out").c_str()));
  ASSERT_EQ(NS_OK, writer->Init(&file, PR_TRUE));
  // Succeeds because the file is still open. The CR is at the end, so its LF stays owed until the
  // next byte or Close.
  ASSERT_EQ(NS_OK, writer->Write("x\r", 2));
  file.close();  // from here on the file stream takes nothing
  EXPECT_NE(NS_OK, writer->Close());
  // NS_ERROR_FAILURE, not the not-initialised error, shows that the failed Close kept the writer
  // attached to its stream.
  EXPECT_EQ(NS_ERROR_FAILURE, writer->Write("y", 1));
}

}  // namespace
