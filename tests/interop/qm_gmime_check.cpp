// qm-gmime-check: an independent checker of OpenPGP/MIME messages for the interop tests,
// built on GMime 3 and its own OpenPGP/MIME support (which runs gpg through GpgME). It
// shares no code with quilmime. Single-threaded.
//
//   qm-gmime-check [--gnupghome DIR] verify MESSAGE
//       MESSAGE's top-level part must be multipart/signed. Prints one line per signature,
//       "signature N: good|bad|error status=0xS key=KEYID fingerprint=FPR email=ADDR";
//       exits 0 when there is at least one signature and every one is good, 1 otherwise.
//   qm-gmime-check [--gnupghome DIR] decrypt MESSAGE
//       MESSAGE's top-level part must be multipart/encrypted. Writes the decrypted entity
//       to standard output and the lines of any signature inside to standard error;
//       exits 0 when decrypted (and every signature inside is good), 1 otherwise.
//   qm-gmime-check [--gnupghome DIR] sign FROM MESSAGE
//   qm-gmime-check [--gnupghome DIR] encrypt TO[,TO...] [--sign FROM] MESSAGE
//       Writes MESSAGE with its body entity made multipart/signed or multipart/encrypted
//       by GMime (encryption trusts the recipients' keys as given).
// MESSAGE "-" is standard input; --help prints the usage. Exit code 2: bad usage, a
// message that cannot be read or is not of the form asked for, a failure of the crypto
// context.
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: qm-gmime-check [--gnupghome DIR] verify MESSAGE\n"
    "       qm-gmime-check [--gnupghome DIR] decrypt MESSAGE\n"
    "       qm-gmime-check [--gnupghome DIR] sign FROM MESSAGE\n"
    "       qm-gmime-check [--gnupghome DIR] encrypt TO[,TO...] [--sign FROM] MESSAGE\n";

int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

GMimeMessage* ReadMessage(const char* path) {
  GMimeStream* stream = nullptr;
  if (strcmp(path, "-") == 0) {
    stream = g_mime_stream_pipe_new(0);
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(stream), FALSE);
  } else {
    FILE* file = fopen(path, "rb");
    if (!file) {
      fprintf(stderr, "qm-gmime-check: cannot open %s\n", path);
      return nullptr;
    }
    stream = g_mime_stream_file_new(file);
  }
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!message) fprintf(stderr, "qm-gmime-check: %s is not a message\n", path);
  return message;
}

// Through the descriptor: a stdio stream on a pipe has no position for GMime's bounds.
void WriteObject(GMimeObject* object, FILE* out) {
  fflush(out);
  GMimeStream* stream = g_mime_stream_pipe_new(fileno(out));
  g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(stream), FALSE);
  g_mime_object_write_to_stream(object, nullptr, stream);
  g_mime_stream_flush(stream);
  g_object_unref(stream);
}

const char* Text(const char* text) { return text ? text : ""; }

// Prints the signatures; true when there is one and none is bad or unverifiable.
bool ReportSignatures(GMimeSignatureList* signatures, FILE* out) {
  int count = signatures ? g_mime_signature_list_length(signatures) : 0;
  bool allGood = count > 0;
  for (int i = 0; i < count; ++i) {
    GMimeSignature* sig = g_mime_signature_list_get_signature(signatures, i);
    GMimeSignatureStatus status = g_mime_signature_get_status(sig);
    const char* verdict = (status & GMIME_SIGNATURE_STATUS_RED)          ? "bad"
                          : (status & GMIME_SIGNATURE_STATUS_ERROR_MASK) ? "error"
                                                                         : "good";
    allGood = allGood && strcmp(verdict, "good") == 0;
    GMimeCertificate* cert = g_mime_signature_get_certificate(sig);
    fprintf(out, "signature %d: %s status=0x%04x key=%s fingerprint=%s email=%s\n", i + 1, verdict, (unsigned)status,
            Text(cert ? g_mime_certificate_get_key_id(cert) : nullptr),
            Text(cert ? g_mime_certificate_get_fingerprint(cert) : nullptr),
            Text(cert ? g_mime_certificate_get_email(cert) : nullptr));
  }
  if (count == 0) fprintf(out, "no signature\n");
  return allGood;
}

int Verify(GMimeMessage* message) {
  GMimeObject* part = g_mime_message_get_mime_part(message);
  if (!GMIME_IS_MULTIPART_SIGNED(part)) {
    fprintf(stderr, "qm-gmime-check: the message is not multipart/signed\n");
    return 2;
  }
  GError* error = nullptr;
  GMimeSignatureList* signatures =
      g_mime_multipart_signed_verify(GMIME_MULTIPART_SIGNED(part), GMIME_VERIFY_NONE, &error);
  if (!signatures) {
    fprintf(stderr, "qm-gmime-check: verification failed: %s\n", error ? error->message : "no result");
    if (error) g_error_free(error);
    return 1;
  }
  bool good = ReportSignatures(signatures, stdout);
  g_object_unref(signatures);
  return good ? 0 : 1;
}

int Decrypt(GMimeMessage* message) {
  GMimeObject* part = g_mime_message_get_mime_part(message);
  if (!GMIME_IS_MULTIPART_ENCRYPTED(part)) {
    fprintf(stderr, "qm-gmime-check: the message is not multipart/encrypted\n");
    return 2;
  }
  GError* error = nullptr;
  GMimeDecryptResult* result = nullptr;
  GMimeObject* clear =
      g_mime_multipart_encrypted_decrypt(GMIME_MULTIPART_ENCRYPTED(part), GMIME_DECRYPT_NONE, nullptr, &result, &error);
  if (!clear) {
    fprintf(stderr, "qm-gmime-check: decryption failed: %s\n", error ? error->message : "no result");
    if (error) g_error_free(error);
    if (result) g_object_unref(result);
    return 1;
  }
  WriteObject(clear, stdout);
  bool good = true;
  GMimeSignatureList* signatures = result ? g_mime_decrypt_result_get_signatures(result) : nullptr;
  if (signatures && g_mime_signature_list_length(signatures) > 0) good = ReportSignatures(signatures, stderr);
  g_object_unref(clear);
  if (result) g_object_unref(result);
  return good ? 0 : 1;
}

int Protect(GMimeMessage* message, const char* from, const std::vector<std::string>& recipients, bool encrypt) {
  GMimeCryptoContext* ctx = g_mime_gpg_context_new();
  GMimeObject* entity = g_mime_message_get_mime_part(message);
  GError* error = nullptr;
  GMimeObject* made = nullptr;
  if (encrypt) {
    GPtrArray* to = g_ptr_array_new();
    for (const std::string& r : recipients) g_ptr_array_add(to, (gpointer)r.c_str());
    made = (GMimeObject*)g_mime_multipart_encrypted_encrypt(ctx, entity, from != nullptr, from,
                                                            GMIME_ENCRYPT_ALWAYS_TRUST, to, &error);
    g_ptr_array_free(to, TRUE);
  } else {
    made = (GMimeObject*)g_mime_multipart_signed_sign(ctx, entity, from, &error);
  }
  g_object_unref(ctx);
  if (!made) {
    fprintf(stderr, "qm-gmime-check: %s failed: %s\n", encrypt ? "encryption" : "signing",
            error ? error->message : "no result");
    if (error) g_error_free(error);
    return 2;
  }
  g_mime_message_set_mime_part(message, made);
  g_object_unref(made);
  WriteObject(GMIME_OBJECT(message), stdout);
  return 0;
}

std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> items;
  std::string all(list);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    if (comma > pos) items.push_back(all.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  if (args.size() == 1 && strcmp(args[0], "--help") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() >= 2 && strcmp(args[0], "--gnupghome") == 0) {
    // GpgME's gpg reads the home from the environment.
    setenv("GNUPGHOME", args[1], 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  std::string command = args[0];
  const char* from = nullptr;
  std::vector<std::string> recipients;
  const char* path = nullptr;
  if ((command == "verify" || command == "decrypt") && args.size() == 2) {
    path = args[1];
  } else if (command == "sign" && args.size() == 3) {
    from = args[1];
    path = args[2];
  } else if (command == "encrypt" && (args.size() == 3 || (args.size() == 5 && strcmp(args[2], "--sign") == 0))) {
    recipients = SplitList(args[1]);
    if (args.size() == 5) from = args[3];
    path = args.back();
  } else {
    return Usage();
  }

  g_mime_init();
  g_mime_crypto_context_register("application/pgp-signature", g_mime_gpg_context_new);
  g_mime_crypto_context_register("application/pgp-encrypted", g_mime_gpg_context_new);
  int rc = 2;
  GMimeMessage* message = ReadMessage(path);
  if (message) {
    if (command == "verify") rc = Verify(message);
    if (command == "decrypt") rc = Decrypt(message);
    if (command == "sign") rc = Protect(message, from, recipients, false);
    if (command == "encrypt") rc = Protect(message, from, recipients, true);
    g_object_unref(message);
  }
  fflush(stdout);
  g_mime_shutdown();
  return rc;
}
