"""An HTTP server on 127.0.0.1 that serves chosen replies per path and counts
the requests it gets, for the tests of the token validators and the task
credentials client."""

import json
import ssl
import sys
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit


@dataclass
class Reply:
    status: int
    body: bytes
    content_type: str = "application/json"


def json_reply(document, status=200):
    return Reply(status, json.dumps(document).encode())


def text_reply(text, status=200):
    return Reply(status, text.encode(), "text/plain")


def _route(path):
    """The decoded path of a request target: clients differ in which
    characters they percent-encode."""
    return unquote(urlsplit(path).path)


@dataclass
class Request:
    path: str  # with its query
    headers: dict


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that refuses the test certificate drops the connection in
        # the middle of the handshake; that is what such a test wants.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


class KeyServer:
    """Serves `replies(path, ...)` (decoded paths): each request takes the next
    reply of its path, the last one repeats. Unknown paths get 404. While `hold()` is in
    force, replies wait until `release()`."""

    def __init__(self, ssl_context=None):
        self._routes = {}
        self._lock = threading.Lock()
        self.requests = []
        self.arrived = threading.Event()
        self._released = threading.Event()
        self._released.set()
        self._httpd = _Server(("127.0.0.1", 0), self._handler_class())
        self._httpd.daemon_threads = True
        if ssl_context is not None:
            self._httpd.socket = ssl_context.wrap_socket(self._httpd.socket, server_side=True)
        self.scheme = "https" if ssl_context is not None else "http"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        host, port = self._httpd.server_address
        return f"{self.scheme}://{host}:{port}{path}"

    def replies(self, path, *replies):
        with self._lock:
            self._routes[path] = list(replies)

    def count(self, path):
        with self._lock:
            return sum(1 for r in self.requests if _route(r.path) == path)

    def hold(self):
        self._released.clear()

    def release(self):
        self._released.set()

    def close(self):
        self.release()
        self._httpd.shutdown()
        self._httpd.server_close()

    def _next_reply(self, path, headers):
        with self._lock:
            self.requests.append(Request(path, headers))
            queue = self._routes.get(_route(path))
            if not queue:
                return text_reply("not found", 404)
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def _handler_class(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                reply = server._next_reply(self.path, dict(self.headers))
                server.arrived.set()
                server._released.wait(timeout=30)
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)

            def log_message(self, format, *args):
                pass

        return Handler
