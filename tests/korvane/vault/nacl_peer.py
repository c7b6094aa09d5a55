#!/usr/bin/env python3
"""An independent implementation of the vault item format (PyNaCl over libsodium), for the vault tests.

Reads one JSON request on stdin and writes one JSON answer on stdout:
  {"op": "seal", "item": {...}, "recipient": b64}            -> {"encrypted_blob", "nonce", "encrypted_key"}
  {"op": "open", "encrypted_blob", "nonce", "encrypted_key", "public_key", "secret_key"} -> {"item": {...}}
  {"op": "unlock", "payload": {...}, "password": text}       -> {"public_key": b64 of the opened secret key's public key}
"""
import base64
import json
import sys

try:
    import nacl.public
    import nacl.pwhash
    import nacl.secret
    import nacl.utils
except ImportError:
    sys.stderr.write("python3-nacl is missing: run scripts/install-deps.sh\n")
    sys.exit(3)

b64d = base64.b64decode
b64e = lambda b: base64.b64encode(b).decode("ascii")


def main():
    req = json.load(sys.stdin)
    op = req["op"]
    if op == "seal":
        key = nacl.utils.random(nacl.secret.SecretBox.KEY_SIZE)
        nonce = nacl.utils.random(nacl.secret.SecretBox.NONCE_SIZE)
        plaintext = json.dumps(req["item"], separators=(",", ":"), ensure_ascii=False).encode("utf-8")
        blob = nacl.secret.SecretBox(key).encrypt(plaintext, nonce).ciphertext
        sealed = nacl.public.SealedBox(nacl.public.PublicKey(b64d(req["recipient"]))).encrypt(key)
        out = {"encrypted_blob": b64e(blob), "nonce": b64e(nonce), "encrypted_key": b64e(sealed)}
    elif op == "open":
        secret = nacl.public.PrivateKey(b64d(req["secret_key"]))
        key = nacl.public.SealedBox(secret).decrypt(b64d(req["encrypted_key"]))
        plaintext = nacl.secret.SecretBox(key).decrypt(b64d(req["encrypted_blob"]), b64d(req["nonce"]))
        out = {"item": json.loads(plaintext.decode("utf-8"))}
    elif op == "unlock":
        p = req["payload"]
        master = nacl.pwhash.argon2id.kdf(
            nacl.secret.SecretBox.KEY_SIZE, req["password"].encode("utf-8"), b64d(p["private_key_salt"]),
            opslimit=nacl.pwhash.argon2id.OPSLIMIT_MODERATE, memlimit=nacl.pwhash.argon2id.MEMLIMIT_MODERATE)
        secret = nacl.secret.SecretBox(master).decrypt(b64d(p["encrypted_private_key"]), b64d(p["private_key_nonce"]))
        out = {"public_key": b64e(bytes(nacl.public.PrivateKey(secret).public_key))}
    else:
        raise SystemExit("unknown op " + op)
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
