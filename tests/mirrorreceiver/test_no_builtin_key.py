"""No RSA private key is built into the program or the library: neither as PEM text nor as
the DER form of a 2048-bit key (the mirror receiver makes its key per installation)."""
import os
import re
import sys
import unittest

BUILD_DIR = os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
FILES = [os.path.join(BUILD_DIR, "tolvekcast"), os.path.join(BUILD_DIR, "lib", "libcastview.so")]

PEM = re.compile(rb"-----BEGIN (RSA |ENCRYPTED )?PRIVATE KEY-----")
# SEQUENCE of length 0x04xx, version 0, then a 257-byte modulus INTEGER.
DER = re.compile(rb"\x30\x82[\x04\x05].\x02\x01\x00\x02\x82\x01\x01\x00", re.DOTALL)
# PKCS#8 wrapping of an RSA key.
PKCS8 = re.compile(rb"\x30\x82..\x02\x01\x00\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", re.DOTALL)


class NoBuiltinKeyTest(unittest.TestCase):
    def test_binaries_hold_no_private_key(self):
        for path in FILES:
            with self.subTest(path=path):
                with open(path, "rb") as f:
                    data = f.read()
                self.assertGreater(len(data), 100000)
                for pattern in (PEM, DER, PKCS8):
                    match = pattern.search(data)
                    self.assertIsNone(match, f"{path}: {pattern.pattern!r} at {match and match.start()}")

    def test_scan_finds_a_key_where_there_is_one(self):
        # The patterns themselves work: a key as the program would have held it.
        from subprocess import run
        key = run(["openssl", "genrsa", "-traditional", "2048"], capture_output=True, check=True, timeout=60).stdout
        der = run(["openssl", "rsa", "-outform", "DER", "-traditional"], input=key, capture_output=True,
                  check=True, timeout=60).stdout
        self.assertTrue(PEM.search(b"xx" + key))
        self.assertTrue(DER.search(b"\x00" * 8 + der))


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
