#!/usr/bin/env python3
"""https_folder_server.py FOLDER PKI PORT [NAME]

Serves FOLDER over HTTPS on 127.0.0.1:PORT with the certificate and key
PKI/NAME.pem and PKI/NAME.key (NAME: server by default), and prints
"serving PORT" once it listens (port 0: a free one, the one printed):
the update endpoint of the update end-to-end tests. FOLDER may be a link
that the test points elsewhere while the server runs.
"""
import functools
import http.server
import os
import ssl
import sys

folder, pki, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
name = sys.argv[4] if len(sys.argv) > 4 else "server"
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key"))
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("serving", server.server_address[1], flush=True)
    server.serve_forever()
