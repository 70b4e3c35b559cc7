#!/usr/bin/env python3
"""Sets the Installed-Size of the .deb files named on the command line from the files they
install alone, counted as dpkg-gencontrol counts them: a regular file or a symbolic link
takes its size in KiB, rounded up, any other entry 1 KiB, a second name of a file nothing.

CPack sums the st_size of every path of its staging folder instead: the size of a folder,
which on ext4 grows with every name the folder ever held and differs between file systems,
and the size of what a symbolic link leads to, which for /usr/lib/kelpa/kelpa.INI is the
packing machine's own /etc/kelpa/kelpa.INI. Only the control member changes; the other
members keep CPack's bytes and its headers."""
import gzip
import io
import os
import re
import sys
import tarfile

AR_MAGIC = b"!<arch>\n"


def ar_members(data):
    """(header, contents) of each member of an ar archive."""
    if not data.startswith(AR_MAGIC):
        raise ValueError("not an ar archive")
    at = len(AR_MAGIC)
    while at < len(data):
        header = data[at : at + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            raise ValueError(f"broken ar header at byte {at}")
        size = int(header[48:58])
        yield header, data[at + 60 : at + 60 + size]
        at += 60 + size + (size & 1)


def member_name(header):
    return header[:16].rstrip(b" ").rstrip(b"/").decode()


def ar_archive(members):
    out = bytearray(AR_MAGIC)
    for header, contents in members:
        # The header as CPack wrote it, with the member's new size.
        out += header[:48] + str(len(contents)).ljust(10).encode() + header[58:]
        out += contents
        if len(contents) & 1:
            out += b"\n"
    return bytes(out)


def kib(size):
    return -(-size // 1024)


def installed_size(data_tar):
    total = 0
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as tar:
        for entry in tar:
            if entry.isreg():
                total += kib(entry.size)
            elif entry.issym():
                total += kib(len(os.fsencode(entry.linkname)))
            elif not entry.islnk():
                total += 1
    return total


def with_installed_size(control_tar_gz, size):
    """The control member with its control file's Installed-Size set to size."""
    out = io.BytesIO()
    found = 0
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(control_tar_gz))) as tar, \
            tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as new:
        for entry in tar:
            contents = tar.extractfile(entry).read() if entry.isreg() else None
            if entry.name in ("./control", "control"):
                contents, found = re.subn(rb"(?m)^Installed-Size: .*$",
                                          b"Installed-Size: %d" % size, contents)
                entry.size = len(contents)
            new.addfile(entry, io.BytesIO(contents) if contents is not None else None)
    if found != 1:
        raise ValueError("the control file has no single Installed-Size line")
    # No time and no name in the gzip header, as gzip -n.
    return gzip.compress(out.getvalue(), compresslevel=9, mtime=0)


def fix(path):
    with open(path, "rb") as f:
        members = list(ar_members(f.read()))
    data = [c for h, c in members if member_name(h).startswith("data.tar")]
    if len(data) != 1:
        raise ValueError("no single data member")
    if not any(member_name(h) == "data.tar.gz" for h, _ in members):
        raise ValueError("the data member is not gzip-compressed, as CPack is told to make it")
    size = installed_size(gzip.decompress(data[0]))
    fixed = [(h, with_installed_size(c, size) if member_name(h) == "control.tar.gz" else c)
             for h, c in members]
    with open(path, "wb") as f:
        f.write(ar_archive(fixed))
    return size


def main():
    for path in sys.argv[1:]:
        try:
            size = fix(path)
        except (OSError, ValueError, tarfile.TarError) as e:
            print(f"deb-installed-size: {path}: {e}", file=sys.stderr)
            return 1
        print(f"deb-installed-size: {path}: Installed-Size: {size}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
