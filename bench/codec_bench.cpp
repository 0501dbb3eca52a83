// Transfer codec throughput: base64 and quoted-printable encoding and decoding of 64 MiB
// by our codecs, by GMime 3's streaming filters and (base64) by OpenSSL's EVP functions,
// with memcpy of the same size as the ceiling. Every codec is fed the same data in 64 KiB
// writes and its output is copied into one buffer, as a consumer would; each figure is
// the best of several rounds, taken in alternation so that drift in the machine's speed
// falls on all alike. Prints MB/s of plain data, our speed against each other library's,
// and each codec's fraction of memcpy. Targets: ours at least as fast as GMime in all four.
//
//   bench_codec [MIB] [ROUNDS]      (defaults 64 and 5)
#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mime/TransferCodec.h"

namespace {

const size_t kChunk = 64 * 1024;

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Where every codec's output goes.
struct Output {
  std::vector<char> buffer;
  size_t used = 0;
  void Reset() { used = 0; }
  void Append(const char* bytes, size_t length) {
    if (used + length > buffer.size()) {
      fprintf(stderr, "output buffer too small\n");
      exit(2);
    }
    memcpy(buffer.data() + used, bytes, length);
    used += length;
  }
  std::string Text() const { return std::string(buffer.data(), used); }
};

PRInt32 AppendOutput(const char* bytes, PRInt32 length, void* closure) {
  static_cast<Output*>(closure)->Append(bytes, (size_t)length);
  return 0;
}

std::string RandomBytes(size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = random();
    memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

// Mail-like text: lines of 40 to 78 characters of words, with some accented letters
// (UTF-8), equals signs, trailing blanks, lines starting with "From " and full stops, and
// LF line ends (the form GMime's encoder expects; ours takes LF as well as CR LF).
std::string MailText(size_t size) {
  static const char* const kWords[] = {"the", "message", "signed", "with", "a", "key", "and", "encrypted",
                                       "for", "Bob", "caf\xc3\xa9", "na\xc3\xafve", "x=y", "price", "is",
                                       "\xe2\x82\xac" "5", "From", "of", "to", "mail"};
  std::mt19937 random(7);
  std::string text;
  text.reserve(size + 100);
  while (text.size() < size) {
    size_t width = 40 + random() % 39;
    size_t start = text.size();
    unsigned kind = random() % 20;
    if (kind == 0) text += "From ";
    if (kind == 1) text += ".";
    while (text.size() - start < width) {
      text += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
      text += ' ';
    }
    if (random() % 4) text.pop_back();  // a quarter of the lines keep a trailing blank
    text += '\n';
  }
  text.resize(size);
  return text;
}

// --- the codecs under test, each as "feed this input, output into out" ----------------

void OursEncode(bool base64, const std::string& input, Output& out) {
  TransferEncoder* encoder = base64 ? TransferEncoder_NewBase64(AppendOutput, &out)
                                    : TransferEncoder_NewQuotedPrintable(AppendOutput, &out);
  for (size_t at = 0; at < input.size(); at += kChunk) {
    size_t n = std::min(kChunk, input.size() - at);
    TransferEncoder_Write(encoder, input.data() + at, (PRInt32)n);
  }
  TransferEncoder_Destroy(encoder, PR_FALSE);
}

// The decoder consumes its input, so it runs over a fresh copy (made before the clock
// starts).
void OursDecode(bool base64, std::string& scratch, Output& out) {
  TransferDecoder* decoder = base64 ? TransferDecoder_NewBase64(AppendOutput, &out)
                                    : TransferDecoder_NewQuotedPrintable(AppendOutput, &out);
  for (size_t at = 0; at < scratch.size(); at += kChunk) {
    size_t n = std::min(kChunk, scratch.size() - at);
    TransferDecoder_Write(decoder, &scratch[at], (PRInt32)n);
  }
  TransferDecoder_Destroy(decoder, PR_FALSE);
}

void GMimeRun(GMimeContentEncoding encoding, bool encode, const std::string& input, Output& out) {
  GMimeFilter* filter = g_mime_filter_basic_new(encoding, encode);
  char* result;
  size_t length, prespace;
  for (size_t at = 0; at < input.size(); at += kChunk) {
    size_t n = std::min(kChunk, input.size() - at);
    g_mime_filter_filter(filter, const_cast<char*>(input.data() + at), n, 0, &result, &length, &prespace);
    out.Append(result, length);
  }
  g_mime_filter_complete(filter, nullptr, 0, 0, &result, &length, &prespace);
  out.Append(result, length);
  g_object_unref(filter);
}

void OpenSSLEncode(const std::string& input, Output& out) {
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(context);
  std::vector<unsigned char> block(kChunk * 2);
  int length = 0;
  for (size_t at = 0; at < input.size(); at += kChunk) {
    size_t n = std::min(kChunk, input.size() - at);
    EVP_EncodeUpdate(context, block.data(), &length, reinterpret_cast<const unsigned char*>(input.data() + at), (int)n);
    out.Append(reinterpret_cast<char*>(block.data()), (size_t)length);
  }
  EVP_EncodeFinal(context, block.data(), &length);
  out.Append(reinterpret_cast<char*>(block.data()), (size_t)length);
  EVP_ENCODE_CTX_free(context);
}

void OpenSSLDecode(const std::string& input, Output& out) {
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  EVP_DecodeInit(context);
  std::vector<unsigned char> block(kChunk);
  int length = 0;
  for (size_t at = 0; at < input.size(); at += kChunk) {
    size_t n = std::min(kChunk, input.size() - at);
    EVP_DecodeUpdate(context, block.data(), &length, reinterpret_cast<const unsigned char*>(input.data() + at), (int)n);
    out.Append(reinterpret_cast<char*>(block.data()), (size_t)length);
  }
  EVP_DecodeFinal(context, block.data(), &length);
  out.Append(reinterpret_cast<char*>(block.data()), (size_t)length);
  EVP_ENCODE_CTX_free(context);
}

// --- measuring ------------------------------------------------------------------------

struct Contender {
  const char* name;
  // Prepares (untimed), then runs (timed).
  std::function<void()> prepare;
  std::function<void()> run;
  double best = 1e30;
};

// Best time of each contender over the rounds, taken in alternation.
void Measure(std::vector<Contender>& contenders, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      if (c.prepare) c.prepare();
      double start = Now();
      c.run();
      double seconds = Now() - start;
      if (seconds < c.best) c.best = seconds;
    }
  }
}

void Report(const char* title, const std::vector<Contender>& contenders, size_t plainBytes, double memcpySeconds) {
  printf("\n%s (%.0f MiB of plain data)\n", title, plainBytes / 1048576.0);
  const double ours = contenders[0].best;
  for (const Contender& c : contenders) {
    double mbps = plainBytes / c.best / 1e6;
    printf("  %-10s %9.1f MB/s   %5.1f%% of memcpy", c.name, mbps, 100.0 * memcpySeconds / c.best);
    if (&c != &contenders[0]) printf("   ours/%s %.2fx", c.name, c.best / ours);
    printf("\n");
  }
  // One row per baseline for scripts/bench-report.sh: the target is to match GMime.
  for (size_t i = 1; i < contenders.size(); ++i) {
    const Contender& c = contenders[i];
    bool gmime = strcmp(c.name, "GMime") == 0;
    printf("report\t%s (MB/s)\t%.0f MB/s\t%s %.0f MB/s\t%.2f\t%s\n", title, plainBytes / ours / 1e6, c.name,
           plainBytes / c.best / 1e6, c.best / ours, gmime ? ">= 1.00" : "-");
  }
}

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    exit(1);
  }
}

std::string CrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 30);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Base64 text in the common mail form: 76-character lines ended by CR LF.
std::string MailBase64(const std::string& bytes) {
  Output out;
  out.buffer.resize(bytes.size() * 2 + 1024);
  OpenSSLEncode(bytes, out);  // 64-character lines with LF
  std::string flat;
  flat.reserve(out.used);
  for (size_t i = 0; i < out.used; ++i) {
    if (out.buffer[i] != '\n') flat += out.buffer[i];
  }
  std::string text;
  text.reserve(flat.size() + flat.size() / 38 + 2);
  for (size_t at = 0; at < flat.size(); at += 76) {
    text.append(flat, at, 76);
    text += "\r\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = (argc > 1 ? strtoul(argv[1], nullptr, 10) : 64) << 20;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  g_mime_init();

  const std::string bytes = RandomBytes(size);
  const std::string text = MailText(size);
  Output out;
  out.buffer.resize(size * 3 + (1 << 20));
  std::vector<char> copyTarget(size);

  // memcpy: the ceiling.
  std::vector<Contender> copy = {{"memcpy", nullptr, [&] { memcpy(copyTarget.data(), bytes.data(), size); }}};
  Measure(copy, rounds);
  const double memcpySeconds = copy[0].best;
  printf("memcpy of %zu MiB: %.1f MB/s\n", size >> 20, size / memcpySeconds / 1e6);

  // Base64 encoding.
  std::vector<Contender> b64enc = {
      {"ours", [&] { out.Reset(); }, [&] { OursEncode(true, bytes, out); }},
      {"GMime", [&] { out.Reset(); }, [&] { GMimeRun(GMIME_CONTENT_ENCODING_BASE64, true, bytes, out); }},
      {"OpenSSL", [&] { out.Reset(); }, [&] { OpenSSLEncode(bytes, out); }},
  };
  Measure(b64enc, rounds);
  Report("base64 encode", b64enc, size, memcpySeconds);
  out.Reset();
  OursEncode(true, bytes, out);
  std::string ours64 = out.Text();
  out.Reset();
  std::string scratch = ours64;
  OursDecode(true, scratch, out);
  Require(out.Text() == bytes, "our base64 round trip");

  // Base64 decoding, all three from the same 76-column CR LF text.
  const std::string mail64 = MailBase64(bytes);
  std::vector<Contender> b64dec = {
      {"ours", [&] { out.Reset(); scratch = mail64; }, [&] { OursDecode(true, scratch, out); }},
      {"GMime", [&] { out.Reset(); }, [&] { GMimeRun(GMIME_CONTENT_ENCODING_BASE64, false, mail64, out); }},
      {"OpenSSL", [&] { out.Reset(); }, [&] { OpenSSLDecode(mail64, out); }},
  };
  for (Contender& c : b64dec) {
    c.prepare();
    c.run();
    Require(out.Text() == bytes, c.name);
  }
  Measure(b64dec, rounds);
  Report("base64 decode", b64dec, size, memcpySeconds);

  // Quoted-printable encoding of mail-like text.
  std::vector<Contender> qpenc = {
      {"ours", [&] { out.Reset(); }, [&] { OursEncode(false, text, out); }},
      {"GMime", [&] { out.Reset(); }, [&] { GMimeRun(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, true, text, out); }},
  };
  Measure(qpenc, rounds);
  Report("quoted-printable encode", qpenc, size, memcpySeconds);

  // Quoted-printable decoding: both decoders read our encoder's output.
  out.Reset();
  OursEncode(false, text, out);
  const std::string qp = out.Text();
  const std::string expected = CrLf(text);
  std::vector<Contender> qpdec = {
      {"ours", [&] { out.Reset(); scratch = qp; }, [&] { OursDecode(false, scratch, out); }},
      {"GMime", [&] { out.Reset(); }, [&] { GMimeRun(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, false, qp, out); }},
  };
  for (Contender& c : qpdec) {
    c.prepare();
    c.run();
    Require(out.Text() == expected, c.name);
  }
  Measure(qpdec, rounds);
  Report("quoted-printable decode", qpdec, size, memcpySeconds);
  printf("  (quoted-printable: %zu MiB of text encode to %.1f MiB)\n", size >> 20, qp.size() / 1048576.0);
  return 0;
}
