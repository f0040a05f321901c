"""Verify lumiotoken attestation tokens from Python.

    import lumiotoken
    r = lumiotoken.verify(token, key="recipient.key", trust=["device-key9.pem"],
                          expect_nonce=nonce)
    if r.status is lumiotoken.Status.AFFIRMING: ...

A thin layer over the verifier's C interface (liblumiotoken_verifier, found
through $LUMIOTOKEN_LIBRARY, the installed copy, or the system's library
path). The result's document is the JSON object of `lumiotoken inspect
--json`. A Verifier keeps its keys for many tokens and may be shared by
threads: the library is thread-safe and verification runs without the GIL.
"""
import ctypes
import ctypes.util
import enum
import json
import os
import time
from dataclasses import dataclass
from typing import Any, Iterable, Optional, Tuple, Union

__all__ = ["Error", "Result", "Status", "Verifier", "verify", "library_version"]

KeySource = Union[bytes, str, os.PathLike]


class Status(enum.IntEnum):
    """lumiotoken_status of lumiotoken_verifier.h."""
    AFFIRMING = 0
    WARNING = 1
    CONTRAINDICATED = 2
    NOT_VERIFIED = 3
    BAD_ARGUMENT = 10
    BAD_KEY = 11
    BUFFER_TOO_SMALL = 12
    NO_MEMORY = 13
    INTERNAL_ERROR = 14


class Error(Exception):
    """The library refused a call: a bad argument or an unusable key."""

    def __init__(self, status: Status, what: str):
        super().__init__(f"{what}: {status.name.lower().replace('_', '-')}")
        self.status = status


class _Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("expect_nonce", ctypes.c_void_p),
        ("expect_nonce_len", ctypes.c_size_t),
        ("max_age", ctypes.c_int64),
        ("has_now", ctypes.c_int),
        ("now", ctypes.c_int64),
        ("production", ctypes.c_int),
        ("expect_app", ctypes.c_char_p),
        ("expect_cert_hash", ctypes.c_void_p),
        ("expect_cert_hash_len", ctypes.c_size_t),
        ("no_appraisal", ctypes.c_int),
    ]


def _find_library() -> str:
    env = os.environ.get("LUMIOTOKEN_LIBRARY")
    if env:
        return env
    try:
        from . import _installed  # written by cmake --install
        if os.path.exists(_installed.LIBRARY):
            return _installed.LIBRARY
    except ImportError:
        pass
    found = ctypes.util.find_library("lumiotoken_verifier")
    if not found:
        raise OSError("liblumiotoken_verifier not found (set LUMIOTOKEN_LIBRARY)")
    return found


def _load():
    lib = ctypes.CDLL(_find_library())
    vp, sz, u8p = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p
    lib.lumiotoken_version.restype = ctypes.c_char_p
    lib.lumiotoken_version.argtypes = []
    lib.lumiotoken_verifier_new.restype = ctypes.c_int
    lib.lumiotoken_verifier_new.argtypes = [u8p, sz, ctypes.POINTER(vp)]
    lib.lumiotoken_verifier_free.restype = None
    lib.lumiotoken_verifier_free.argtypes = [vp]
    lib.lumiotoken_verifier_set_certificate.restype = ctypes.c_int
    lib.lumiotoken_verifier_set_certificate.argtypes = [vp, u8p, sz]
    lib.lumiotoken_verifier_add_trust_key.restype = ctypes.c_int
    lib.lumiotoken_verifier_add_trust_key.argtypes = [vp, u8p, sz, u8p, sz, ctypes.c_char_p]
    lib.lumiotoken_verifier_trust_demo_key.restype = ctypes.c_int
    lib.lumiotoken_verifier_trust_demo_key.argtypes = [vp]
    lib.lumiotoken_options_init.restype = None
    lib.lumiotoken_options_init.argtypes = [ctypes.POINTER(_Options)]
    lib.lumiotoken_verify.restype = ctypes.c_int
    lib.lumiotoken_verify.argtypes = [vp, u8p, sz, ctypes.POINTER(_Options), ctypes.c_char_p, sz,
                                      ctypes.POINTER(sz)]
    return lib


_lib = _load()


def library_version() -> str:
    return _lib.lumiotoken_version().decode()


def _read(source: KeySource) -> Tuple[bytes, str]:
    """The bytes of a key given as bytes or as a path, and its name."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), ""
    with open(source, "rb") as f:
        return f.read(), os.path.basename(os.fspath(source))


def _check(status: int, what: str) -> None:
    if status != Status.AFFIRMING:
        raise Error(Status(status), what)


@dataclass(frozen=True)
class Result:
    """What the verifier found: the status and the --json document."""
    status: Status
    document: dict
    json: str

    @property
    def verified(self) -> bool:
        """Signed by a trusted key (whatever the appraisal says)."""
        return self.status in (Status.AFFIRMING, Status.WARNING, Status.CONTRAINDICATED)

    @property
    def affirming(self) -> bool:
        return self.status is Status.AFFIRMING

    @property
    def error(self) -> Optional[str]:
        return self.document.get("error")

    @property
    def appraisal(self) -> Optional[dict]:
        return self.document.get("appraisal")

    @property
    def claims(self) -> dict:
        return self.document.get("claims") or {}


class Verifier:
    """The recipient's key and the signers a relying party trusts, set up once.

    key: the recipient's RSA private key (PEM/DER bytes or a path); cert:
    its certificate (binds tokens to it); trust: P-256 public keys, each
    bytes, a path (named by its file name), or a (name, key) or
    (name, key, kid) tuple, kid the device form of the key identifier
    (signing key ID || device ID) the key answers to, as `inspect
    --trust-kid`; demo_key: trust the build's published demo key
    (recognised, and proving nothing).
    """
    _handle = ctypes.c_void_p()  # until the library made one

    def __init__(self, key: KeySource, trust: Iterable[Any] = (), cert: Optional[KeySource] = None,
                 demo_key: bool = False):
        data, _ = _read(key)
        handle = ctypes.c_void_p()
        _check(_lib.lumiotoken_verifier_new(data, len(data), ctypes.byref(handle)), "recipient key")
        self._handle = handle
        if cert is not None:
            data, _ = _read(cert)
            _check(_lib.lumiotoken_verifier_set_certificate(self._handle, data, len(data)), "certificate")
        if demo_key:
            _check(_lib.lumiotoken_verifier_trust_demo_key(self._handle), "demo key")
        for t in trust:
            self.add_trust_key(t)

    def add_trust_key(self, key: Any, kid: Optional[bytes] = None) -> None:
        if isinstance(key, tuple):
            name, (data, _) = key[0], _read(key[1])
            kid = key[2] if len(key) > 2 else kid
        else:
            data, name = _read(key)
        if kid is not None and len(kid) == 0:
            raise Error(Status.BAD_ARGUMENT, "empty key identifier")
        _check(_lib.lumiotoken_verifier_add_trust_key(self._handle, data, len(data), kid,
                                                      0 if kid is None else len(kid),
                                                      name.encode() if name else None),
               f"trusted key {name or '(bytes)'}")

    def close(self) -> None:
        if self._handle:
            _lib.lumiotoken_verifier_free(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def verify(self, token: bytes, *, expect_nonce: Optional[bytes] = None, max_age: Optional[int] = None,
               at: Optional[int] = None, production: bool = False, expect_app: Optional[str] = None,
               expect_cert_hash: Optional[bytes] = None, appraise: bool = True) -> Result:
        """Verify and appraise one token. An empty expected value is an
        Error, never a check switched off."""
        o = _Options()
        _lib.lumiotoken_options_init(ctypes.byref(o))
        keep = []  # the buffers the options point into live until the call returns
        if expect_nonce is not None:
            keep.append(ctypes.create_string_buffer(bytes(expect_nonce), len(expect_nonce)))
            o.expect_nonce, o.expect_nonce_len = ctypes.cast(keep[-1], ctypes.c_void_p), len(expect_nonce)
        if expect_cert_hash is not None:
            keep.append(ctypes.create_string_buffer(bytes(expect_cert_hash), len(expect_cert_hash)))
            o.expect_cert_hash = ctypes.cast(keep[-1], ctypes.c_void_p)
            o.expect_cert_hash_len = len(expect_cert_hash)
        if max_age is not None:
            o.max_age = max_age
        o.has_now, o.now = 1, int(time.time()) if at is None else at
        o.production = 1 if production else 0
        if expect_app is not None:
            o.expect_app = expect_app.encode()
        o.no_appraisal = 0 if appraise else 1
        token = bytes(token)
        n = ctypes.c_size_t(0)
        cap = 64 * 1024 + 8 * len(token)
        while True:
            buf = ctypes.create_string_buffer(cap)
            s = _lib.lumiotoken_verify(self._handle, token, len(token), ctypes.byref(o), buf, cap, ctypes.byref(n))
            if s != Status.BUFFER_TOO_SMALL:
                break
            cap = n.value + 1
        if s not in (Status.AFFIRMING, Status.WARNING, Status.CONTRAINDICATED, Status.NOT_VERIFIED):
            raise Error(Status(s), "verify")
        text = buf.raw[:n.value].decode()
        return Result(Status(s), json.loads(text), text)


def verify(token: bytes, *, key: KeySource, trust: Iterable[Any] = (), cert: Optional[KeySource] = None,
           demo_key: bool = False, **appraisal) -> Result:
    """One token under a Verifier made for it: verify(token, key=..., trust=[...],
    expect_nonce=..., max_age=..., at=..., production=..., expect_app=...,
    expect_cert_hash=..., appraise=...)."""
    with Verifier(key, trust, cert=cert, demo_key=demo_key) as v:
        return v.verify(token, **appraisal)
