#!/usr/bin/env python3
"""Serves the update demo's manifest and package over HTTPS on 127.0.0.1.

    tools/update-demo/serve.py [folder] [port]

Slows the package download down a little so that the progress shows."""
import functools, http.server, os, ssl, sys, time

folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/update-demo")
port = int(sys.argv[2]) if len(sys.argv) > 2 else 8443


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        while chunk := source.read(16384):
            outputfile.write(chunk)
            if self.path.startswith("/packages/"):
                time.sleep(0.02)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
handler = functools.partial(Handler, directory=os.path.join(folder, "www"))
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"serving {folder}/www on https://127.0.0.1:{port}/", flush=True)
    server.serve_forever()
