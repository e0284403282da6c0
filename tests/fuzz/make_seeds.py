#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora and dictionaries: small valid inputs of each format
and a few near-misses, so the fuzzers start from inside the parsers instead of at their first
check. Usage: make_seeds.py OUTDIR  (makes OUTDIR/<target>/ and OUTDIR/<target>.dict)."""

import io
import os
import shutil
import struct
import sys
import warnings
import zipfile


def profile_seeds():
    long_value = "x" * 1500
    return {
        "client.ini": "[main]\r\nname=Game\r\nupdate_url=http://127.0.0.1:8080/\r\n"
                      "update_url2=\r\nupdate_name=game\r\nretry_count=3\r\n",
        "rules.ini": "\xef\xbb\xbf ; comment\n[ Main ] trailing\n  Key =  ' quoted '  \n"
                     "key=second\n[main]\nother=1\n[open\nk=\"v\nempty=\n=novalue\n",
        "long.ini": "[s]\nk=\"" + long_value + "\"\nj=" + long_value + "\n",
        "numbers.ini": "[s]\na=-42\nb=4294967297\nc=+7x\nd= - 3\n",
        "cp949.ini": b"[main]\nname=\xc7\xd1\xb1\xdb\n".decode("latin-1"),
    }, [b"[", b"]", b"=", b";", b'"', b"'", b"\r\n", b"\xef\xbb\xbf", b"main"]


def url_seeds():
    urls = [
        "http://127.0.0.1:8080/a/b/u_ver.dat",
        "https://[::1]:443/x?y=1",
        "mirror.example/path with space/../x#frag",
        "http://user:pw@host/%7e/./a",
        "HTTP://HOST:65535",
        "host:0/",
        "http://h\xc3\xa9/\xed\x95\x9c",
    ]
    return {"url%d" % i: u for i, u in enumerate(urls)}, [
        b"http://", b"https://", b"[::1]", b":", b"%", b"?", b"#", b"@", b"/../", b"/./", b"%2e",
        b"\\"]


def bmp(width, height, bits, pixels, palette=b"", info_size=40, compression=0, masks=b"",
        top_down=False, colors_used=0):
    if info_size == 12:  # core header: 16-bit sizes, 3-byte palette entries
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, width, -height if top_down else height, 1,
                           bits, compression, len(pixels), 2835, 2835, colors_used, 0)
        # The masks follow a 40-byte header; larger headers hold them.
        info = info + masks if info_size == 40 else (info + masks).ljust(info_size, b"\0")
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def rows(width, height, bits, value):
    stride = ((width * bits + 31) // 32) * 4
    return bytes((value * (i + 1)) & 0xFF for i in range(stride * height))


def bmp_seeds():
    pal2 = b"\x00\x00\x00\x00\xff\xff\xff\x00"
    pal16 = b"".join(struct.pack("<BBBB", i * 16, 255 - i * 16, i * 8, 0) for i in range(16))
    pal256 = b"".join(struct.pack("<BBBB", i, 255 - i, i ^ 0x55, 0) for i in range(256))
    masks = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    rle8 = bytes([3, 1, 2, 7, 0, 0, 0, 2, 1, 1, 0, 3, 4, 5, 6, 0, 0, 1])
    rle4 = bytes([4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 2, 1, 0, 0, 1])
    return {
        "1bit.bmp": bmp(9, 3, 1, rows(9, 3, 1, 37), pal2),
        "4bit.bmp": bmp(5, 4, 4, rows(5, 4, 4, 11), pal16),
        "8bit_topdown.bmp": bmp(6, 3, 8, rows(6, 3, 8, 13), pal256, top_down=True),
        "8bit_short_palette.bmp": bmp(4, 2, 8, rows(4, 2, 8, 3), pal256[:16], colors_used=4),
        "24bit.bmp": bmp(7, 5, 24, rows(7, 5, 24, 29)),
        "32bit_fields.bmp": bmp(3, 3, 32, rows(3, 3, 32, 5), compression=3, masks=masks),
        "32bit_v5.bmp": bmp(3, 2, 32, rows(3, 2, 32, 7), info_size=124, compression=3,
                            masks=masks),
        "core.bmp": bmp(4, 4, 8, rows(4, 4, 8, 9), b"\x10\x20\x30" * 256, info_size=12),
        "16bit.bmp": bmp(5, 3, 16, rows(5, 3, 16, 17)),
        "16bit_565.bmp": bmp(5, 3, 16, rows(5, 3, 16, 19), compression=3, masks=masks565),
        "rle8.bmp": bmp(8, 4, 8, rle8, pal256, compression=1),
        "rle4.bmp": bmp(8, 3, 4, rle4, pal16, compression=2),
    }, [b"BM", struct.pack("<I", 40), struct.pack("<I", 124), b"\0\0", b"\0\1", b"\0\2",
        b"\0\0\0\xff"]


def header(count, version=7, name=b"game", mirrors=(b"http://127.0.0.1:8080",)):
    slots = b"".join(m.ljust(256, b"\0") for m in mirrors) + b"\0" * 256 * (4 - len(mirrors))
    return (b"UDAT" + struct.pack("<iii", 1000, version, count) + name.ljust(256, b"\0") + slots +
            b"\0" * 640)


def item(index):
    name = b"data\\file%d.bin" % index
    url = b"data/file%d.bin.zip" % index
    return (struct.pack("<i4s", 1, b"\0" * 4) + name.ljust(512, b"\0") +
            struct.pack("<QII", 133000000000000000 + index, 1000 + index, 0xDEADBEEF ^ index) +
            b"\0" * 256 + url.ljust(256, b"\0") + struct.pack("<i", 300 + index) + b"\0" * 32)


def datafile_seeds():
    return {
        "empty_list.dat": header(0),
        "one_item.dat": header(1) + item(0),
        "three_items.dat": header(3) + item(0) + item(1) + item(2),
        "cut_short.dat": header(2) + item(0) + item(1)[:500],
        "trailing.dat": header(1) + item(0) + b"extra",
        "bad_version.dat": header(1)[:4] + struct.pack("<i", 999) + header(1)[8:] + item(0),
    }, [b"UDAT", struct.pack("<i", 1000), struct.pack("<i", 0x7FFFFFFF), struct.pack("<i", -1)]


def signature_seeds():
    # Edits of the list the target signs (see FuzzSignature.cpp), and lists as they stand.
    def edit(offset, mask):
        return struct.pack("<HB", offset, mask)
    return {
        "unchanged": b"\0",
        "name_byte": b"\0" + edit(16, 1),
        "signature_byte": b"\0" + edit(1316, 0x80),
        "key_id_byte": b"\0" + edit(1300, 4),
        "record_byte": b"\0" + edit(1936 + 8, 0x20) + edit(1936 + 1084 + 528, 1),
        "cut": b"\2" + struct.pack("<H", 1936 + 1084),
        "longer": b"\2" + struct.pack("<H", 1936 + 3 * 1084),
        "raw_unsigned": b"\1" + header(1) + item(0),
        "raw_sig_block": b"\1" + header(0)[:1296] + b"SIG1" + b"\0" * 636,
    }, [b"SIG1", b"SHA2", b"UDAT"]


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in: it writes data descriptors after each entry."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED, zip64=False, streamed=False):
    warnings.simplefilter("ignore", UserWarning)  # a repeated name is meant
    buf = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
            info.compress_type = compression
            info.create_system = 3
            info.external_attr = (mode & 0xFFFF) << 16
            if zip64 or streamed:
                with z.open(info, "w", force_zip64=zip64) as f:
                    f.write(data)
            else:
                z.writestr(info, data)
    return bytes(buf.data) if streamed else buf.getvalue()


def with_zip64_end(archive, comment=b""):
    """The archive with Zip64 end records before its end record, whose fields then defer to
    them (saturated), as an archive of 4 GiB or of more than 65,535 entries has them."""
    end = archive.rfind(b"PK\5\6")
    count, size, offset = struct.unpack("<HII", archive[end + 10:end + 20])
    record = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064b50, 0, end, 1)
    tail = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                       len(comment)) + comment
    return archive[:end] + record + locator + tail


def unzip_seeds():
    # Two bytes of cap (64-byte units; 0xFFFF: the default) before each archive.
    def capped(units, archive):
        return struct.pack("<H", units) + archive
    text = b"hello, world\n" * 20
    seeds = {
        "one.zip": zip_bytes([("u_dat.dat", text, 0o100644)]),
        "stored.zip": zip_bytes([("a.txt", b"abc", 0o100644)], zipfile.ZIP_STORED),
        "tree.zip": zip_bytes([("dir/", b"", 0o40755), ("dir\\sub\\run.sh", b"#!/bin/sh\n",
                                                        0o100755), ("dir/x", text, 0o100644)]),
        "dotdot.zip": zip_bytes([("ok", b"1", 0o100644), ("../escape", b"2", 0o100644)]),
        "absolute.zip": zip_bytes([("/tmp/abs", b"3", 0o100644)]),
        "same_name.zip": zip_bytes([("f", b"first", 0o100644), ("f", b"second", 0o100644)]),
        "empty.zip": zip_bytes([]),
        "zeros.zip": zip_bytes([("big", b"\0" * 65536, 0o100644)]),
        # The longest name the extraction takes (259 bytes), and one past its name buffer.
        "name_259.zip": zip_bytes([("d/" + "n" * 257, b"x", 0o100644)]),
        "name_300.zip": zip_bytes([("n" * 300, b"x", 0o100644)]),
        # Zip64 sizes in both headers, and data descriptors after the data.
        "zip64.zip": zip_bytes([("a", text, 0o100644), ("b", b"xyz", 0o100644)], zip64=True),
        "descriptor.zip": zip_bytes([("a", text, 0o100644), ("s/b", b"xyz", 0o100755)],
                                    streamed=True),
    }
    # Zip64 end records, also with Zip64 sizes and descriptors, and an end record's comment.
    seeds["zip64_end.zip"] = with_zip64_end(seeds["tree.zip"])
    seeds["zip64_end_sizes.zip"] = with_zip64_end(seeds["zip64.zip"], b"comment")
    seeds["zip64_end_descriptor.zip"] = with_zip64_end(
        zip_bytes([("a", text, 0o100644), ("b", b"", 0o100644)], zip64=True, streamed=True))
    seeds["stored_descriptor.zip"] = zip_bytes([("s", text, 0o100644)], zipfile.ZIP_STORED,
                                               streamed=True)
    out = {name: capped(0xFFFF, archive) for name, archive in seeds.items()}
    out["zeros_capped.zip"] = capped(16, seeds["zeros.zip"])   # 1 KiB: refused
    out["tree_capped.zip"] = capped(5, seeds["tree.zip"])      # 320 bytes: part fits
    out["one_exact.zip"] = capped(260 // 64 + 1, seeds["one.zip"])
    return out, [b"PK\3\4", b"PK\1\2", b"PK\5\6", b"PK\6\6", b"PK\6\7", b"PK\7\10",
                 b"\1\0\x10\0", b"\xff\xff\xff\xff", b"../", b"\\", b"/"]


def chunkmap_seeds():
    """Maps as u_publish writes them (rule 64/8/1000 here, so a few entries fill a seed)."""
    def chunk_map(sizes, data_offset=60, packed=lambda n: n // 2 + 5):
        entries, file_at, arch_at = b"", 0, data_offset
        for n in sizes:
            p = packed(n)
            entries += struct.pack("<QQII", file_at, arch_at, p, n) + bytes([n & 0xFF]) * 32
            file_at += n
            arch_at += p
        head = b"UCM1" + struct.pack("<IQIIIIQQII", len(sizes), file_at, 64, 8, 1000,
                                     0x5A215B3C, 5, data_offset, 0o100644, 0)
        return head + entries
    seeds = {
        "empty_map": chunk_map([]),
        "one": chunk_map([10]),
        "four": chunk_map([1000, 64, 500, 10]),
        "gap": chunk_map([1000, 64])[:-40] + b"\x01" * 40,
    }
    return seeds, [b"UCM1"]


TARGETS = {
    "fuzz_chunkmap": chunkmap_seeds,
    "fuzz_profile": profile_seeds,
    "fuzz_url": url_seeds,
    "fuzz_bmp": bmp_seeds,
    "fuzz_datafile": datafile_seeds,
    "fuzz_signature": signature_seeds,
    "fuzz_unzip": unzip_seeds,
}


def dict_entry(token):
    """One line of a libFuzzer dictionary: the token quoted, other than plain ASCII as \\xNN."""
    return '"' + "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else "\\x%02x" % b
                         for b in token) + '"\n'


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for target, make in TARGETS.items():
        seeds, tokens = make()
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            if isinstance(data, str):
                data = data.encode("latin-1")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        with open(os.path.join(out, target + ".dict"), "w") as f:
            f.write("".join(dict_entry(t) for t in tokens))


if __name__ == "__main__":
    main()
