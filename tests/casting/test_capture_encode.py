"""X11 capture and H.264 encoding with capture_encode_probe: what ffprobe and ffmpeg make
of the probe's Annex-B file on a private 1920x1080 Xvfb, the colours it carries, and which
displays the capture tries (DISPLAY first, then :0.0 and :1.0) in a private mount and
network namespace where no other X server can be reached."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.xvfb import Xvfb  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", "build")
PROBE = os.path.abspath(os.path.join(BUILD, "tests", "tools", "capture_encode_probe"))


def decode_colour(path, frame=0):
    """RGB of the whole picture number `frame` averaged to one pixel."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-vf",
                          f"select=eq(n\\,{frame}),scale=1:1", "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60, check=True)
    return tuple(out.stdout[:3])


class CaptureEncodeTest(unittest.TestCase):
    def run_probe(self, env, out, frames=20, extra=()):
        return subprocess.run([PROBE, *extra, "--frames", str(frames), "--out", out], env=env,
                              capture_output=True, text=True, timeout=90)

    def test_probe_output_is_decodable_1080p_h264_of_the_screen(self):
        with Xvfb(1920, 1080) as x, tempfile.TemporaryDirectory() as tmp:
            env = x.env()
            env.pop("QT_QPA_PLATFORM", None)
            subprocess.run(["xsetroot", "-solid", "#ff0000"], env=env, check=True, timeout=20)
            out = os.path.join(tmp, "red.h264")
            result = self.run_probe(env, out)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("capture: 1920x1080", result.stdout)
            self.assertIn("frames: 20", result.stdout)
            with open(out, "rb") as f:
                self.assertEqual(f.read(5), b"\x00\x00\x00\x01\x67", "codec configuration first")
            probe = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                                    "stream=codec_name,width,height", "-of", "csv=p=0", out],
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual(probe.stdout.strip(), "h264,1920,1080")
            decode = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", out, "-f", "null", "-"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((decode.returncode, decode.stdout, decode.stderr), (0, "", ""))
            count = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-count_frames",
                                    "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out],
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual(count.stdout.strip(), "20")
            r, g, b = decode_colour(out)
            self.assertTrue(r > 235 and g < 20 and b < 20, (r, g, b))

            # A second colour, to be sure the channels are not merely all red.
            subprocess.run(["xsetroot", "-solid", "#0000ff"], env=env, check=True, timeout=20)
            result = self.run_probe(env, out, frames=3)
            self.assertEqual(result.returncode, 0, result.stderr)
            r, g, b = decode_colour(out)
            self.assertTrue(r < 20 and g < 20 and b > 235, (r, g, b))

    def test_displays_tried_in_order(self):
        script = textwrap.dedent(f"""
            set -u
            probe={PROBE}
            # A fresh /tmp hides every X server socket of this machine; a build
            # tree that itself lives under /tmp stays reachable through /mnt.
            case "$probe" in /tmp/*) mount --bind /tmp /mnt; probe=/mnt/${{probe#/tmp/}};; esac
            mount -t tmpfs tmpfs /tmp
            run() {{ "$probe" -platform offscreen --frames 2 --out /tmp/out.h264; echo "exit $?"; }}
            echo "== no X server"; env -u DISPLAY bash -c "$(declare -f run); probe=$probe; run" 2>&1
            Xvfb :1 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 & one=$!
            Xvfb :7 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 & seven=$!
            for i in $(seq 100); do [ -e /tmp/.X11-unix/X1 ] && [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.05; done
            echo "== only :1"; env -u DISPLAY bash -c "$(declare -f run); probe=$probe; run" 2>&1
            echo "== DISPLAY :7"; DISPLAY=:7 bash -c "$(declare -f run); probe=$probe; run" 2>&1
            echo "== DISPLAY absent :5"; DISPLAY=:5 bash -c "$(declare -f run); probe=$probe; run" 2>&1
            kill $one $seven; wait
        """)
        result = subprocess.run(["unshare", "--mount", "--net", "--fork", "bash", "-c", script],
                                capture_output=True, text=True, timeout=120)
        sections = {}
        for block in result.stdout.split("== ")[1:]:
            title, _, body = block.partition("\n")
            sections[title] = body
        self.assertEqual(set(sections), {"no X server", "only :1", "DISPLAY :7", "DISPLAY absent :5"},
                         result.stdout + result.stderr)

        none = sections["no X server"]
        self.assertIn("init: -2", none)
        self.assertIn("xxxCouldn't open input streamx:0.0\n", none)
        self.assertIn("xxxCouldn't open input streamx:1.0\n", none)
        self.assertIn("exit 1", none)

        only_one = sections["only :1"]
        self.assertIn("xxxCouldn't open input streamx:0.0\n", only_one)
        self.assertIn("xxx open input streamx:1.0 success\n", only_one)
        self.assertIn("init: 0", only_one)
        self.assertIn("exit 0", only_one)

        seven = sections["DISPLAY :7"]
        self.assertIn("xxx open input streamx:7 success", seven)
        self.assertNotIn(":0.0", seven)
        self.assertIn("exit 0", seven)

        absent = sections["DISPLAY absent :5"]
        order = [absent.find("xxxCouldn't open input streamx:5\n"),
                 absent.find("xxxCouldn't open input streamx:0.0\n"),
                 absent.find("xxx open input streamx:1.0 success")]
        self.assertTrue(all(i >= 0 for i in order) and order == sorted(order), absent)


if __name__ == "__main__":
    unittest.main(verbosity=2)
