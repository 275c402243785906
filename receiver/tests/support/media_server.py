#!/usr/bin/python3
"""Serves a directory of test media over HTTP (HTTPS when a certificate and
key follow the port) for the receiver's process tests: prints "port N" once
listening, then one line "GET /path" per request (flushed), so a test can
count fetches. Missing files answer 404. A path under /hold/ is answered
only once a file named "release" exists in the directory: a slow server."""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def send_head(self):
        print("%s %s" % (self.command, self.path), flush=True)
        if self.path.startswith("/hold/"):
            release = os.path.join(self.directory, "release")
            for _ in range(3000):
                if os.path.exists(release):
                    break
                time.sleep(0.01)
            self.path = self.path[len("/hold"):]
        return super().send_head()


def main():
    directory, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

    def make(*args, **kwargs):
        return Handler(*args, directory=directory, **kwargs)

    server = http.server.ThreadingHTTPServer((address, port), make)
    server.daemon_threads = True
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
