// The verifier's C interface against the published test vectors: the same
// document `inspect --json` gives, the appraisal's tier as the status, the
// caller's buffer respected, every bad argument refused by name, and one
// verifier used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "verifier/c/lumiotoken_verifier.h"

namespace {

using lt_test::Bytes;

std::string VectorDir() {
  return lt_test::SourceDir() + "/data/vectors/";
}
Bytes VectorFile(const std::string &name) {
  return lt_test::ReadFile(VectorDir() + name);
}
std::string Text(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

// One row of data/vectors/vectors.tsv: the token and the appraisal options
// `inspect` was given.
struct Vector {
  std::string name;
  // Rebuilt by Vectors() as words with one space after each, in the row's order, so two rows'
  // trust options compare as plain strings and Verifier can split them again.
  std::string keys;  // the trust options, as given
  // Empty when the row has no --expect-nonce.
  Bytes nonce;
  // Stays -1 when the row has no --max-age. Options() passes it on as it is; the interface refuses
  // values below -1.
  int64_t max_age = -1;
  int64_t at = 0;
  std::string want;  // NAME.json
};

// Reads the first two tab-separated columns, the name and the arguments, and ignores further ones.
// The arguments are split at white space with no quoting, so a value cannot contain a space.
std::vector<Vector> Vectors() {
  std::ifstream f(VectorDir() + "vectors.tsv");
  std::vector<Vector> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    std::istringstream cols(line);
    std::string name, args;
    std::getline(cols, name, '\t');
    std::getline(cols, args, '\t');
    Vector v;
    v.name = name;
    std::istringstream words(args);
    std::string w;
    while (words >> w) {
      std::string value;
      if (w == "--trust-demo-key") v.keys += w + " ";
      // The value is read only once the option has matched, so it is consumed here and not taken
      // for an option in the next round. A word no test matches is skipped.
      if ((w == "--trust" || w == "--trust-kid") && words >> value) v.keys += w + " " + value + " ";
      if (w == "--expect-nonce" && words >> value) v.nonce = lt_test::Hex(value);
      if (w == "--max-age" && words >> value) v.max_age = std::stoll(value);
      if (w == "--at" && words >> value) v.at = std::stoll(value);
    }
    v.want = Text(VectorFile(name + ".json"));
    out.push_back(v);
  }
  return out;
}

// The status a vector's document says: its appraisal tier, or not verified.
lumiotoken_status Expected(const std::string &doc) {
  // A text search and not a JSON parse: it depends on the document's exact spacing after the
  // colon.
  if (doc.find("\"verified\": true") == std::string::npos) return LUMIOTOKEN_NOT_VERIFIED;
  // Starting from the last "appraisal" keeps a "status" earlier in the document from being taken
  // for the tier. A verified document must contain an appraisal, since substr throws when rfind
  // finds nothing.
  const std::string tail = doc.substr(doc.rfind("\"appraisal\""));
  if (tail.find("\"status\": \"affirming\"") != std::string::npos) return LUMIOTOKEN_AFFIRMING;
  if (tail.find("\"status\": \"warning\"") != std::string::npos) return LUMIOTOKEN_WARNING;
  return LUMIOTOKEN_CONTRAINDICATED;
}

// The vectors' verifier: the demo recipient, and the keys `inspect` was
// given (every vector names the same ones).
struct Verifier {
  lumiotoken_verifier *v = nullptr;
  // The default reads the vector table again and takes its first row, so the table must not be
  // empty.
  explicit Verifier(const std::string &keys = Vectors()[0].keys) {
    const Bytes key = VectorFile("recipient.key"), cert = VectorFile("recipient.crt");
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. A failure here is recorded and setup goes on.
    EXPECT_EQ(lumiotoken_verifier_new(key.data(), key.size(), &v), LUMIOTOKEN_AFFIRMING);
    EXPECT_EQ(lumiotoken_verifier_set_certificate(v, cert.data(), cert.size()),
              LUMIOTOKEN_AFFIRMING);
    std::istringstream words(keys);
    std::string w, value;
    while (words >> w) {
      if (w == "--trust-demo-key") {
        EXPECT_EQ(lumiotoken_verifier_trust_demo_key(v), LUMIOTOKEN_AFFIRMING);
        continue;
      }
      // Any word other than --trust-demo-key is followed by its value; Vectors() stores them in
      // such pairs.
      words >> value;
      // A --trust-kid value is HEX=FILE: "0b01=k.pem" gives the identifier bytes 0b 01 and the
      // file k.pem. For --trust no '=' is looked for and the whole value is the file name.
      const size_t eq = w == "--trust-kid" ? value.find('=') : std::string::npos;
      const std::string file = eq == std::string::npos ? value : value.substr(eq + 1);
      const Bytes k = VectorFile(file);
      const Bytes kid = eq == std::string::npos ? Bytes() : lt_test::Hex(value.substr(0, eq));
      // No identifier has to be passed as a null pointer: a non-null pointer with length 0 is
      // refused as a bad argument, and data() of an empty vector need not be null.
      EXPECT_EQ(
          lumiotoken_verifier_add_trust_key(
              v, k.data(), k.size(), kid.empty() ? nullptr : kid.data(), kid.size(), file.c_str()),
          LUMIOTOKEN_AFFIRMING)
          << w << " " << value;
    }
  }
  ~Verifier() { lumiotoken_verifier_free(v); }
};

// The options borrow the nonce's bytes from vec, so vec must outlive them. Callers keep the vector
// in a named variable for that reason.
lumiotoken_options Options(const Vector &vec) {
  lumiotoken_options o;
  lumiotoken_options_init(&o);
  // With no nonce the fields stay as init left them, because a nonce that is given but empty is
  // refused.
  if (!vec.nonce.empty()) {
    o.expect_nonce = vec.nonce.data();
    o.expect_nonce_len = vec.nonce.size();
  }
  o.max_age = vec.max_age;
  // Uses the row's own --at time as the clock, so the expected document does not change with the
  // day the test runs.
  o.has_now = 1;
  o.now = vec.at;
  return o;
}

lumiotoken_status Verify(const lumiotoken_verifier *v, const Bytes &token,
                         const lumiotoken_options *o, std::string *doc) {
  // 256 KiB; a document must fit here together with its NUL, since the text is then copied by the
  // length in n.
  std::vector<char> buf(1 << 18);
  size_t n = 0;
  const lumiotoken_status s =
      lumiotoken_verify(v, token.data(), token.size(), o, buf.data(), buf.size(), &n);
  doc->assign(buf.data(), n);
  return s;
}

TEST(VerifierC, EveryVectorGivesInspectsDocumentAndTier) {
  const std::vector<Vector> vectors = Vectors();
  // Catches a table that was read short, which would otherwise pass with fewer rows. It comes
  // before rp, whose default argument needs row 0.
  ASSERT_EQ(vectors.size(), 10u);
  Verifier rp;
  for (const Vector &vec : vectors) {
    SCOPED_TRACE(vec.name);
    // One verifier serves all the rows, so a row with other trust options would be tested against
    // the wrong keys.
    EXPECT_EQ(vec.keys, vectors[0].keys);
    const lumiotoken_options o = Options(vec);
    std::string doc;
    const lumiotoken_status s = Verify(rp.v, VectorFile(vec.name + ".token"), &o, &doc);
    EXPECT_EQ(doc, vec.want);
    // Compared by name so that a failure prints the two statuses as words.
    EXPECT_STREQ(lumiotoken_status_name(s), lumiotoken_status_name(Expected(vec.want)));
  }
}

TEST(VerifierC, AnotherNonceOrNoAppraisal) {
  Verifier rp;
  const Vector vec = Vectors()[0];  // cose-key9: affirming
  ASSERT_EQ(vec.name, "cose-key9");
  lumiotoken_options o = Options(vec);
  const Bytes other = lt_test::Hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeae");
  // Only the pointer is swapped. expect_nonce_len keeps the vector's length, so the 16 bytes of
  // other must be at least that many.
  o.expect_nonce = other.data();
  std::string doc;
  EXPECT_EQ(Verify(rp.v, VectorFile("cose-key9.token"), &o, &doc), LUMIOTOKEN_CONTRAINDICATED);
  EXPECT_NE(doc.find("is not the one expected"), std::string::npos) << doc;
  // The wrong nonce is still set. Without an appraisal it is not judged, so affirming here means
  // just that the token verified.
  o.no_appraisal = 1;
  EXPECT_EQ(Verify(rp.v, VectorFile("cose-key9.token"), &o, &doc), LUMIOTOKEN_AFFIRMING);
  EXPECT_EQ(doc.find("\"appraisal\""), std::string::npos);
}

TEST(VerifierC, UntrustedSignerAndGarbageAreNotVerified) {
  const Bytes key = VectorFile("recipient.key");
  lumiotoken_verifier *v = nullptr;
  ASSERT_EQ(lumiotoken_verifier_new(key.data(), key.size(), &v), LUMIOTOKEN_AFFIRMING);
  std::string doc;
  // No trusted key at all: the signature cannot be checked.
  EXPECT_EQ(Verify(v, VectorFile("cose-key9.token"), nullptr, &doc), LUMIOTOKEN_NOT_VERIFIED);
  EXPECT_NE(doc.find("\"verified\": false"), std::string::npos);
  // Begins as CBOR tag 96 on an array of four items, then ends after the first, an empty byte
  // string.
  const Bytes garbage = {0xd8, 0x60, 0x84, 0x40};
  EXPECT_EQ(Verify(v, garbage, nullptr, &doc), LUMIOTOKEN_NOT_VERIFIED);
  // A token of length 0 is a token that does not verify, not a bad argument; a null pointer with
  // length 4 is the latter, as the argument table below shows.
  EXPECT_EQ(Verify(v, Bytes(), nullptr, &doc), LUMIOTOKEN_NOT_VERIFIED);
  lumiotoken_verifier_free(v);
}

TEST(VerifierC, CallersBufferIsRespected) {
  Verifier rp;
  const Bytes token = VectorFile("cms.token");
  size_t need = 0;
  // A null buffer is allowed when its capacity is 0, and need still receives the length.
  EXPECT_EQ(lumiotoken_verify(rp.v, token.data(), token.size(), nullptr, nullptr, 0, &need),
            LUMIOTOKEN_BUFFER_TOO_SMALL);
  ASSERT_GT(need, 100u);
  // Room for the document but not its NUL: nothing written.
  std::vector<char> buf(need + 1, 'x');
  size_t n = 0;
  // The capacity equals the text length, one byte short of text plus NUL. The buffer itself has
  // that extra byte, filled with 'x', so a stray write would show.
  EXPECT_EQ(lumiotoken_verify(rp.v, token.data(), token.size(), nullptr, buf.data(), need, &n),
            LUMIOTOKEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, need);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(need + 1, 'x'));
  const lumiotoken_status s =
      lumiotoken_verify(rp.v, token.data(), token.size(), nullptr, buf.data(), need + 1, &n);
  // Which tier the token gets does not matter here, only that the buffer was big enough.
  EXPECT_NE(s, LUMIOTOKEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, need);
  EXPECT_EQ(buf[need], '\0');
  EXPECT_EQ(buf[0], '{');
}

TEST(VerifierC, BadArgumentsAndKeysAreRefused) {
  Verifier rp;
  const Bytes token = VectorFile("cms.token");
  // Each is valid in its own role. Further down they are passed in one another's places to show
  // that a readable key of the wrong sort is refused.
  const Bytes rsa = VectorFile("recipient.key"), cert = VectorFile("recipient.crt"),
              p256 = VectorFile("device-key9.pem");
  char buf[16];
  size_t n = 0;
  lumiotoken_options empty_nonce, bad_size, empty_app, bad_age;
  for (lumiotoken_options *o : {&empty_nonce, &bad_size, &empty_app, &bad_age})
    lumiotoken_options_init(o);
  empty_nonce.expect_nonce = token.data();  // given, but empty: would switch the check off
  // Looks like a caller built with a smaller options struct.
  bad_size.size = sizeof bad_size - 8;
  empty_app.expect_app = "";
  bad_age.max_age = -2;
  // The calls run while the array is initialised, from top to bottom, so the loop below only
  // compares results already stored.
  struct Case {
    const char *what;
    lumiotoken_status got;
  } cases[] = {
      {"null verifier",
       lumiotoken_verify(nullptr, token.data(), token.size(), nullptr, buf, sizeof buf, &n)},
      {"null length",
       lumiotoken_verify(rp.v, token.data(), token.size(), nullptr, buf, sizeof buf, nullptr)},
      {"null buffer with a capacity",
       lumiotoken_verify(rp.v, token.data(), token.size(), nullptr, nullptr, 8, &n)},
      {"null token with a length", lumiotoken_verify(rp.v, nullptr, 4, nullptr, buf, 16, &n)},
      {"empty nonce",
       lumiotoken_verify(rp.v, token.data(), token.size(), &empty_nonce, buf, sizeof buf, &n)},
      {"options of another size",
       lumiotoken_verify(rp.v, token.data(), token.size(), &bad_size, buf, sizeof buf, &n)},
      {"empty app name",
       lumiotoken_verify(rp.v, token.data(), token.size(), &empty_app, buf, sizeof buf, &n)},
      {"max age below -1",
       lumiotoken_verify(rp.v, token.data(), token.size(), &bad_age, buf, sizeof buf, &n)},
      {"empty key identifier",
       lumiotoken_verifier_add_trust_key(rp.v, p256.data(), p256.size(), token.data(), 0, "k")},
      {"null key identifier with a length",
       lumiotoken_verifier_add_trust_key(rp.v, p256.data(), p256.size(), nullptr, 9, "k")},
      {"empty trust key", lumiotoken_verifier_add_trust_key(rp.v, p256.data(), 0, nullptr, 0, "k")},
      {"null verifier for the demo key", lumiotoken_verifier_trust_demo_key(nullptr)},
      {"empty certificate", lumiotoken_verifier_set_certificate(rp.v, cert.data(), 0)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, LUMIOTOKEN_BAD_ARGUMENT) << c.what;

  // Not null on purpose, so the check after the failed call proves that it reset the pointer. The
  // value is overwritten and never followed.
  lumiotoken_verifier *v = reinterpret_cast<lumiotoken_verifier *>(1);
  EXPECT_EQ(lumiotoken_verifier_new(p256.data(), p256.size(), &v), LUMIOTOKEN_BAD_KEY)
      << "a P-256 key is no recipient key";
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(lumiotoken_verifier_new(cert.data(), cert.size(), &v), LUMIOTOKEN_BAD_KEY);
  // Length 0 is a bad argument, even though the pointer is to a good key; bytes that are present
  // but unusable are a bad key, as in the two calls before.
  EXPECT_EQ(lumiotoken_verifier_new(rsa.data(), 0, &v), LUMIOTOKEN_BAD_ARGUMENT);
  EXPECT_EQ(lumiotoken_verifier_add_trust_key(rp.v, rsa.data(), rsa.size(), nullptr, 0, "rsa"),
            LUMIOTOKEN_BAD_KEY);
  EXPECT_EQ(lumiotoken_verifier_set_certificate(rp.v, p256.data(), p256.size()),
            LUMIOTOKEN_BAD_KEY);
  // 99 is no status the interface defines, so this reaches the fallback name.
  EXPECT_STREQ(lumiotoken_status_name(static_cast<lumiotoken_status>(99)), "unknown");
}

// Several threads verify every vector through one verifier while another
// adds keys to it: each result is the vector's own document.
TEST(VerifierC, OneVerifierManyThreads) {
  const std::vector<Vector> vectors = Vectors();
  // Loaded before the threads start and parallel to vectors: tokens[k] belongs to vectors[k]. The
  // threads only read both.
  std::vector<Bytes> tokens;
  for (const Vector &vec : vectors) tokens.push_back(VectorFile(vec.name + ".token"));
  Verifier rp;
  // Threads count here and the main thread asserts after the join; done shows that no round was
  // skipped.
  std::atomic<int> wrong{0}, done{0};
  constexpr int kThreads = 6, kRounds = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; r++) {
        for (size_t i = 0; i < vectors.size(); i++) {
          // Shifts the starting point by thread, so different tokens are in flight together: with
          // ten vectors, thread 2 goes 2, 3, ... 9, 0, 1.
          const size_t k = (i + static_cast<size_t>(t)) % vectors.size();
          const lumiotoken_options o = Options(vectors[k]);
          std::string doc;
          const lumiotoken_status s = Verify(rp.v, tokens[k], &o, &doc);
          if (doc != vectors[k].want || s != Expected(vectors[k].want)) wrong++;
          done++;
        }
      }
    });
  }
  // A later key never displaces the one a token names first.
  const Bytes again = VectorFile("device-key9.pem");
  // Runs on the main thread while the others verify. Adding the same key again is accepted each
  // time.
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(
        lumiotoken_verifier_add_trust_key(rp.v, again.data(), again.size(), nullptr, 0, "again"),
        LUMIOTOKEN_AFFIRMING);
  // Must come before the counters are read, and before rp, tokens and vectors, which the threads
  // use by reference, go out of scope.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(done.load(), kThreads * kRounds * static_cast<int>(vectors.size()));
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
