#!/usr/bin/env python3
"""https_folder_server.py FOLDER PKI PORT

Serves FOLDER over HTTPS on 127.0.0.1:PORT with the certificate and key
PKI/server.pem and PKI/server.key, and prints "serving" once it listens:
the update endpoint of the update end-to-end tests. FOLDER may be a link
that the test points elsewhere while the server runs.
"""
import functools
import http.server
import os
import ssl
import sys

folder, pki, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("serving", flush=True)
    server.serve_forever()
