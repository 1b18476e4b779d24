"""A local HTTPS server standing in for the usage-analytics service.

Usage: analytics_server.py FOLDER [silent]

Makes a self-signed certificate for 127.0.0.1 in FOLDER (cert.pem, the one
the program under test must trust), listens on a free port of 127.0.0.1 and
writes "listening on PORT" to standard error. Every POST is saved as
FOLDER/post-N.json (N from 1) with its path in FOLDER/post-N.path and
answered with 200. With "silent" it accepts connections and never answers.
"""

import http.server
import os
import socket
import ssl
import subprocess
import sys
import time

folder = sys.argv[1]
silent = len(sys.argv) > 2 and sys.argv[2] == "silent"
cert = os.path.join(folder, "cert.pem")
key = os.path.join(folder, "key.pem")

if silent:
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    sys.stderr.write("listening on %d\n" % sock.getsockname()[1])
    sys.stderr.flush()
    held = []
    while True:
        conn, _ = sock.accept()
        held.append(conn)

subprocess.run(
    ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
     "-keyout", key, "-out", cert],
    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        count += 1
        base = os.path.join(folder, "post-%d" % count)
        with open(base + ".tmp", "wb") as f:
            f.write(body)
        with open(base + ".path", "w") as f:
            f.write(self.path + "\n" + self.headers.get("Content-Type", ""))
        os.rename(base + ".tmp", base + ".json")
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
sys.stderr.write("listening on %d\n" % server.server_address[1])
sys.stderr.flush()
server.serve_forever()
