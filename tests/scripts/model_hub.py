"""A loopback stand-in of the model hub: serves files under "/<owner>/<repo>/resolve/main/<path>"
(and, as a deployment's own model source does, any other path given), answers range requests,
can break a body off once, stall in the middle of one once, or send it slowly. It stops by itself
after `lifetime_s`. Given a `bound` socket, it listens on that: a test that starts with the hub
stopped holds its address bound without listening (connections to it are refused, and no other
socket can take the port meanwhile), and brings the hub up later at the same address."""
from __future__ import annotations

import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class ModelHub:
    def __init__(self, lifetime_s: float = 300, bound: socket.socket | None = None):
        self.files: dict[str, bytes] = {}
        self.truncate_once: set[str] = set()
        self.slow: set[str] = set()
        # Paths whose next body stops halfway with the connection held open, for `stall_s` or
        # until `end_stall` is set.
        self.stall_once: set[str] = set()
        self.stall_s = 60.0
        self.end_stall = threading.Event()
        self.requests: list[tuple[str, str | None]] = []
        hub = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                hub.requests.append((self.path, self.headers.get("Range")))
                body = hub.files.get(self.path)
                if body is None:
                    self.send_error(404, "Not Found")
                    return
                start = 0
                ranged = self.headers.get("Range", "")
                if ranged.startswith("bytes=") and ranged.endswith("-"):
                    start = int(ranged[6:-1])
                    if start >= len(body):
                        self.send_error(416, "Range Not Satisfiable")
                        return
                self.send_response(206 if start else 200)
                self.send_header("Content-Length", str(len(body) - start))
                if start:
                    self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
                self.end_headers()
                part = body[start:]
                if self.path in hub.truncate_once:
                    hub.truncate_once.discard(self.path)
                    part = part[: len(part) // 2]
                    self.wfile.write(part)
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if self.path in hub.stall_once:
                    hub.stall_once.discard(self.path)
                    self.wfile.write(part[: len(part) // 2])
                    self.wfile.flush()
                    hub.end_stall.wait(hub.stall_s)
                    self.close_connection = True
                    return
                if self.path in hub.slow:
                    for at in range(0, len(part), 1 << 16):
                        self.wfile.write(part[at:at + (1 << 16)])
                        self.wfile.flush()
                        time.sleep(0.02)
                    return
                self.wfile.write(part)

        if bound is None:
            self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        else:
            self.server = ThreadingHTTPServer(bound.getsockname(), Handler, bind_and_activate=False)
            self.server.socket.close()
            self.server.socket = bound
            self.server.server_activate()
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.timer = threading.Timer(lifetime_s, self.stop)
        self.timer.daemon = True
        self.timer.start()

    @staticmethod
    def path_of(source: str) -> str:
        owner, repo, path = source.split("/", 2)
        return f"/{owner}/{repo}/resolve/main/{path}"

    def publish(self, source: str, body: bytes) -> None:
        self.files[self.path_of(source)] = body

    def stop(self) -> None:
        self.timer.cancel()
        self.server.shutdown()
        self.server.server_close()
