#!/usr/bin/env python3
"""A reference companion for the bridge's interop tests.

It holds its own frame and packet coder and its own cryptography, built on
python3-cryptography (HKDF, P-256 ECDH, ChaCha20-Poly1305; nothing newer than
version 38) and on hmac and hashlib, so that a test can check our C++ code
against a second, independent reading of the wire format.

Protocol: one JSON object per line on stdin, one JSON object per line on
stdout. Every request has an "op"; every answer has "ok" and, when "ok" is
false, an "error" naming what failed. Bytes travel as lower-case hex, keys
and secrets as base64 as on the wire.
"""

import base64
import binascii
import hashlib
import hmac
import http.client
import json
import math
import os
import socket
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

UDP_KEY_SALT = b"korvell-udp-key-salt1"
UDP_KEY_INFO = b"korvell-udp-realtime-key-v1"
PAIR_SEAL_SALT = b"korvell-pair-seal-v01"
SERVER_PROOF_LABEL = "srvp"
PROTOCOL_VERSION = "2.1"

SALTS = {"QXC2": b"QXC2", "QXS2": b"QXS2"}
HEADER_BYTES = 19
TAG_BYTES = 16


class WireError(Exception):
    """A failure of the wire format, named like the bridge's error cases."""


# --- Keys ---------------------------------------------------------------------


def b64decode_strict(text):
    try:
        return base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError, ValueError):
        return None


def decode_secret(secret_b64):
    secret = b64decode_strict(secret_b64)
    if secret is None or len(secret) != 32:
        raise WireError("invalidSecret")
    return secret


def hkdf_sha256(ikm, salt, info, length=32):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def realtime_key(secret_b64):
    return hkdf_sha256(decode_secret(secret_b64), UDP_KEY_SALT, UDP_KEY_INFO)


def device_id_hash(device_id):
    return struct.unpack(">Q", hashlib.sha256(device_id.encode("utf-8")).digest()[:8])[0]


# --- Packets ------------------------------------------------------------------

# type code -> (name, minimum payload length)
PACKET_TYPES = {
    1: ("move", 11),
    2: ("scroll", 11),
    3: ("magnify", 6),
    4: ("button", 4),
    5: ("winDrag", 13),
    6: ("typeDelta", 6),
    7: ("keyCombo", 4),
    8: ("heartbeat", 13),
    9: ("ack", 19),
    29: ("gamepadState", 19),
    30: ("gamepadRumble", 5),
}
TYPE_CODES = {name: code for code, (name, _) in PACKET_TYPES.items()}


def pack_float(value):
    if not math.isfinite(value):
        raise WireError("nonFiniteFloat")
    return struct.pack(">f", value)


def pack_text(text):
    data = text.encode("utf-8")
    if len(data) > 0xFFFF:
        raise WireError("textTooLong")
    return struct.pack(">H", len(data)) + data


def encode_payload(p):
    kind = p["type"]
    if kind == "ignored":
        return bytes([p["typeRaw"]])
    out = bytes([TYPE_CODES[kind]])
    if kind == "move":
        return out + pack_float(p["dx"]) + pack_float(p["dy"]) + struct.pack(">H", p["dtMs"])
    if kind == "scroll":
        return out + pack_float(p["dx"]) + pack_float(p["dy"]) + bytes([p["phase"], p["momentum"]])
    if kind == "magnify":
        return out + pack_float(p["delta"]) + bytes([p["phase"]])
    if kind == "button":
        return out + bytes([p["button"], p["action"], p["clickState"]])
    if kind == "winDrag":
        return out + pack_float(p["dx"]) + pack_float(p["dy"]) + pack_float(p["scale"])
    if kind == "typeDelta":
        return out + struct.pack(">HB", p["backspaces"], 1 if p["pressReturn"] else 0) + pack_text(p["text"])
    if kind == "keyCombo":
        return out + bytes([p["repeatCount"]]) + pack_text(p["spec"])
    if kind == "heartbeat":
        return out + struct.pack(">IQ", p["seq"], p["clientTimeMs"])
    if kind == "ack":
        out += struct.pack(">IQBB", p["seq"], p["echoClientTimeMs"], 1 if p["trusted"] else 0,
                           p["transportWireCode"])
        out += pack_text(p["frontAppName"]) + pack_text(p["frontBundleID"])
        if p["frontWindowTitle"]:
            out += pack_text(p["frontWindowTitle"])
        return out
    if kind == "gamepadState":
        return out + struct.pack(">BBHBBhhhhhh", p["profile"], p["flags"], p["buttons"], p["leftTrigger"],
                                 p["rightTrigger"], p["leftX"], p["leftY"], p["rightX"], p["rightY"],
                                 p["gyroX"], p["gyroY"])
    if kind == "gamepadRumble":
        return out + struct.pack(">BBH", p["largeMotor"], p["smallMotor"], p["durationMs"])
    raise ValueError("unknown packet type " + kind)


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 1

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise WireError("truncatedPayload")
        (value,) = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value

    def float(self):
        value = self.take(">f")
        if not math.isfinite(value):
            raise WireError("nonFiniteFloat")
        return value

    def text(self):
        count = self.take(">H")
        if self.at + count > len(self.data):
            raise WireError("truncatedPayload")
        raw = self.data[self.at:self.at + count]
        self.at += count
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            raise WireError("invalidUTF8") from None


def decode_payload(data):
    if not data:
        raise WireError("truncatedPayload")
    code = data[0]
    if code not in PACKET_TYPES:
        return {"type": "ignored", "typeRaw": code}
    kind, minimum = PACKET_TYPES[code]
    if len(data) < minimum:
        raise WireError("truncatedPayload")
    r = Reader(data)
    p = {"type": kind}
    if kind == "move":
        p.update(dx=r.float(), dy=r.float(), dtMs=r.take(">H"))
    elif kind == "scroll":
        p.update(dx=r.float(), dy=r.float(), phase=r.take(">B"), momentum=r.take(">B"))
    elif kind == "magnify":
        p.update(delta=r.float(), phase=r.take(">B"))
    elif kind == "button":
        p.update(button=r.take(">B"), action=r.take(">B"), clickState=r.take(">B"))
    elif kind == "winDrag":
        p.update(dx=r.float(), dy=r.float(), scale=r.float())
    elif kind == "typeDelta":
        p["backspaces"] = r.take(">H")
        p["pressReturn"] = r.take(">B") != 0
        p["text"] = r.text()
    elif kind == "keyCombo":
        p["repeatCount"] = r.take(">B")
        p["spec"] = r.text()
    elif kind == "heartbeat":
        p.update(seq=r.take(">I"), clientTimeMs=r.take(">Q"))
    elif kind == "ack":
        p.update(seq=r.take(">I"), echoClientTimeMs=r.take(">Q"))
        p["trusted"] = r.take(">B") != 0
        p["transportWireCode"] = r.take(">B")
        p["frontAppName"] = r.text()
        p["frontBundleID"] = r.text()
        p["frontWindowTitle"] = r.text() if r.at < len(data) else ""
    elif kind == "gamepadState":
        for name in ("profile", "flags"):
            p[name] = r.take(">B")
        p["buttons"] = r.take(">H")
        for name in ("leftTrigger", "rightTrigger"):
            p[name] = r.take(">B")
        for name in ("leftX", "leftY", "rightX", "rightY", "gyroX", "gyroY"):
            p[name] = r.take(">h")
    elif kind == "gamepadRumble":
        p.update(largeMotor=r.take(">B"), smallMotor=r.take(">B"), durationMs=r.take(">H"))
    return p


# --- Frames -------------------------------------------------------------------


def nonce(salt, seq):
    return SALTS[salt] + struct.pack(">Q", seq)


def seal_frame(key, id_hash, seq, salt, payload):
    header = b"QX" + bytes([2]) + struct.pack(">QQ", id_hash, seq)
    return header + ChaCha20Poly1305(key).encrypt(nonce(salt, seq), payload, header)


def parse_header(frame):
    if len(frame) < HEADER_BYTES + TAG_BYTES:
        raise WireError("frameTooShort")
    if frame[0:2] != b"QX":
        raise WireError("invalidMagic")
    if frame[2] != 2:
        raise WireError("unsupportedVersion")
    return struct.unpack_from(">QQ", frame, 3)


def open_frame(key, salt, frame):
    id_hash, seq = parse_header(frame)
    try:
        payload = ChaCha20Poly1305(key).decrypt(nonce(salt, seq), frame[HEADER_BYTES:], frame[:HEADER_BYTES])
    except InvalidTag:
        raise WireError("authenticationFailed") from None
    return id_hash, seq, decode_payload(payload)


# --- Pairing seal -------------------------------------------------------------

CLIENT_KEYS = {}


def x963(public_key):
    return public_key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def public_key_from_b64(text):
    raw = b64decode_strict(text)
    # Only the uncompressed form travels; the library would take others.
    if raw is None or len(raw) != 65 or raw[0] != 4:
        raise WireError("badPublicKey")
    try:
        return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)
    except ValueError:
        raise WireError("badPublicKey") from None


def seal_key(private_key, peer, device_id, code):
    shared = private_key.exchange(ec.ECDH(), peer)
    return hkdf_sha256(shared, PAIR_SEAL_SALT, (device_id + ":" + code).encode("utf-8"))


def seal_secret(secret, device_id, code, client_pub_b64):
    peer = public_key_from_b64(client_pub_b64)
    one_time = ec.generate_private_key(ec.SECP256R1())
    box_nonce = os.urandom(12)
    box = box_nonce + ChaCha20Poly1305(seal_key(one_time, peer, device_id, code)).encrypt(
        box_nonce, secret.encode("utf-8"), None)
    return base64.b64encode(x963(one_time.public_key())).decode(), base64.b64encode(box).decode()


def open_seal(private_key, server_pub_b64, sealed_b64, device_id, code):
    peer = public_key_from_b64(server_pub_b64)
    box = b64decode_strict(sealed_b64)
    if box is None or len(box) < 28:
        raise WireError("badBox")
    try:
        plain = ChaCha20Poly1305(seal_key(private_key, peer, device_id, code)).decrypt(box[:12], box[12:], None)
    except InvalidTag:
        raise WireError("authenticationFailed") from None
    return plain.decode("utf-8")


# --- Request signing ----------------------------------------------------------


def ascii_upper(text):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in text)


def signing_message(device_id, timestamp, method, path, nonce_text, body_hash):
    if nonce_text or body_hash:
        return "\n".join(["v" + PROTOCOL_VERSION, device_id, str(timestamp), ascii_upper(method), path,
                          nonce_text or "", body_hash or ""])
    return ":".join([device_id, str(timestamp), ascii_upper(method), path])


def hmac_b64(secret_b64, message):
    code = hmac.new(decode_secret(secret_b64), message.encode("utf-8"), hashlib.sha256).digest()
    return base64.b64encode(code).decode()


def parse_timestamp(text):
    digits = text[1:] if text[:1] in ("+", "-") else text
    if not digits or not all("0" <= c <= "9" for c in digits):
        return None
    value = int(text)
    return value if -2**63 <= value < 2**63 else None


def has_break(text):
    return "\n" in text or "\r" in text


def verify_request(r):
    device_id, ts_text = r["deviceID"], r["timestampString"]
    nonce_text, body_hash = r.get("nonce"), r.get("bodySHA256")
    if not device_id or not ts_text:
        return False
    timestamp = parse_timestamp(ts_text)
    if timestamp is None:
        return False
    try:
        decode_secret(r["secret"])
    except WireError:
        return False
    signature = b64decode_strict(r["signature"])
    if signature is None or len(signature) != 32:
        return False
    if has_break(device_id) or has_break(r["method"]) or has_break(r["pathAndQuery"]):
        return False
    if (nonce_text is not None and has_break(nonce_text)) or (body_hash is not None and has_break(body_hash)):
        return False
    if body_hash and not hmac.compare_digest(body_hash.lower().encode(),
                                             hashlib.sha256(bytes.fromhex(r["body"])).hexdigest().encode()):
        return False
    expected = hmac_b64(r["secret"], signing_message(device_id, timestamp, r["method"], r["pathAndQuery"],
                                                     nonce_text, body_hash))
    if not hmac.compare_digest(base64.b64decode(expected), signature):
        return False
    now = r["now"]
    return math.isfinite(now) and abs(now - timestamp) <= r["maxSkew"]


def server_proof(device_id, nonce_text, secret_b64):
    if not device_id or not nonce_text or has_break(device_id) or has_break(nonce_text):
        return None
    try:
        return hmac_b64(secret_b64, "\n".join([SERVER_PROOF_LABEL, device_id, nonce_text]))
    except WireError:
        return None


# --- Talking to a bridge -------------------------------------------------------

# One UDP socket for the companion's life, so that the bridge sees one flow.
UDP_SOCKET = None


def http_request(r):
    connection = http.client.HTTPConnection(r["host"], r["port"], timeout=10)
    try:
        body = r.get("body", "").encode("utf-8")
        connection.request(r["method"], r["path"], body=body if body else None, headers=r.get("headers", {}))
        response = connection.getresponse()
        return {"status": response.status, "reason": response.reason,
                "headers": {name.lower(): value for name, value in response.getheaders()},
                "body": response.read().decode("utf-8")}
    finally:
        connection.close()


def udp_exchange(r):
    global UDP_SOCKET
    if UDP_SOCKET is None:
        UDP_SOCKET = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        UDP_SOCKET.bind(("127.0.0.1", 0))
    UDP_SOCKET.sendto(bytes.fromhex(r["frame"]), (r["host"], r["port"]))
    if not r.get("expectReply"):
        return {"reply": None}
    UDP_SOCKET.settimeout(r.get("timeoutMs", 5000) / 1000)
    try:
        reply, _ = UDP_SOCKET.recvfrom(65536)
    except socket.timeout:
        return {"reply": None}
    return {"reply": reply.hex()}


# --- Requests -----------------------------------------------------------------


def handle(r):
    op = r["op"]
    if op == "deviceIDHash":
        return {"hash": device_id_hash(r["deviceID"])}
    if op == "sealFrame":
        frame = seal_frame(realtime_key(r["secret"]), device_id_hash(r["deviceID"]), r["seq"], r["salt"],
                           encode_payload(r["packet"]))
        return {"frame": frame.hex()}
    if op == "openFrame":
        id_hash, seq, packet = open_frame(realtime_key(r["secret"]), r["salt"], bytes.fromhex(r["frame"]))
        return {"deviceIDHash": id_hash, "seq": seq, "packet": packet}
    if op == "newClientKey":
        key = ec.generate_private_key(ec.SECP256R1())
        key_id = str(len(CLIENT_KEYS))
        CLIENT_KEYS[key_id] = key
        return {"id": key_id, "pub": base64.b64encode(x963(key.public_key())).decode()}
    if op == "openSeal":
        return {"secret": open_seal(CLIENT_KEYS[r["id"]], r["serverPub"], r["sealed"], r["deviceID"], r["code"])}
    if op == "seal":
        server_pub, sealed = seal_secret(r["secret"], r["deviceID"], r["code"], r["clientPub"])
        return {"serverPub": server_pub, "sealed": sealed}
    if op == "sign":
        message = signing_message(r["deviceID"], r["timestamp"], r["method"], r["pathAndQuery"], r.get("nonce"),
                                  r.get("bodySHA256"))
        return {"signature": hmac_b64(r["secret"], message)}
    if op == "verify":
        return {"valid": verify_request(r)}
    if op == "serverProof":
        return {"proof": server_proof(r["deviceID"], r["nonce"], r["secret"])}
    if op == "verifyServerProof":
        expected = server_proof(r["deviceID"], r["nonce"], r["secret"])
        received = b64decode_strict(r["proof"])
        valid = expected is not None and received is not None and hmac.compare_digest(
            base64.b64decode(expected), received)
        return {"valid": valid}
    if op == "http":
        return http_request(r)
    if op == "udp":
        return udp_exchange(r)
    raise ValueError("unknown op " + op)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            answer = dict(ok=True, **handle(json.loads(line)))
        except WireError as error:
            answer = {"ok": False, "error": str(error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
