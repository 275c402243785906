#!/usr/bin/python3
"""Serves a directory of test media over HTTP (HTTPS when a certificate and
key follow the port) for the receiver's process tests: prints "port N" once
listening, then one line "GET /path" per request (flushed), so a test can
count fetches. Missing files answer 404; a "Range: bytes=N-" request gets
the rest of the file from N (206), so players can seek. A path under /hold/ is answered
only once a file named "release" exists in the directory: a slow server.
A path under /redirect/ answers 302 to the rest of the path, unquoted
(e.g. /redirect/file%3A%2F%2F%2Ftmp%2Fx goes to file:///tmp/x)."""
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def send_head(self):
        # One write per line: a line written in parts could be split by
        # another thread's output, and tests read the last line whole.
        os.write(1, ("%s %s\n" % (self.command, self.path)).encode())
        if self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(self.path[len("/redirect/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if self.path.startswith("/hold/"):
            release = os.path.join(self.directory, "release")
            for _ in range(3000):
                if os.path.exists(release):
                    break
                time.sleep(0.01)
            self.path = self.path[len("/hold"):]
        start = self._range_start()
        if start is None:
            return super().send_head()
        path = self.translate_path(self.path)
        try:
            body = open(path, "rb")
        except OSError:
            self.send_error(404, "File not found")
            return None
        size = os.fstat(body.fileno()).st_size
        if start >= size:
            body.close()
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        body.seek(start)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(size - start))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        return body

    def _range_start(self):
        value = self.headers.get("Range", "")
        if not value.startswith("bytes="):
            return None
        first = value[len("bytes="):].split("-", 1)[0]
        return int(first) if first.isdigit() else None


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A player that drops a load midway (a newer cast, a stop) resets
        # its connection: that is normal here, and its traceback on the
        # shared output would land among the request lines tests read.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    directory, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

    def make(*args, **kwargs):
        return Handler(*args, directory=directory, **kwargs)

    server = Server((address, port), make)
    server.daemon_threads = True
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
