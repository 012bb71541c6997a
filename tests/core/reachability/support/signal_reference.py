#!/usr/bin/env python3
"""An independent client of the signalling and punch formats, for tests.

Reads one JSON request per line on stdin and writes one JSON answer per line:
  {"op": "seal", "secret": s, "envelope": {...}}          -> {"text": t}
  {"op": "open", "secret": s, "text": t}                   -> {"envelope": {...} or null}
  {"op": "topic", "secret": s, "hostID": h}                -> {"topic": t}
  {"op": "build", "secret": s, "nonce": b64, "role": r, "flags": f, "timestampUs": t}
                                                           -> {"packet": b64 or null}
  {"op": "verify", "secret": s, "packet": b64, "nowUs": t} -> {"fields": {...} or null}
Times come from the test (its virtual wall clock), never from this process.
"""
import base64
import hashlib
import hmac
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEY_LABEL = b"orvane-signal-key-v001:"
TOPIC_LABEL = b"orvane-signal-topic-v001:"
MAC_LABEL = b"orvane-punch-mac1"
PUNCH_MAGIC = b"OVP1"
FIELDS = ["type", "sessionNonce", "senderID", "natType", "publicIPv4", "publicPort", "portStride",
          "localIPv4s", "localPort", "relayEndpoint", "timestampMs"]
OPTIONAL = {"publicIPv4", "localIPv4s", "relayEndpoint"}


def key(secret):
    return hashlib.sha256(KEY_LABEL + secret.encode()).digest()


def topic(secret, host_id):
    digest = hashlib.sha256(TOPIC_LABEL + secret.encode() + b":" + host_id.encode()).digest()
    return "ov1-" + digest[:12].hex()


def seal(secret, envelope):
    ordered = {name: envelope[name] for name in FIELDS if envelope.get(name) is not None}
    plaintext = json.dumps(ordered, separators=(",", ":"), ensure_ascii=False).encode()
    nonce = os.urandom(12)
    sealed = nonce + AESGCM(key(secret)).encrypt(nonce, plaintext, None)
    return base64.urlsafe_b64encode(sealed).decode().rstrip("=")


def open_text(secret, text):
    text = text.strip().replace("-", "+").replace("_", "/")
    text += "=" * (-len(text) % 4)
    try:
        raw = base64.b64decode(text, validate=True)
        if len(raw) < 28:
            return None
        envelope = json.loads(AESGCM(key(secret)).decrypt(raw[:12], raw[12:], None))
    except Exception:
        return None
    for name in FIELDS:
        if name not in OPTIONAL and name not in envelope:
            return None
    return envelope


def punch_key(secret):
    try:
        raw = base64.b64decode(secret, validate=True)
    except Exception:
        return None
    return raw if len(raw) >= 16 else None


def build(secret, nonce, role, flags, timestamp_us):
    k = punch_key(secret)
    if k is None or len(nonce) != 16:
        return None
    body = nonce + bytes([role, flags]) + struct.pack(">Q", timestamp_us)
    mac = hmac.new(k, MAC_LABEL + body, hashlib.sha256).digest()[:16]
    return PUNCH_MAGIC + body + mac


def verify(secret, packet, now_us):
    k = punch_key(secret)
    if k is None or len(packet) < 46 or packet[:4] != PUNCH_MAGIC:
        return None
    body = packet[4:30]
    mac = hmac.new(k, MAC_LABEL + body, hashlib.sha256).digest()[:16]
    if not hmac.compare_digest(mac, packet[30:46]):
        return None
    timestamp_us = struct.unpack(">Q", body[18:26])[0]
    if abs(now_us - timestamp_us) > 300_000_000:
        return None
    return {"nonce": base64.b64encode(body[:16]).decode(), "role": body[16], "flags": body[17],
            "timestampUs": timestamp_us}


def answer(request):
    op = request["op"]
    if op == "seal":
        return {"text": seal(request["secret"], request["envelope"])}
    if op == "open":
        return {"envelope": open_text(request["secret"], request["text"])}
    if op == "topic":
        return {"topic": topic(request["secret"], request["hostID"])}
    if op == "build":
        packet = build(request["secret"], base64.b64decode(request["nonce"]), request["role"], request["flags"],
                       request["timestampUs"])
        return {"packet": base64.b64encode(packet).decode() if packet else None}
    if op == "verify":
        return {"fields": verify(request["secret"], base64.b64decode(request["packet"]), request["nowUs"])}
    return {"error": "unknown op"}


for line in sys.stdin:
    if line.strip():
        print(json.dumps(answer(json.loads(line))), flush=True)
