"""Raw TCP peers of an SSH server, as scanners behave: run inside the target as
`python3 peers.py KIND HOST PORT`. Each waits at most a few seconds for the server and
prints what it read from it.

`python3 peers.py relay DAMAGE LISTEN_PORT HOST PORT` instead relays one connection from
127.0.0.1:LISTEN_PORT to the server and damages the client's first encrypted packet, as
a faulty network or an attacker on the path would (see `relay`)."""

import os
import select
import socket
import struct
import sys
import time

BANNER = b"SSH-2.0-VigilonProbe_1.0\r\n"


def connect(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(5)
    sock.connect((host, port))
    return sock


def read_some(sock, limit=4096, wait=5.0):
    """What the server sends within `wait` seconds, or until it closes."""
    sock.settimeout(wait)
    data = b""
    try:
        while len(data) < limit:
            chunk = sock.recv(limit - len(data))
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def read_banner(sock):
    data = b""
    sock.settimeout(5)
    while b"\n" not in data:
        chunk = sock.recv(1024)
        if not chunk:
            break
        data += chunk
    return data


def reset(sock):
    """Closes with a TCP reset instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def name_list(names):
    text = ",".join(names).encode()
    return struct.pack(">I", len(text)) + text


def packet(payload):
    """An unencrypted SSH binary packet holding `payload`."""
    padding = 8 - (5 + len(payload)) % 8
    if padding < 4:
        padding += 8
    return struct.pack(">IB", 1 + len(payload) + padding, padding) + payload + b"\x00" * padding


def ssh_string(data):
    return struct.pack(">I", len(data)) + data


def kexinit_packet(kex):
    """An unencrypted SSH_MSG_KEXINIT offering the key exchange methods `kex`."""
    payload = bytes([20]) + os.urandom(16) + name_list(kex) + name_list(["ssh-ed25519"])
    payload += name_list(["aes128-ctr"]) * 2 + name_list(["hmac-sha2-256"]) * 2
    payload += name_list(["none"]) * 2 + name_list([]) * 2 + b"\x00" + struct.pack(">I", 0)
    return packet(payload)


def silent_close(host, port):
    connect(host, port).close()
    return b""


def silent_reset(host, port):
    """Resets once the server has sent its banner, which is left unread."""
    sock = connect(host, port)
    time.sleep(0.5)
    reset(sock)
    return b""


def send_and_read(data):
    def peer(host, port):
        sock = connect(host, port)
        sock.sendall(data)
        reply = read_some(sock)
        sock.close()
        return reply
    return peer


def reset_after_banner(host, port):
    sock = connect(host, port)
    sock.sendall(BANNER)
    reply = read_banner(sock)
    time.sleep(0.2)
    reset(sock)
    return reply


def no_common_kex(host, port):
    sock = connect(host, port)
    sock.sendall(BANNER)
    reply = read_banner(sock)
    sock.sendall(kexinit_packet(["vigilon-unknown-kex@example.org"]))
    reply += read_some(sock)
    sock.close()
    return reply


def disconnect_after_banner(host, port):
    """Says goodbye (SSH_MSG_DISCONNECT, "by application") before any key exchange."""
    sock = connect(host, port)
    sock.sendall(BANNER)
    reply = read_banner(sock)
    sock.sendall(packet(bytes([1]) + struct.pack(">I", 11) + ssh_string(b"Bye Bye")
                        + ssh_string(b"")))
    reply += read_some(sock)
    sock.close()
    return reply


def idle(host, port):
    """Connects and says nothing until the server gives up (at most 30 s)."""
    sock = connect(host, port)
    reply = read_some(sock, wait=30)
    sock.close()
    return reply


def idle_after_banner(host, port):
    sock = connect(host, port)
    sock.sendall(BANNER)
    reply = read_some(sock, limit=1 << 20, wait=30)
    sock.close()
    return reply


PEERS = {
    "silent-close": silent_close,
    "silent-reset": silent_reset,
    "http-request": send_and_read(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
    "ssh1-version": send_and_read(b"SSH-1.5-VigilonProbe_1.0\r\n"),
    "bad-version": send_and_read(b"SSH-3.0-VigilonProbe_1.0\r\n"),
    "control-characters": send_and_read(b"SSH-2.0-Vigilon\x01\x02Probe\r\n"),
    "nul-before-banner": send_and_read(b"hello\x00world\r\n"),
    "reset-after-banner": reset_after_banner,
    "no-common-kex": no_common_kex,
    "disconnect-after-banner": disconnect_after_banner,
    "idle": idle,
    "idle-after-banner": idle_after_banner,
}


SSH_MSG_NEWKEYS = 21
# Where the damage goes in the first encrypted packet, and what it does to the byte there:
# "mac" flips a byte of the packet's body, so its MAC (or AEAD tag) no longer fits;
# "length" flips the lowest bit of the length (sent encrypted by a cipher such as
# aes128-ctr with a MAC that is not encrypt-then-MAC), which then is no multiple of the
# cipher's block.
DAMAGE = {"mac": (8, 0x40), "length": (3, 0x01)}


def relay(damage, listen_port, host, port, limit=30.0):
    offset, flip = DAMAGE[damage]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(1)
    listener.settimeout(limit)
    print("listening", flush=True)
    client, _ = listener.accept()
    server = connect(host, port)
    # The client's bytes are read as the protocol frames them until its NEWKEYS: the
    # version line, then unencrypted packets (a length, then that many bytes, no MAC).
    pending, state, encrypted = b"", "version", 0
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        ready, _, _ = select.select([client, server], [], [], 1.0)
        for sock in ready:
            data = sock.recv(65536)
            if not data:
                return
            if sock is server:
                client.sendall(data)
                continue
            if state == "encrypted":
                data = bytearray(data)
                if encrypted <= offset < encrypted + len(data):
                    data[offset - encrypted] ^= flip
                    state = "damaged"
                encrypted += len(data)
                server.sendall(bytes(data))
                continue
            if state == "damaged":
                server.sendall(data)
                continue
            pending += data
            while state in ("version", "plain"):
                if state == "version":
                    end = pending.find(b"\n")
                    if end < 0:
                        break
                    server.sendall(pending[:end + 1])
                    pending, state = pending[end + 1:], "plain"
                    continue
                if len(pending) < 5:
                    break
                size = struct.unpack(">I", pending[:4])[0]
                if len(pending) < 4 + size:
                    break
                message_type = pending[5]
                server.sendall(pending[:4 + size])
                pending = pending[4 + size:]
                if message_type == SSH_MSG_NEWKEYS:
                    state = "encrypted"
            if state == "encrypted" and pending:
                data, pending = pending, b""
                data = bytearray(data)
                if offset < len(data):
                    data[offset] ^= flip
                    state = "damaged"
                encrypted = len(data)
                server.sendall(bytes(data))


def main():
    if sys.argv[1] == "relay":
        relay(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
        return
    kind, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    try:
        reply = PEERS[kind](host, port)
    except OSError as error:
        print(f"error: {error}")
        return
    print(repr(reply[:200]))


if __name__ == "__main__":
    main()
