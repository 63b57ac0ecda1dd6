"""The file server as the receiver meets it: the offered file whole, in ranges and as
headers, conditional requests, error replies, dates in any locale, the port search, and
everything it must never serve: other paths, other files, other peers."""
import datetime
import email.utils
import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile
import unicodedata
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from fileserve_rig import LOG_PREFIX, Probe, curl, free_port, raw_request, split_reply  # noqa: E402
from rig import netns, procs  # noqa: E402

IMF_DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} "
                      r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT$")


def setUpModule():
    # The file server takes its ports on every address, and the port search's tests hold one:
    # in a network namespace of their own nobody else takes or holds them (fileserve_rig).
    netns.enter_private_network()

def receiver_uri(path):
    """The path as the receiver asks for it: "/" and the whole path percent-encoded."""
    return "/" + urllib.parse.quote(path, safe="")


class FileServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tvc-offer-")
        cls.dir = os.path.join(cls.tmp.name, "Folder")
        os.mkdir(cls.dir)
        cls.path = os.path.join(cls.dir, "Talk.pdf")
        cls.data = os.urandom(1000)
        with open(cls.path, "wb") as f:
            f.write(cls.data)
        with open(os.path.join(cls.dir, "other.pdf"), "wb") as f:
            f.write(b"OTHER-FILE" * 50)
        os.symlink("/etc/passwd", os.path.join(cls.dir, "link.pdf"))
        os.symlink(os.path.join(cls.dir, "other.pdf"), os.path.join(cls.dir, "Talk.pdf.lnk"))
        cls.probe = Probe(cls.path).start()
        cls.base = f"http://127.0.0.1:{cls.probe.port}"

    @classmethod
    def tearDownClass(cls):
        cls.probe.stop()
        cls.tmp.cleanup()

    def get(self, *args):
        return curl(list(args))

    def test_whole_file_byte_identical(self):
        for uri in (receiver_uri(self.path), self.path, self.path + "?x=1"):
            with self.subTest(uri=uri):
                code, headers, body = self.get(self.base + uri)
                self.assertEqual(code, 0)
                self.assertTrue(headers.startswith("HTTP/1.1 200 OK\r\n"), headers)
                self.assertEqual(hashlib.sha256(body).digest(), hashlib.sha256(self.data).digest())

    def test_non_ascii_path_is_served(self):
        """A user's file named outside ASCII (folder and name): the receiver asks for its
        UTF-8 bytes percent-encoded and gets the file; the same name in decomposed Unicode
        (other bytes) is another path and gets nothing."""
        folder = os.path.join(self.tmp.name, "Präsentationen 2026")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "Übersicht 演示 ß.pdf")
        data = os.urandom(5000)
        with open(path, "wb") as f:
            f.write(data)
        probe = Probe(path).start()
        try:
            base = f"http://127.0.0.1:{probe.port}"
            code, headers, body = self.get(base + receiver_uri(path))
            self.assertEqual(code, 0)
            self.assertTrue(headers.startswith("HTTP/1.1 200 OK\r\n"), headers)
            self.assertEqual(body, data)
            decomposed = receiver_uri(unicodedata.normalize("NFD", path))
            self.assertNotEqual(decomposed, receiver_uri(path))
            reply = raw_request("127.0.0.1", probe.port, f"GET {decomposed} HTTP/1.1\r\n\r\n".encode())
            self.assertEqual(reply, b"")
        finally:
            probe.stop()

    def test_head_has_the_headers_in_order_and_no_body(self):
        code, headers, _ = self.get("-I", self.base + receiver_uri(self.path))
        self.assertEqual(code, 0)
        lines = headers.rstrip("\r\n").split("\r\n")
        self.assertEqual(lines[0], "HTTP/1.1 200 OK")
        fields = [tuple(line.split(": ", 1)) for line in lines[1:]]
        self.assertEqual([name for name, _ in fields],
                         ["Date", "Last-Modified", "Etag", "Content-Type", "Content-Length",
                          "Connection", "Accept-Ranges"])
        values = dict(fields)
        st = os.stat(self.path)
        self.assertEqual(values["Etag"], f'"{int(st.st_mtime):x}.{st.st_size:x}"')
        self.assertEqual(values["Content-Type"], "application/pdf")
        self.assertEqual(values["Content-Length"], "1000")
        self.assertEqual(values["Connection"], "close")
        self.assertEqual(values["Accept-Ranges"], "bytes")
        self.assertRegex(values["Date"], IMF_DATE)
        self.assertEqual(email.utils.parsedate_to_datetime(values["Last-Modified"]).timestamp(),
                         int(st.st_mtime))
        reply = raw_request("127.0.0.1", self.probe.port, f"HEAD {self.path} HTTP/1.1\r\n\r\n".encode())
        self.assertTrue(reply.endswith(b"\r\nAccept-Ranges: bytes\r\n\r\n"), reply)

    def test_byte_ranges(self):
        cases = [("0-99", "bytes 0-99/1000", self.data[:100]),
                 ("900-", "bytes 900-999/1000", self.data[900:]),
                 ("-100", "bytes 900-999/1000", self.data[900:])]
        for byte_range, content_range, expected in cases:
            with self.subTest(range=byte_range):
                code, headers, body = self.get("-r", byte_range, self.base + receiver_uri(self.path))
                self.assertEqual(code, 0)
                self.assertTrue(headers.startswith("HTTP/1.1 206 Partial Content\r\n"), headers)
                self.assertIn(f"\r\nContent-Range: {content_range}\r\n", headers)
                self.assertIn("\r\nContent-Length: 100\r\n", headers)
                self.assertEqual(body, expected)

    def test_unsatisfiable_range_gets_416(self):
        code, headers, body = self.get("-r", "2000-", self.base + receiver_uri(self.path))
        self.assertTrue(headers.startswith("HTTP/1.1 416 "), headers)
        self.assertIn("\r\nContent-Range: bytes */1000\r\n", headers)
        self.assertNotIn(self.data[:50], body)

    def test_if_modified_since(self):
        _, headers, _ = self.get("-I", self.base + self.path)
        last_modified = re.search(r"Last-Modified: (.*)\r\n", headers).group(1)
        later = email.utils.format_datetime(email.utils.parsedate_to_datetime(last_modified)
                                            + datetime.timedelta(seconds=1), usegmt=True)
        # Equal is not "modified before": the file comes again.
        _, headers, body = self.get("-H", f"If-Modified-Since: {last_modified}", self.base + self.path)
        self.assertTrue(headers.startswith("HTTP/1.1 200 OK\r\n"), headers)
        self.assertEqual(body, self.data)
        _, headers, body = self.get("-H", f"If-Modified-Since: {later}", self.base + self.path)
        self.assertTrue(headers.startswith("HTTP/1.1 304 Not Modified\r\n"), headers)
        self.assertIn("\r\nContent-Length: 0\r\n", headers)
        self.assertEqual(body, b"")

    def test_nothing_but_the_offered_file_is_ever_served(self):
        folder = os.path.basename(self.dir)
        parent = os.path.dirname(self.dir)
        targets = [
            f"{self.dir}/../{folder}/Talk.pdf",
            f"{self.dir}/%2e%2e/{folder}/Talk.pdf",
            f"{self.dir}/%2E%2E%2F{folder}%2FTalk.pdf",
            f"{parent}/{folder}/../{folder}/Talk.pdf",
            "/../../../../etc/passwd",
            "/%2e%2e/%2e%2e/etc/passwd",
            "/etc/passwd",
            "//etc/passwd",
            "/%2Fetc%2Fpasswd",
            f"{self.dir}/other.pdf",
            f"{self.dir}/link.pdf",
            f"{self.dir}/Talk.pdf.lnk",
            f"{self.dir}/talk.pdf",
            f"{self.dir}",
            "/",
        ]
        with open("/etc/passwd", "rb") as f:
            passwd = f.read()
        for target in targets:
            with self.subTest(target=target):
                reply = raw_request("127.0.0.1", self.probe.port, f"GET {target} HTTP/1.1\r\n\r\n".encode())
                self.assertEqual(reply, b"")
        for target in (f"http://127.0.0.1:{self.probe.port}{self.path}", f"{self.path[1:]}", "*"):
            with self.subTest(target=target):
                reply = raw_request("127.0.0.1", self.probe.port, f"GET {target} HTTP/1.1\r\n\r\n".encode())
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
                self.assertNotIn(self.data[:50], reply)
                self.assertNotIn(passwd[:30], reply)
        self.assertIn("eeeeeeeeeerrrrrr, /etc/passwd -- " + self.path + " --", self.probe.stdout())

    def test_malformed_requests(self):
        cases = [
            (b"OPTIONS / HTTP/1.1\r\n\r\n",
             b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 55\r\n"
             b"Connection: close\r\n\r\nError 400: Bad Request\nCan not parse request: [OPTIONS]"),
            (f"GET {self.path} HTTP/2.0\r\n\r\n".encode(),
             b"HTTP/1.1 505 HTTP version not supported\r\nContent-Type: text/plain\r\nContent-Length: 56\r\n"
             b"Connection: close\r\n\r\nError 505: HTTP version not supported\nWeird HTTP version"),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(raw_request("127.0.0.1", self.probe.port, request), expected)
        self.assertRegex(self.probe.stderr(), LOG_PREFIX + r"OPTIONS /: Error 400: Bad Request\n")
        # One request per connection: a second one on the same connection is dropped.
        reply = raw_request("127.0.0.1", self.probe.port, f"GET {self.path} HTTP/1.1\r\n\r\n".encode() * 2)
        self.assertEqual(reply.count(b"HTTP/1.1"), 1)
        # A body length no buffer could hold changes nothing.
        for length in (b"-100", b"99999999999999999999"):
            reply = raw_request("127.0.0.1", self.probe.port,
                                b"POST " + self.path.encode() + b" HTTP/1.1\r\nContent-Length: " + length + b"\r\n\r\nab")
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"))
        # An over-long head gets no reply.
        self.assertEqual(raw_request("127.0.0.1", self.probe.port, b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n\r\n"), b"")

    def test_digest_password_file_beside_the_offered_file(self):
        with tempfile.TemporaryDirectory(prefix="tvc-guarded-") as d:
            path = os.path.join(d, "Talk.pdf")
            with open(path, "wb") as f:
                f.write(self.data)
            ha1 = hashlib.md5(b"user:tolvekcast:secret").hexdigest()
            with open(os.path.join(d, ".htpasswd"), "w") as f:
                f.write(f"user:tolvekcast:{ha1}\n")
            with Probe(path) as probe:
                url = f"http://127.0.0.1:{probe.port}{receiver_uri(path)}"
                _, headers, body = curl([url])
                self.assertRegex(headers, r'^HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest qop="auth", '
                                          r'realm="tolvekcast", nonce="\d+"\r\n\r\n$')
                self.assertEqual(body, b"")
                _, headers, body = curl(["--digest", "-u", "user:wrong", url])
                self.assertIn("HTTP/1.1 401 Unauthorized", headers)
                self.assertNotIn("200 OK", headers)
                _, headers, body = curl(["--digest", "-u", "user:secret", url])
                self.assertIn("HTTP/1.1 200 OK\r\n", headers)
                self.assertEqual(body, self.data)

    def test_dates_are_ascii_gmt_in_any_locale(self):
        installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
        for locale in ("zh_CN.UTF-8", "ru_RU.UTF-8"):
            with self.subTest(locale=locale):
                self.assertIn(locale.lower().replace("utf-8", "utf8"), installed,
                              "locale missing: scripts/setup.sh generates it")
                env = dict(os.environ, LC_ALL=locale, LANG=locale, TZ="Asia/Shanghai")
                with Probe(self.path, env=env) as probe:
                    _, headers, _ = curl(["-I", f"http://127.0.0.1:{probe.port}{self.path}"])
                for name in ("Date", "Last-Modified"):
                    value = re.search(rf"\r\n{name}: (.*)\r\n", headers).group(1)
                    self.assertTrue(value.isascii(), value)
                    self.assertRegex(value, IMF_DATE)
                last_modified = re.search(r"\r\nLast-Modified: (.*)\r\n", headers).group(1)
                self.assertEqual(email.utils.parsedate_to_datetime(last_modified).timestamp(),
                                 int(os.stat(self.path).st_mtime))

    def test_taken_port_moves_the_search_on(self):
        port = free_port()
        with socket.socket() as held:
            held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            held.bind(("0.0.0.0", port))
            held.listen()
            with Probe(self.path, port=port) as probe:
                self.assertEqual(probe.port, port + 1)
                lines = probe.stderr().splitlines()
                code, _, body = curl([f"http://127.0.0.1:{probe.port}{self.path}"])
                self.assertEqual(body, self.data)
        self.assertEqual(len(lines), 3, lines)
        self.assertRegex(lines[0], rf"^{LOG_PREFIX}mg_open_listening_port\({port}\): Address already in use$")
        self.assertRegex(lines[1], rf"^{LOG_PREFIX}cannot bind to {port}$")
        self.assertRegex(lines[2], rf"^{LOG_PREFIX}mg_set_option\(ports\): failure$")
        for line in lines:
            self.assertIn("[client 0.0.0.0]", line)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class LargeBodyTest(unittest.TestCase):
    """Bodies larger than the connection's buffers, as the kernel moves them from the page
    cache: ranges that start and end inside pages, HEAD, and a file that grows or shrinks
    while it is being served (checked with curl and sha256)."""

    MiB = 1024 * 1024

    def write(self, path, size):
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        return data

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-offer-")
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "Talk.mp4")

    def test_ranges_and_head(self):
        size = 64 * self.MiB + 1000
        data = self.write(self.path, size)
        with Probe(self.path) as probe:
            url = f"http://127.0.0.1:{probe.port}{receiver_uri(self.path)}"
            # (Range header, first byte, last byte) of the reply
            cases = [("0-", 0, size - 1),
                     ("4095-4096", 4095, 4096),
                     ("1-", 1, size - 1),
                     (f"{self.MiB - 1}-{3 * self.MiB}", self.MiB - 1, 3 * self.MiB),
                     (f"{size - 10}-99999999999", size - 10, size - 1),
                     ("-5000", size - 5000, size - 1),
                     (f"-{size + 1}", 0, size - 1)]
            for byte_range, first, last in cases:
                with self.subTest(range=byte_range):
                    code, headers, body = curl(["-r", byte_range, url])
                    self.assertEqual(code, 0)
                    self.assertTrue(headers.startswith("HTTP/1.1 206 Partial Content\r\n"), headers)
                    self.assertIn(f"\r\nContent-Range: bytes {first}-{last}/{size}\r\n", headers)
                    self.assertIn(f"\r\nContent-Length: {last - first + 1}\r\n", headers)
                    self.assertEqual(sha256(body), sha256(data[first:last + 1]))
            with self.subTest(range="whole"):
                code, headers, body = curl([url])
                self.assertEqual(code, 0)
                self.assertTrue(headers.startswith("HTTP/1.1 200 OK\r\n"), headers)
                self.assertEqual(sha256(body), sha256(data))
            with self.subTest(range=f"{size}-"):
                code, headers, body = curl(["-r", f"{size}-", url])
                self.assertTrue(headers.startswith("HTTP/1.1 416 "), headers)
                self.assertIn(f"\r\nContent-Range: bytes */{size}\r\n", headers)
                self.assertNotIn(data[:64], body)
            with self.subTest(method="HEAD"):
                code, headers, _ = curl(["-I", url])
                self.assertEqual(code, 0)
                self.assertTrue(headers.startswith("HTTP/1.1 200 OK\r\n"), headers)
                self.assertIn(f"\r\nContent-Length: {size}\r\n", headers)
                # Read until the server closes: the head and nothing after it.
                reply = raw_request("127.0.0.1", probe.port, f"HEAD {self.path} HTTP/1.1\r\n\r\n".encode())
                self.assertTrue(reply.endswith(b"\r\nAccept-Ranges: bytes\r\n\r\n"), reply[-200:])

    def serve_while_changing(self, size, change):
        """Fetches the offered file with curl at a limited rate and calls change(path) once
        the first MiB has arrived; (curl's exit code, headers, body, the server's error log)."""
        data = self.write(self.path, size)
        out = os.path.join(self.tmp.name, "received")
        headers = os.path.join(self.tmp.name, "headers")
        with Probe(self.path) as probe:
            url = f"http://127.0.0.1:{probe.port}{receiver_uri(self.path)}"
            fetch = subprocess.Popen(["curl", "-s", "--limit-rate", "32M", "-D", headers, "-o", out, url])
            try:
                procs.wait_for(lambda: os.path.exists(out) and os.path.getsize(out) >= self.MiB, 20,
                               what="the first MiB")
                change(self.path)
                code = fetch.wait(timeout=60)
            finally:
                procs.stop(fetch)
            log = probe.stderr()
        with open(out, "rb") as f:
            body = f.read()
        with open(headers, "rb") as f:
            return data, code, f.read().decode("latin-1"), body, log

    def test_file_that_grows_while_served_gives_the_promised_bytes(self):
        size = 32 * self.MiB + 1000

        def grow(path):
            with open(path, "ab") as f:
                f.write(os.urandom(8 * self.MiB))

        data, code, headers, body, log = self.serve_while_changing(size, grow)
        self.assertEqual(code, 0)
        self.assertIn(f"\r\nContent-Length: {size}\r\n", headers)
        self.assertEqual(sha256(body), sha256(data))
        self.assertNotIn("shrank", log)

    def test_file_that_shrinks_while_served_ends_the_connection_short(self):
        """The bytes the file still holds, then the connection closes short of the
        promised length: curl reports the transfer as incomplete; the server logs it."""
        size = 96 * self.MiB
        # Far beyond what can be in flight when the file is cut (the connection's buffers).
        cut = 64 * self.MiB + 1000

        data, code, headers, body, log = self.serve_while_changing(size, lambda path: os.truncate(path, cut))
        self.assertEqual(code, 18, "curl: partial file")
        self.assertIn(f"\r\nContent-Length: {size}\r\n", headers)
        self.assertEqual(len(body), cut)
        self.assertEqual(sha256(body), sha256(data[:cut]))
        self.assertRegex(log, LOG_PREFIX + re.escape(f"GET {self.path}: file shrank while it was sent "
                                                     f"({cut} of {size} bytes sent), connection closed"))


class PeerTest(unittest.TestCase):
    """In the rig's namespaces: the receiver the file is offered to gets it; a second
    address on the receiver's side, and this PC itself, get nothing."""

    def test_only_the_peer_is_served(self):
        with tempfile.TemporaryDirectory(prefix="tvc-offer-") as d, netns.NetnsPair() as pair:
            path = os.path.join(d, "Talk.pdf")
            data = os.urandom(1000)
            with open(path, "wb") as f:
                f.write(data)
            stranger = "198.18.0.3"
            pair.add_address("rx", stranger)
            with Probe(path, peer=netns.RX_ADDR, prefix=pair.prefix("pc")) as probe:
                url = f"http://{netns.PC_ADDR}:{probe.port}{receiver_uri(path)}"
                code, _, body = curl([url], prefix=pair.prefix("rx"))
                self.assertEqual((code, body), (0, data))
                code, headers, body = curl(["--interface", stranger, url], prefix=pair.prefix("rx"))
                self.assertIn(code, (52, 56), "refused: empty reply or reset")
                self.assertEqual((headers, body), ("", b""))
                code, headers, body = curl([f"http://127.0.0.1:{probe.port}{path}"], prefix=pair.prefix("pc"))
                self.assertIn(code, (52, 56))
                self.assertEqual(body, b"")
                self.assertRegex(probe.stderr(), rf"\[client {re.escape(stranger)}\] connection refused")
                self.assertRegex(probe.stderr(), r"\[client 127\.0\.0\.1\] connection refused")


if __name__ == "__main__":
    unittest.main(verbosity=2)
