#!/usr/bin/env python3
"""Builds a package repository as the package server publishes it.

    make_repository.py SPEC.json OUTPUT_FOLDER

SPEC.json:
    {"name": "verdilux", "build": "x86",
     "packages": [
        {"name": "core",
         "versions": [{"id": "1.0.0.0", "priority": "required",
                       "changelog": "...", "news": "..."}, ...],
         "files": {"Verdilux7": "bytes as text", "config/a.xml": "..."},
         "modes": {"Verdilux7": 493},
         "symlinks": {"link": "target"},
         "raw_names": ["../evil"],
         "corrupt": false,
         "hash": "override of the listed hash",
         "size": "override of the listed size"}]}

Writes OUTPUT_FOLDER/<name>_<build>.xml, and for every package
OUTPUT_FOLDER/<name>/<build>/<package>.xml and the payload
<package>-<last version id>.zip whose SHA-256 ("hash", lower-case hex) and
length ("size") its last version lists. Earlier versions are listed with the
same hash and size. "corrupt" flips one byte of the payload after it was
hashed; "raw_names" adds items of those names (a file each); "symlinks" adds
symbolic-link items.
"""
import hashlib
import json
import os
import sys
import zipfile
from xml.sax.saxutils import quoteattr, escape


def payload(pkg, path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in pkg.get("files", {}).items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            mode = pkg.get("modes", {}).get(name, 0o644)
            info.external_attr = (0o100000 | mode) << 16
            info.create_system = 3
            z.writestr(info, text.encode("latin-1") if isinstance(text, str) else bytes(text))
        for name, target in pkg.get("symlinks", {}).items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o120777) << 16
            info.create_system = 3
            z.writestr(info, target)
        for name in pkg.get("raw_names", []):
            info = zipfile.ZipInfo("placeholder", date_time=(2020, 1, 1, 0, 0, 0))
            info.filename = name  # kept as given, separators and all
            z.writestr(info, b"x")


def main():
    spec = json.load(open(sys.argv[1]))
    out = sys.argv[2]
    name, build = spec.get("name", "verdilux"), spec.get("build", "x86")
    folder = os.path.join(out, name, build)
    os.makedirs(folder, exist_ok=True)
    index = ['<?xml version="1.0" encoding="utf-8"?>',
             "<repository name=%s build=%s>" % (quoteattr(name), quoteattr(build))]
    for pkg in spec["packages"]:
        versions = pkg["versions"]
        zip_path = os.path.join(folder, "%s-%s.zip" % (pkg["name"], versions[-1]["id"]))
        payload(pkg, zip_path)
        data = open(zip_path, "rb").read()
        digest = pkg.get("hash", hashlib.sha256(data).hexdigest())
        size = str(pkg.get("size", len(data)))
        if pkg.get("corrupt"):
            data = bytearray(data)
            data[len(data) // 2] ^= 0xFF
            open(zip_path, "wb").write(bytes(data))
        lines = ['<?xml version="1.0" encoding="utf-8"?>', "<package>"]
        for v in versions:
            attrs = "id=%s hash=%s size=%s" % (quoteattr(v["id"]), quoteattr(digest), quoteattr(size))
            if "priority" in v:
                attrs += " priority=%s" % quoteattr(v["priority"])
            lines.append("  <version %s>" % attrs)
            lines.append("    <changelog>%s</changelog>" % escape(v.get("changelog", "")))
            lines.append("    <news>%s</news>" % escape(v.get("news", "")))
            lines.append("  </version>")
        lines.append("</package>")
        open(os.path.join(folder, pkg["name"] + ".xml"), "w").write("\n".join(lines) + "\n")
        index.append("  <package name=%s/>" % quoteattr(pkg["name"]))
    index.append("</repository>")
    open(os.path.join(out, "%s_%s.xml" % (name, build)), "w").write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
