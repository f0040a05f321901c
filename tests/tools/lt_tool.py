"""Shared pieces of the lumiotoken command tests: running the real binary in a
private state directory, making recipient certificates with cryptography,
and an independent opener of both token forms (cryptography, cbor2 and the
openssl command) to check the tool against."""
import datetime
import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile

import cbor2
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

SOURCE_DIR = os.environ.get("LT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("LT_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
TOOL = os.path.join(BINARY_DIR, "tools", "lumiotoken")
DEMO_DIR = os.path.join(SOURCE_DIR, "data", "demo")

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")


class Workspace:
    """A temporary directory that is also the tool's state directory, so the
    default device is created inside it."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="lt-tools-")
        self.dir = self._tmp.name
        self.env = dict(os.environ)
        self.env["XDG_STATE_HOME"] = os.path.join(self.dir, "state")
        self.env["HOME"] = os.path.join(self.dir, "home")

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run(self, *args, stdin=None):
        p = subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=self.env, timeout=120)
        return p.returncode, p.stdout, p.stderr.decode(errors="replace")

    def peak_kb(self, *args):
        """Runs the tool with its output discarded: (exit status, peak resident KB)."""
        p = subprocess.Popen([TOOL, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        _, status, usage = os.wait4(p.pid, 0)
        return os.waitstatus_to_exitcode(status), usage.ru_maxrss

    def ok(self, *args, stdin=None):
        rc, out, err = self.run(*args, stdin=stdin)
        if rc != 0:
            raise AssertionError(f"lumiotoken {' '.join(args)} exited {rc}: {err}")
        return out

    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return p


# ---- Recipients ---------------------------------------------------------------

class Recipient:
    def __init__(self, key, cert):
        self.key = key
        self.cert = cert

    @property
    def cert_der(self):
        return self.cert.public_bytes(serialization.Encoding.DER)

    @property
    def cert_pem(self):
        return self.cert.public_bytes(serialization.Encoding.PEM)

    @property
    def key_pem(self):
        return self.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())

    @property
    def skid(self):
        try:
            return self.cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
        except x509.ExtensionNotFound:
            return None

    @property
    def licensee_key(self):
        """What the signed "LicenseeKey" holds: SHA-256 of the DER SubjectPublicKeyInfo."""
        return hashlib.sha256(self.cert.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)).digest()

    @property
    def subject_der(self):
        return self.cert.subject.public_bytes()

    @property
    def issuer_der(self):
        return self.cert.issuer.public_bytes()


def make_recipient(cn="tool test recipient", skid=True, key=None, serial=0x4C5401, issuer_key=None, issuer_cn=None):
    key = key or rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    issuer = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer_cn)]) if issuer_cn else name
    now = datetime.datetime(2024, 1, 1)
    b = (x509.CertificateBuilder().subject_name(name).issuer_name(issuer).public_key(key.public_key())
         .serial_number(serial).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650)))
    if skid:
        b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    cert = b.sign(issuer_key or key, hashes.SHA256())
    return Recipient(key, cert)


# ---- An independent opener ----------------------------------------------------

def _tag(obj, number):
    if not isinstance(obj, cbor2.CBORTag) or obj.tag != number:
        raise ValueError(f"expected tag {number}")
    return obj.value


def open_cose(token, recipient_key):
    """COSE_Encrypt -> (COSE_Sign1 parts, payload map) with RSA-OAEP-SHA-256 and AES-256-GCM."""
    prot, unprot, ct, recipients = _tag(cbor2.loads(token), 96)
    assert cbor2.loads(prot) == {1: 3}
    rprot, runprot, ek = recipients[0]
    assert cbor2.loads(rprot) == {1: -41}
    cek = recipient_key.decrypt(ek, padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                                                 label=None))
    aad = cbor2.dumps(["Encrypt", prot, b""])
    signed = AESGCM(cek).decrypt(unprot[5], ct, aad)
    sprot, sunprot, payload, sig = _tag(cbor2.loads(signed), 18)
    return {"protected": sprot, "kid": sunprot[4], "payload": payload, "signature": sig,
            "recipient_kid": runprot.get(4)}, cbor2.loads(payload)


_OAEP256 = padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def cose_encrypt(signed, recipient, prot=b"\xa1\x01\x03", unprot_extra=None, rprot=b"\xa1\x01\x38\x28",
                 runprot=None):
    """A COSE_Encrypt of the signed bytes for recipient, made as the TA makes it."""
    cek, iv = os.urandom(32), os.urandom(12)
    ct = AESGCM(cek).encrypt(iv, signed, cbor2.dumps(["Encrypt", prot, b""]))
    ek = recipient.key.public_key().encrypt(cek, _OAEP256)
    unprot = {5: iv, **(unprot_extra or {})}
    return cbor2.dumps(cbor2.CBORTag(96, [prot, unprot, ct, [[rprot, runprot if runprot is not None else
                                                              {4: recipient.skid}, ek]]]))


def verify_cose(parts, public_pem):
    pub = serialization.load_pem_public_key(public_pem)
    tbs = cbor2.dumps(["Signature1", parts["protected"], b"", parts["payload"]])
    sig = parts["signature"]
    der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
    try:
        pub.verify(der, tbs, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def _tlv(b, i):
    tag, n = b[i], b[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], "big")
        i += k
    return tag, b[i:i + n], i + n


def _children(b):
    i, out = 0, []
    while i < len(b):
        tag, content, i = _tlv(b, i)
        out.append((tag, content))
    return out


def _config_byte(name):
    with open(os.path.join(SOURCE_DIR, "config", name), "rb") as f:
        return f.read(1)


def _open_cms_test_mode(token):
    """A test-mode envelope: the placeholder instead of an encrypted key, and
    the content key of the build configuration's fill byte."""
    from cryptography.hazmat.primitives import padding as sympad
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    _, ci, _ = _tlv(token, 0)
    _, wrapped = _children(ci)
    env = _children(_children(wrapped[1])[0][1])
    ktri = _children(_children(env[1][1])[0][1])
    if ktri[3][1] != b"EncryptedSessionKey":
        return None
    eci = _children(env[2][1])
    iv = _children(eci[1][1])[1][1]
    key = _config_byte("cms_test_key_byte.bin") * 32
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(eci[2][1]) + dec.finalize()
    unpadder = sympad.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def open_cms(ws, token, recipient):
    """EnvelopedData -> service-signed array, by the openssl command (test-mode
    envelopes by hand)."""
    plain = _open_cms_test_mode(token)
    if plain is not None:
        return cbor2.loads(plain)
    tok = ws.write("oracle.cms", token)
    key = ws.write("oracle.key", recipient.key_pem)
    cert = ws.write("oracle.crt", recipient.cert_pem)
    p = subprocess.run(["openssl", "cms", "-decrypt", "-inform", "DER", "-in", tok, "-inkey", key,
                        "-recip", cert, "-binary"], capture_output=True)
    if p.returncode != 0:
        raise ValueError("openssl cms -decrypt failed: " + p.stderr.decode())
    arr = cbor2.loads(p.stdout)
    assert isinstance(arr, list) and len(arr) == 4
    return arr


def verify_service(arr, subject_der, public_pem):
    """The service signature over the documented to-be-signed array."""
    prot, unprot, payload, sig = arr
    hdr = cbor2.loads(prot)
    claims = payload.get(4, b"")
    tbs = cbor2.dumps(["LumioServiceSigned1", prot, hdr[-70001], hdr[-70002], subject_der,
                       hashlib.sha256(payload[1]).digest() if payload.get(1) else b"",
                       hashlib.sha256(payload[3]).digest() if payload.get(3) else b"", claims])
    pub = serialization.load_pem_public_key(public_pem)
    der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
    try:
        pub.verify(der, tbs, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def point_kid(public_pem):
    pub = serialization.load_pem_public_key(public_pem)
    return hashlib.sha1(pub.public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.UncompressedPoint)).digest()


JSON_EXACT = 2**53 - 1


def to_json_form(value):
    """The typed JSON `inspect --json` promises for a value cbor2 decodes
    (verifier/result_json.h)."""
    if isinstance(value, cbor2.CBORTag):
        return {"tag": value.tag, "value": to_json_form(value.value)}
    if isinstance(value, datetime.datetime):  # cbor2 reads tag 1 as a date
        t = value.timestamp()
        return {"tag": 1, "value": int(t) if t == int(t) else {"float": t}}
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int):
        return value if abs(value) <= JSON_EXACT else {"int": str(value)}
    if isinstance(value, float):
        if math.isnan(value):
            return {"float": "NaN"}
        if math.isinf(value):
            return {"float": "Infinity" if value > 0 else "-Infinity"}
        return {"float": value}
    if isinstance(value, bytes):
        return {"bytes": value.hex()}
    if isinstance(value, str):
        return value
    if isinstance(value, dict):
        return {"map": [[to_json_form(k), to_json_form(v)] for k, v in value.items()]}
    if isinstance(value, list):
        return [to_json_form(v) for v in value]
    if value is cbor2.undefined:
        return {"simple": "undefined"}
    if isinstance(value, cbor2.CBORSimpleValue):
        return {"simple": value.value}
    raise TypeError(f"no JSON form for {value!r}")


def plain(v):
    """A typed JSON value as a plain one for short checks: byte strings as
    hex, tags dropped, maps as dicts keyed by str(key)."""
    if isinstance(v, list):
        return [plain(x) for x in v]
    if not isinstance(v, dict):
        return v
    if "bytes" in v:
        return v["bytes"]
    if "tag" in v:
        return plain(v["value"])
    if "int" in v:
        return int(v["int"])
    if "float" in v:
        return float(v["float"])
    if "map" in v:
        return {str(plain(k)): plain(x) for k, x in v["map"]}
    return v


def load_json(out):
    return json.loads(out.decode())


def group_maps(j):
    """The claim groups of `inspect --json` as plain maps (label -> plain
    value; a label that occurs more than once keeps its last value, which is
    the one a TA claim takes), {} for an absent group."""
    out = {}
    for key, entries in j["claims"].items():
        m = {}
        for e in entries or []:
            m[str(plain(e["label"]))] = plain(e["value"])
        out[key] = m
    return out


def typed_groups(j):
    """Each claim group of `inspect --json` as the typed form of its map."""
    return {key: {"map": [[e["label"], e["value"]] for e in entries]} if entries is not None else None
            for key, entries in j["claims"].items()}


def problems(j):
    return [j["error"]] if j["error"] else []
