"""Sets the signature of each platform in a latest.json to the .minisig file
beside the package its URL names: resign_manifest.py <latest.json>"""
import base64
import json
import os
import sys

path = sys.argv[1]
folder = os.path.dirname(os.path.abspath(path))
with open(path, encoding="utf-8") as f:
    manifest = json.load(f)
for entry in manifest["platforms"].values():
    name = entry["url"].rsplit("/", 1)[-1]
    with open(os.path.join(folder, name + ".minisig"), "rb") as f:
        entry["signature"] = base64.b64encode(f.read()).decode("ascii")
with open(path, "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
