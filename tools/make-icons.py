#!/usr/bin/env python3
"""Draws the program icon (an open book on the status page's green) and
writes res/icon-16.rgba, res/icon-64.rgba (raw 8-bit RGBA, rows top to
bottom), res/icon-64.png, res/wrenfold-reader.ico (16, 32, 64, 256 px) and
the PNG icons the Linux packages install into the hicolor theme,
res/hicolor/<size>.png."""
import struct, zlib, pathlib

# The sizes (px) of the icon theme's apps folders the Linux packages fill.
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

GREEN = (0x30, 0x4D, 0x40)
PAPER = (0xF6, 0xF5, 0xEE)

def coverage(x, y, size):
    """Colour and alpha of pixel centre (x, y) for an icon of `size` px."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.18  # corner radius of the tile
    cx = min(max(u, r), 1 - r); cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # Two pages of an open book, parted by a spine at u = 0.5.
    top = 0.28 + 0.06 * abs(u - 0.5) / 0.32
    if 0.18 <= u <= 0.82 and top <= v <= 0.74 + 0.04 * (1 - abs(u - 0.5) / 0.32) and abs(u - 0.5) > 0.025:
        return PAPER + (255,)
    return GREEN + (255,)

def draw(size, samples=4):
    out = bytearray()
    for y in range(size):
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage(x + (sx + 0.5) / samples - 0.5, y + (sy + 0.5) / samples - 0.5, size)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            a = acc[3] / (samples * samples)
            rgb = [round(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            out += bytes(rgb + [round(a)])
    return bytes(out)

def png(size, rgba):
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def main():
    res = pathlib.Path(__file__).resolve().parent.parent / "res"
    images = {s: draw(s) for s in sorted({16, 32, 64, 256, *HICOLOR_SIZES})}
    (res / "hicolor").mkdir(exist_ok=True)
    for s in HICOLOR_SIZES:
        (res / "hicolor" / f"{s}.png").write_bytes(png(s, images[s]))
    (res / "icon-16.rgba").write_bytes(images[16])
    (res / "icon-64.rgba").write_bytes(images[64])
    (res / "icon-64.png").write_bytes(png(64, images[64]))
    entries = [(s, png(s, images[s])) for s in (16, 32, 64, 256)]
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory, blobs = b"", b""
    for s, data in entries:
        directory += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    (res / "wrenfold-reader.ico").write_bytes(header + directory + blobs)

if __name__ == "__main__":
    main()
