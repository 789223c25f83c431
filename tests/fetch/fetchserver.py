#!/usr/bin/env python3
"""Loopback HTTP(S) server for the fetch helper's tests.

Records the exact bytes of every request it receives (one file per request in
--record-dir, numbered in arrival order) and answers by path with canned
replies. Prints "PORT <n>" once it listens.
"""
import argparse
import functools
import gzip
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

counter_lock = threading.Lock()
counter = [0]
current = threading.local()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def record(directory, raw):
    with counter_lock:
        counter[0] += 1
        number = counter[0]
    path = os.path.join(directory, "%04d.req" % number)
    with open(path + ".tmp", "wb") as f:
        f.write(raw)
    os.rename(path + ".tmp", path)


def reply(conn, status, headers=(), body=b""):
    raw = b"HTTP/1.1 %d Reply" % status
    # Like real servers, HEAD answers announce the body they leave out.
    for name, value in headers:
        raw += b"\r\n" + name.encode() + b": " + (value if isinstance(value, bytes) else value.encode())
    if status not in (204, 304):
        raw += b"\r\nContent-Length: %d" % len(body)
    raw += b"\r\nConnection: close\r\n\r\n"
    conn.sendall(raw if getattr(current, "head", False) else raw + body)


# Answers no well-behaved server gives, sent byte for byte.
RAW = {
    "status-two-blanks": b"HTTP/1.1  404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone",
    "redirect-two-blanks": b"HTTP/1.1  302 X\r\nLocation: /status/201\r\nContent-Length: 0\r\n"
                           b"Connection: close\r\n\r\n",
    "status-without-code": b"HTTP/1.1 abc\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone",
    "status-of-two-digits": b"HTTP/1.1 20 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone",
    "status-of-four-digits": b"HTTP/1.1 2000 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone",
    "trailer-like-status": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                           b"5\r\nwhole\r\n5\r\n body\r\n0\r\nHTTP/1.1: 500 Oops\r\nX-After: 1\r\n\r\n",
    "trailer-http-name": b"HTTP/1.1 201 Made\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         b"4\r\nkept\r\n0\r\nHTTP/2: yes\r\n\r\n",
    "conflicting-lengths": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 4\r\n"
                           b"Connection: close\r\n\r\n0123456789",
    "conflicting-length-list": b"HTTP/1.1 200 OK\r\nContent-Length: 10, 4\r\nConnection: close\r\n\r\n0123456789",
    "repeated-length": b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 004\r\n"
                       b"Connection: close\r\n\r\n0123",
    "conflicting-lengths-chunked": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 4\r\n"
                                   b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                   b"6\r\nchunks\r\n0\r\n\r\n",
}


LINES_PER_BLOCK = 1000000


@functools.lru_cache(maxsize=1)
def first_block():
    return b"".join(b"%09d\n" % i for i in range(LINES_PER_BLOCK))


def pattern(size):
    """Numbered lines cut to size bytes; the tests make the same. Built a
    million lines at a time: within a block only the first three digits
    change, so each block is the first one with those digits put in, which
    keeps a body of tens of MiB from taking seconds of a loaded machine."""
    blocks = []
    for number in range(size // (10 * LINES_PER_BLOCK) + 1):
        block = bytearray(first_block())
        for position, digit in enumerate(b"%03d" % number):
            block[position::10] = bytes([digit]) * LINES_PER_BLOCK
        blocks.append(block)
    return bytes(b"".join(blocks)[:size])


def send_bomb(conn, mebibytes, delay, pace):
    """A gzip body of mebibytes MiB of zeros in about 1 KB per MiB, made as it
    is sent: after a full flush every MiB compresses to the same bytes. The
    body follows the head after delay seconds, one MiB every pace seconds."""
    zeros = bytes(1 << 20)
    coder = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    first = coder.compress(zeros) + coder.flush(zlib.Z_FULL_FLUSH)
    segment = coder.compress(zeros) + coder.flush(zlib.Z_FULL_FLUSH)
    end = coder.flush()[:-8]
    length = len(first) + (mebibytes - 1) * len(segment) + len(end) + 8
    conn.sendall(b"HTTP/1.1 200 Reply\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % length)
    time.sleep(delay)
    crc = zlib.crc32(zeros)
    conn.sendall(first)
    for _ in range(mebibytes - 1):
        time.sleep(pace)
        crc = zlib.crc32(zeros, crc)
        conn.sendall(segment)
    conn.sendall(end + struct.pack("<II", crc, (mebibytes << 20) & 0xFFFFFFFF))


def answer(conn, target):
    parsed = urllib.parse.urlsplit(target)
    path = parsed.path
    query = dict(urllib.parse.parse_qsl(parsed.query))
    parts = path.strip("/").split("/")
    if parts[0] == "status":
        code = int(parts[1])
        reply(conn, code, body=b"" if code in (204, 304) else b"body of %d" % code)
    elif parts[0] == "cookies":
        reply(conn, 200, [("Set-Cookie", "a=b; Path=/; HttpOnly"), ("Set-Cookie", "  c=d  ")], b"cookies")
    elif parts[0] == "cookie-odd":
        reply(conn, 200, [("Set-Cookie", "; x=y"), ("Set-Cookie", b"n=caf\xc3\xa9"),
                          ("Set-Cookie", "last=1")], b"odd")
    elif parts[0] == "gzip":
        reply(conn, 200, [("Content-Encoding", "gzip")], gzip.compress(b"hello, unpacked body"))
    elif parts[0] == "badgzip":
        reply(conn, 200, [("Content-Encoding", "gzip")], b"\x1f\x8bnot really gzip")
    elif parts[0] == "deflate":
        reply(conn, 200, [("Content-Encoding", "deflate")], b"raw bytes")
    elif parts[0] == "redirect":
        left = int(parts[1])
        if left > 0:
            reply(conn, 302, [("Location", "/redirect/%d" % (left - 1)),
                              ("Set-Cookie", "hop%d=1" % left)], b"moved")
        else:
            reply(conn, 200, [("Set-Cookie", "final=yes")], b"arrived")
    elif parts[0] == "see-other":
        reply(conn, 303, [("Location", "/echo")])
    elif parts[0] == "temporary":
        reply(conn, 307, [("Location", "/echo")])
    elif parts[0] == "to":
        reply(conn, 302, [("Location", query.get("url", "/echo"))])
    elif parts[0] == "slowhead":
        time.sleep(float(query.get("delay", "50")))
        reply(conn, 200, body=b"late")
    elif parts[0] == "trickle":
        seconds = int(query.get("seconds", "60"))
        conn.sendall(b"HTTP/1.1 200 Reply\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % seconds)
        for _ in range(seconds):
            time.sleep(1)
            conn.sendall(b".")
    elif parts[0] == "shortbody":
        conn.sendall(b"HTTP/1.1 200 Reply\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly this")
    elif parts[0] == "hangup":
        pass
    elif parts[0] == "big":
        reply(conn, 200, body=b"x" * int(query.get("size", "1048576")))
    elif parts[0] == "pattern":
        body = pattern(int(query["size"]))
        if query.get("gzip"):
            reply(conn, 200, [("Content-Encoding", "gzip")], gzip.compress(body, compresslevel=1))
        else:
            reply(conn, 200, body=body)
    elif parts[0] == "bomb":
        send_bomb(conn, int(query.get("mib", "4096")), float(query.get("delay", "0")), float(query.get("pace", "0")))
    elif parts[0] == "raw":
        conn.sendall(RAW[parts[1]])
    else:
        reply(conn, 200, body=b"ok")


def serve(conn, context, directory):
    try:
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        raw = read_request(conn)
        if raw is None:
            return
        record(directory, raw)
        method, target = raw.split(b"\r\n", 1)[0].split(b" ")[:2]
        current.head = method == b"HEAD"
        target = target.decode("latin-1")
        answer(conn, target)
    except (OSError, ssl.SSLError, ValueError, IndexError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--max-tls")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.max_tls == "1.1":
            context.set_ciphers("ALL:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1_1

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    # The test holds our standard input open; when it ends, so do we.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context, args.record_dir), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
