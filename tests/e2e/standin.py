#!/usr/bin/env python3
"""Stand-in for the campaign's web service, for end-to-end tests only.

Serves HTTPS on loopback with the certificate it is given, speaks the
service's answer envelope under /api/v2 and records every request it
receives as one JSON line in --record. Prints "PORT <n>" once it listens.

How it answers a path can be changed while it runs: before each request it
reads --control (a JSON object, when the file exists) mapping a path such as
"/ride/save" to one of "refuse", "401", "nonjson" or "slow:<seconds>", or to
{"mode": ..., "after": N}, which answers the first N requests of that path
normally.
"""
import argparse
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time

PREFIX = "/api/v2"


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.next_ride_id = 9001
        self.counts = {}
        self.control_text = "{}"

    def control(self):
        try:
            with open(self.args.control, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = "{}"
        with self.lock:
            # New orders count requests afresh.
            if text != self.control_text:
                self.control_text = text
                self.counts = {}
        try:
            return json.loads(text)
        except ValueError:
            return {}

    def record(self, entry):
        with self.lock:
            with open(self.args.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, sort_keys=True) + "\n")

    def count(self, path):
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1
            return self.counts[path]

    def ride_id(self):
        with self.lock:
            self.next_ride_id += 1
            return self.next_ride_id


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, fmt, *args):  # quiet
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def send(self, status, body, headers=()):
        raw = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        target = self.path
        path, _, query = target.partition("?")
        if path.startswith(PREFIX):
            path = path[len(PREFIX):]
        st = self.state
        st.record({
            "method": self.command,
            "path": path,
            "query": query,
            "headers": [[k.lower(), v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "time": time.time(),
        })

        mode = st.control().get(path, "")
        seen = st.count(path)
        if isinstance(mode, dict):
            mode = mode.get("mode", "") if seen > mode.get("after", 0) else ""
        if mode.startswith("slow:"):
            time.sleep(float(mode[5:]))
            mode = ""
        if mode == "401":
            return self.send(401, {"success": False, "message": "Unauthorized"})
        if mode == "nonjson":
            return self.send(200, b"<html>maintenance</html>")
        if mode == "refuse":
            return self.send(200, {"success": False, "message": "Abgelehnt",
                                   "error": {"field": ["is wrong"]}})

        if path == "/login" and self.command == "POST":
            return self.login(body)
        cookie = self.headers.get("Cookie", "")
        if "fw_login=" + st.args.token not in [c.strip() for c in cookie.split(";")]:
            return self.send(401, {"success": False, "message": "Unauthorized"})
        self.answer(path, body)

    def login(self, body):
        args = self.state.args
        try:
            request = json.loads(body.decode("utf-8"))
        except ValueError:
            return self.send(400, {"success": False, "message": "bad body"})
        user = request.get("user", "")
        password = request.get("password", "")
        secure = hashlib.md5((user + password + args.salt).encode("utf-8")).hexdigest()
        if user != args.user or password != args.password or request.get("secure") != secure:
            return self.send(200, {"success": False, "error": "authentication_failed",
                                   "message": "E-Mail oder Passwort falsch"})
        # The token both ways, as a real service may send it.
        cookie = "fw_login=%s; Path=/; HttpOnly; Secure" % args.token
        self.send(200, {"success": True, "message": "Willkommen",
                        "data": {"api_token": args.token,
                                 "person": {"firstName": "Erika", "lastName": "Muster"}}},
                  [("Set-Cookie", cookie)])

    def answer(self, path, body):
        st = self.state
        if path == "/person":
            data = {"person": {"firstName": "Erika", "lastName": "Muster"}}
        elif path == "/dashboard":
            data = {"stats": {"2024": {"distance": 123.4, "months": {}}}}
        elif path == "/bikes":
            data = [{"id": 7, "name": "Stadtrad", "isMain": True},
                    {"id": 8, "name": "Rennrad", "isMain": False}]
        elif path == "/ride/save":
            return self.send(200, {"success": True, "message": "Fahrt gespeichert",
                                   "data": {"rideId": st.ride_id()}})
        elif path == "/ride/track/save":
            return self.send(200, {"success": True, "message": "Strecke gespeichert", "data": {}})
        else:
            data = []
        self.send(200, {"success": True, "data": data})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--salt", required=True)
    parser.add_argument("--token", required=True)
    args = parser.parse_args()

    Handler.state = State(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with its parent: the tests close its standard input.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
