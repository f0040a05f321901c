"""The Python package over the verifier's C interface: every published test
vector gives `inspect --json`'s document and the appraisal's tier as a typed
Status; empty expectations and unusable keys are refused by name; one
Verifier serves several threads."""
import concurrent.futures
import json
import os
import shlex

import pytest

import lumiotoken
from lumiotoken import Status

VEC = os.path.join(os.environ.get("LT_SOURCE_DIR", "."), "data", "vectors")


def path(name):
    return os.path.join(VEC, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def trust_of(words):
    """The keys an inspect command line names: (trust list, demo key)."""
    trust, demo = [], False
    for opt, value in zip(words, words[1:] + [""]):
        if opt == "--trust":
            trust.append(path(value))
        elif opt == "--trust-kid":
            kid, f = value.split("=", 1)
            trust.append((f, read(f), bytes.fromhex(kid)))
        elif opt == "--trust-demo-key":
            demo = True
    return trust, demo


def vectors():
    rows = []
    with open(path("vectors.tsv")) as f:
        for line in f:
            if not line.strip():
                continue
            name, args, _ = line.rstrip("\n").split("\t")
            words = shlex.split(args)
            opt = dict(zip(words, words[1:]))  # each option and the word after it
            appraisal = {"at": int(opt["--at"])}
            if "--expect-nonce" in opt:
                appraisal["expect_nonce"] = bytes.fromhex(opt["--expect-nonce"])
            if "--max-age" in opt:
                appraisal["max_age"] = int(opt["--max-age"])
            rows.append((name, appraisal))
            KEYS.append(trust_of(words))
    return rows


KEYS = []


def tier(doc):
    if not doc["verified"]:
        return Status.NOT_VERIFIED
    return Status[doc["appraisal"]["status"].upper()]


@pytest.fixture(scope="module")
def verifier():
    vectors()
    trust, demo = KEYS[0]
    with lumiotoken.Verifier(path("recipient.key"), trust, cert=path("recipient.crt"), demo_key=demo) as v:
        yield v


def test_ten_vectors_one_set_of_keys():
    del KEYS[:]
    assert len(vectors()) == 10
    assert all(k == KEYS[0] for k in KEYS)
    assert KEYS[0][1] is True and len(KEYS[0][0]) == 2


@pytest.mark.parametrize("name,appraisal", vectors())
def test_vector_gives_inspects_document(verifier, name, appraisal):
    r = verifier.verify(read(name + ".token"), **appraisal)
    want = read(name + ".json").decode()
    assert r.json == want
    assert r.document == json.loads(want)
    assert r.status is tier(r.document)
    assert r.verified == (r.status is not Status.NOT_VERIFIED)


def test_one_call_form_and_keys_as_bytes_or_named_pairs():
    r = lumiotoken.verify(read("cose-key9.token"), key=read("recipient.key"),
                          trust=[("device-key9.pem", read("device-key9.pem"), bytes.fromhex("090123456789abcdef"))],
                          cert=path("recipient.crt"), expect_nonce=bytes.fromhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"),
                          max_age=300, at=1798000060)
    assert r.status is Status.AFFIRMING and r.affirming
    assert r.document["signature"]["signer"] == \
        "the trusted key device-key9.pem (for key identifier 090123456789abcdef)"
    assert r.claims["1"][0]["label"] == "Nonce"


def test_appraisal_refusals(verifier):
    token = read("cose-key9.token")
    r = verifier.verify(token, expect_nonce=b"\x00" * 16, at=1798000060)
    assert r.status is Status.CONTRAINDICATED
    assert any("is not the one expected" in x["reason"] for x in r.appraisal["reasons"])
    r = verifier.verify(token, max_age=300, at=1798000060 + 3600)
    assert r.status is Status.CONTRAINDICATED
    r = verifier.verify(token, appraise=False)
    assert r.status is Status.AFFIRMING and r.appraisal is None


def test_not_verified_without_its_signer():
    r = lumiotoken.verify(read("cms.token"), key=path("recipient.key"), trust=[path("device-key9.pem")])
    assert r.status is Status.NOT_VERIFIED and not r.verified
    # The device key without the device form of its identifier: not the key the token names.
    r = lumiotoken.verify(read("cose-key9.token"), key=path("recipient.key"), trust=[path("device-key9.pem")])
    assert r.status is Status.NOT_VERIFIED
    # The published demo key verifies, and proves nothing.
    r = lumiotoken.verify(read("cose-key1.token"), key=path("recipient.key"), demo_key=True)
    assert r.status is Status.NOT_VERIFIED and r.document["signature"]["status"] == "published-key"
    r = lumiotoken.verify(b"\xd8\x60garbage", key=path("recipient.key"))
    assert r.status is Status.NOT_VERIFIED and r.error


@pytest.mark.parametrize("what,call", [
    ("empty nonce", lambda v: v.verify(read("cms.token"), expect_nonce=b"")),
    ("empty app name", lambda v: v.verify(read("cms.token"), expect_app="")),
    ("empty cert hash", lambda v: v.verify(read("cms.token"), expect_cert_hash=b"")),
    ("max age below -1", lambda v: v.verify(read("cms.token"), max_age=-5)),
    ("empty key identifier", lambda v: v.add_trust_key(path("device-key9.pem"), kid=b"")),
])
def test_empty_or_bad_expectation_is_refused(verifier, what, call):
    with pytest.raises(lumiotoken.Error) as e:
        call(verifier)
    assert e.value.status is Status.BAD_ARGUMENT, what


@pytest.mark.parametrize("what,call", [
    ("a P-256 key as recipient key", lambda: lumiotoken.Verifier(path("device-key9.pem"))),
    ("an RSA key as signer", lambda: lumiotoken.Verifier(path("recipient.key"), [path("recipient.key")])),
    ("a certificate of another key", lambda: lumiotoken.Verifier(path("recipient.key"),
                                                                 cert=path("device-key9.pem"))),
])
def test_unusable_key_is_refused(what, call):
    with pytest.raises(lumiotoken.Error) as e:
        call()
    assert e.value.status is Status.BAD_KEY, what


def test_one_verifier_many_threads(verifier):
    rows = vectors() * 4
    want = {name: read(name + ".json").decode() for name, _ in vectors()}
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        got = list(pool.map(lambda row: (row[0], verifier.verify(read(row[0] + ".token"), **row[1]).json), rows))
    assert [name for name, text in got if text != want[name]] == []


def test_version():
    assert lumiotoken.library_version() == "1.0.0"
