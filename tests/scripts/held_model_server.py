#!/usr/bin/python3
"""A stand-in for the local model server that a test holds: started by the program in place of
llama-server (same command line), it answers GET /health at once and POST /v1/chat/completions
with HELD_SERVER_REPLY, but only once the file HELD_SERVER_HOLD is gone; each chat request adds
a line to HELD_SERVER_LOG when it arrives. Requests without the bearer key of --api-key-file are
refused. It ends itself after five minutes, and when its parent ends."""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_S = 300


def option(name, default=None):
    args = sys.argv[1:]
    return args[args.index(name) + 1] if name in args[:-1] else default


def main():
    port = int(option("--port", "0"))
    with open(option("--api-key-file"), encoding="utf-8") as f:
        key = f.readline().strip()
    hold = os.environ.get("HELD_SERVER_HOLD", "")
    log = os.environ.get("HELD_SERVER_LOG", "")
    reply = os.environ.get("HELD_SERVER_REPLY", "1")
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path == "/health":
                self.answer(200, '{"status":"ok"}')
            else:
                self.answer(404, '{"error":"no such endpoint"}')

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            self.rfile.read(length)
            if self.headers.get("Authorization") != f"Bearer {key}":
                self.answer(401, '{"error":"invalid api key"}')
                return
            if self.path != "/v1/chat/completions":
                self.answer(404, '{"error":"no such endpoint"}')
                return
            if log:
                with log_lock, open(log, "a", encoding="utf-8") as f:
                    f.write("chat\n")
            while hold and os.path.exists(hold):
                time.sleep(0.05)
            self.answer(200, json.dumps({
                "id": "x", "object": "chat.completion",
                "choices": [{"index": 0, "message": {"role": "assistant", "content": reply},
                             "finish_reason": "stop"}]}))

    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.request_queue_size = 1024
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    parent, end = os.getppid(), time.monotonic() + LIFETIME_S
    while time.monotonic() < end and os.getppid() == parent:
        time.sleep(0.2)
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
