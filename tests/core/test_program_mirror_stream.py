"""The whole program's mirrored-stream preview fed with prepared streams from the connected
receiver's address, driven as a user would: connect by typed address, press the connected
page's preview button (the program in "pc", the fake receiver in "rx", whose cast_back runs
mirror_stream_sender in "rx" when "TVMirrorStart" comes).

- Decoder bounds: streams beyond them (BEYOND_BOUNDS, made by h264_forge) are refused with a
  log line; the program's resident memory stays under 300 MB (its peak, VmHWM) and the
  preview keeps its loading status (no first picture, the loading label); the 4096x2304
  stream that follows on the same connection shows its colour. The streams: 12000x12000
  pictures with 16 reference frames (about 420 KB a picture); a parameter set of profile 144
  (read with its chroma fields, as the decoder reads it: 4096x4096, 16 reference frames); an
  avcC configuration with 4-byte lengths, then an in-band avcC record that changes them to 2
  bytes, then 16384x1024 pictures whose parameter set stands behind a 2-byte length.
- A parameter set the decoder reads again: after ordinary pictures, a picture frame carrying a
  sequence parameter set that reads as 368x448 on its own, then the bytes 00 00 01 e0 (with
  them after it, the decoder counts its trailing zero bytes, fails its first reading and
  reads the unit again from its raw bytes: 16x6368), then a picture parameter set and an IDR
  slice that refer to it. The parameter set check refuses it with its own line; the
  decoder's side check on picture shapes never has to.
- Pictures in slices: a 1080p picture (red above blue) sent as one frame per picture, then
  another (lime above magenta) sent as eight frames of one slice each: both show, each
  half in its colour.
- A damaged unit: 640x360 red for 2 s, then lime for 28 s, one key picture at the start and
  none after, the last slice of picture 10 cut short; sent as one frame per picture and as
  one frame per slice, the lime part shows while the stream still runs (the time from the
  switch to the screen is printed), and the damaged unit is logged. The same stream behind
  4-byte lengths after an avcC configuration, the last slice of the last red picture cut
  short and the pictures from the first lime one on between start codes (a frame that
  begins with a start code switches the decoder to them): the lime shows too. And where frame
  numbers wrap to 0 (libx264 numbers them up to 15): 16 red pictures, the 17th (frame number
  0) with its last slice cut short, then 15 lime ones, the last before frame numbers wrap
  again, 2 a second: the lime shows while the stream runs.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
import test_program_preview as preview  # noqa: E402

TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
import h264_forge  # noqa: E402
import mirror_stream_sender  # noqa: E402

SENDER = os.path.join(TOOLS, "mirror_stream_sender.py")
FORGE = os.path.join(TOOLS, "h264_forge.py")
RECEIVER, THIS_PC = preview.RECEIVER, preview.THIS_PC
RED, BLUE, LIME, MAGENTA = (255, 0, 0), (0, 0, 255), (0, 255, 0), (255, 0, 255)
# Spots as fractions of the preview: the upper and the lower half, away from the side arrow.
UPPER = [(fx, fy) for fx in (0.15, 0.3, 0.5, 0.7) for fy in (0.15, 0.35)]
LOWER = [(fx, fy) for fx in (0.15, 0.3, 0.5, 0.7) for fy in (0.65, 0.85)]
RSS_LIMIT_KB = 300 * 1024
# The damaged stream: the colour switch, and how long the second colour runs: long enough for
# a loaded machine, since the delay a user would accept (a second) is printed, not asserted.
SWITCH_S, SECOND_COLOUR_S = 2, 28
# Streams beyond the decoder's bounds: h264_forge's arguments, how the sender cuts the file,
# and the start of the line that refuses it.
BEYOND_BOUNDS = {
    "12000x12000": (["--size", "12000x12000", "--refs", "16"], "pictures",
                    "H.264 configuration refused: pictures of 12000x12000 are larger than 4096x4096"),
    "profile 144": (["--size", "4096x4096", "--refs", "16", "--profile", "144"], "pictures",
                    "H.264 configuration refused: 16 stored pictures of 4096x4096 need 402.7 MB"),
    "avcC record to 2-byte lengths": (["--size", "16384x1024", "--refs", "16", "--avcc", "4:2"], "frames",
                                      "H.264 parameter set in a picture refused: pictures of 16384x1024 are "
                                      "larger than 4096x4096"),
}

# The parameter set the decoder reads again when 00 00 01 e0 follows it, and castview's line
# refusing it.
READ_AGAIN_SPS = bytes.fromhex("6742e01ed000000301cc14578f406382e1c90080000000")
READ_AGAIN_REFUSED = ("H.264 parameter set in a picture refused: pictures of 16x6368 are larger than 4096x4096 in "
                      "a malformed sequence parameter set (23 bytes), as the decoder reads it again from its raw bytes")
SIDE_CHECK = "H.264 decoder: pictures of"


def read_again_picture():
    """The picture frame's payload: the parameter set, 00 00 01 e0, a picture parameter set and
    an IDR slice header whose fields after the picture parameter set id are all one bits (they
    parse whatever field lengths the parameter set gives)."""
    slice_header = h264_forge.BitWriter()
    slice_header.ue(0)  # first_mb_in_slice
    slice_header.ue(7)  # slice_type: I
    slice_header.ue(0)  # pic_parameter_set_id
    slice_header.u(400, (1 << 400) - 1)
    return (h264_forge.START_CODE + READ_AGAIN_SPS + b"\x00\x00\x01\xe0" + h264_forge.pps()
            + h264_forge.nal(3, 5, slice_header.rbsp()))


def encode(path, size, upper, lower, seconds, x264_params="aud=1"):
    """A still picture of two halves, libx264 as the cast sender encodes (ultrafast,
    zerolatency), 25 pictures a second."""
    width, height = size
    source = (f"color=c=0x{bytes(upper).hex()}:s={width}x{height}:r=25,"
              f"drawbox=y={height // 2}:w={width}:h={height // 2}:color=0x{bytes(lower).hex()}:t=fill")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", str(seconds),
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                    "-x264-params", x264_params, "-f", "h264", path], check=True, timeout=120)
    return path


def encode_switch(path, first, second, x264_params, pictures):
    """640x360 pictures, as many as `pictures` gives, of one colour, then of another, libx264 as
    the cast sender encodes, with one key picture at the start and none after, as a receiver's
    encoder may do for hours."""
    def colour(rgb, count):
        return f"color=c=0x{bytes(rgb).hex()}:s=640x360:r=25:d={count / 25}"
    source = f"{colour(first, pictures[0])}[a];{colour(second, pictures[1])}[b];[a][b]concat=n=2:v=1:a=0"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-pix_fmt", "yuv420p", "-c:v",
                    "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params",
                    x264_params + ":keyint=infinite:scenecut=0", "-f", "h264", path], check=True, timeout=120)
    return path


def cut_last_slice_short(path, index, out):
    """The stream with the last slice of picture `index` cut to a third of its length (the
    pictures as the sender cuts them)."""
    config, pictures = mirror_stream_sender.cut(path, "slices")
    last = pictures[index][-1]
    nal = last.rindex(mirror_stream_sender.START_CODE) + len(mirror_stream_sender.START_CODE)
    pictures[index][-1] = last[:nal + max(2, (len(last) - nal) // 3)]
    with open(out, "wb") as f:
        f.write(config + b"".join(b"".join(frames) for frames in pictures))
    return out


def lengths_then_start_codes(path, damaged, out):
    """The stream as frames (the sender's "frames" cut): an avcC configuration with 4-byte
    lengths, the pictures behind 4-byte lengths up to picture `damaged`, whose last slice is
    cut to a third of its length, and the pictures after it between start codes."""
    config, pictures = mirror_stream_sender.cut(path, "pictures")
    sps, pps = mirror_stream_sender.split_nals(config)
    frames = [h264_forge.frame("config", h264_forge.avcc_record(sps, pps, 4))]
    for index, (picture,) in enumerate(pictures):
        if index > damaged:
            frames.append(h264_forge.frame("picture", picture))
            continue
        nals = mirror_stream_sender.split_nals(picture)
        if index == damaged:
            nals[-1] = nals[-1][:max(2, len(nals[-1]) // 3)]
        frames.append(h264_forge.frame("picture", b"".join(len(n).to_bytes(4, "big") + n for n in nals)))
    with open(out, "wb") as f:
        f.write(b"".join(frames))
    return out


class ProgramMirrorStreamTest(ProgramTestCase):
    window_manager = True
    # The preview test's ways of finding the preview window and reading the screen.
    preview_window = preview.ProgramPreviewTest.preview_window
    save = preview.ProgramPreviewTest.save

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-mirror-stream-")
        self.addCleanup(self.tmp.cleanup)

    def file(self, name):
        return os.path.join(self.tmp.name, name)

    def shows(self, geometry, upper, lower):
        x0, y0, w, h = geometry
        shot = self.rig.screenshot()
        ok = all(preview.near(shot.pixel(x0 + int(w * fx), y0 + int(h * fy)), upper) for fx, fy in UPPER) \
            and all(preview.near(shot.pixel(x0 + int(w * fx), y0 + int(h * fy)), lower) for fx, fy in LOWER)
        return ok, shot

    def wait_for_picture(self, geometry, upper, lower, name, timeout=40):
        try:
            procs.wait_for(lambda: self.shows(geometry, upper, lower)[0] or None, timeout, interval=0.1,
                           what=f"the {name} picture in the preview")
        except TimeoutError:
            self.save(self.rig.screenshot(), f"mirror-stream-{name}-not-shown")
            raise AssertionError(f"the preview never showed the {name} picture:\n"
                                 + self.run_.log()[-3000:] + "\n" + self.sender_log())
        self.save(self.rig.screenshot(), f"mirror-stream-{name}")

    def sender_log(self):
        try:
            with open(self.file("sender.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def open_preview(self, plays):
        """Connects, opens the preview; the receiver answers "TVMirrorStart" with the plays."""
        cast_back = {"argv": [sys.executable, SENDER, "--to", f"{THIS_PC}:51030", *plays],
                     "env": {}, "log": self.file("sender.log")}
        feature = preview.REQUEST_MODEL | preview.SECOND_PREVIEW
        receiver = FakeReceiver(preview.receiver_script(feature, command_port={"cast_back": cast_back}),
                                self.rig.pair).__enter__()
        self.addCleanup(receiver.__exit__, None, None, None)
        run = self.start()
        self.addCleanup(run.kill)
        self.connect(receiver, RECEIVER, permissions=("castMode", "mirrorMode"), timeout=20)
        self.click(preview.PREVIEW)
        receiver.wait_event("command_port", "cast_back", timeout=20)
        return receiver, self.preview_window()

    def played(self, index):
        return f" played {index} " in self.sender_log()

    def refused_then_shown(self, row):
        """Plays the row's stream beyond the bounds, then a 4096x2304 one on the same connection."""
        forge_arguments, how, refused = BEYOND_BOUNDS[row]
        huge = self.file("huge.h264")
        subprocess.run([sys.executable, FORGE, *forge_arguments, "--pictures", "20", "--out", huge],
                       check=True, timeout=60)
        self.assertLess(os.path.getsize(huge), 1024 * 1024)
        wide = encode(self.file("wide.h264"), (4096, 2304), RED, RED, 2)
        receiver, (wid, geometry) = self.open_preview([f"{huge},6,{how}", f"{wide},60,pictures"])

        procs.wait_for(lambda: " play 0 " in self.sender_log() or None, 20, what="the huge stream's start")
        procs.wait_for(lambda: refused in self.run_.log() or None, 10, what="the refusal")
        # The loading label still covers the preview (black, until the loading time-out).
        x0, y0, w, h = geometry
        shot = self.rig.screenshot()
        if "Preview loading status:  0" not in self.run_.log():
            self.assertTrue(all(preview.near(shot.pixel(x0 + int(w * fx), y0 + int(h * fy)), (0, 0, 0), 30)
                                for fx, fy in UPPER + LOWER), "the loading label is gone")
        peak = 0
        while not self.played(0):
            peak = max(peak, procs.status_kb(self.run_.pid, "VmRSS"))
            self.assertNotIn("Preview loading status:  2", self.run_.log())
            time.sleep(0.1)
        peak = max(peak, procs.status_kb(self.run_.pid, "VmHWM"))
        print(f"resident memory during the {row} stream: peak {peak // 1024} MB")
        self.assertLess(peak, RSS_LIMIT_KB)
        self.assertIn("Preview loading status:  1", self.run_.log())
        self.assertNotIn("Preview loading status:  2", self.run_.log())

        # The next configuration on the same connection is within bounds and shows.
        self.wait_for_picture(geometry, RED, RED, "4096x2304")
        self.assertIn("Preview loading status:  2", self.run_.log())
        self.assertLess(procs.status_kb(self.run_.pid, "VmRSS"), RSS_LIMIT_KB)
        self.assertEqual(self.run_.stop(), 0)

    def test_stream_beyond_the_decoders_bounds_is_refused(self):
        self.refused_then_shown("12000x12000")

    def test_profile_144_parameter_set_is_read_with_its_chroma_fields_and_refused(self):
        self.refused_then_shown("profile 144")

    def test_parameter_set_behind_a_changed_nal_length_size_is_refused(self):
        self.refused_then_shown("avcC record to 2-byte lengths")

    def test_parameter_set_the_decoder_reads_again_is_refused_by_the_check(self):
        ordinary = encode(self.file("ordinary.h264"), (640, 360), RED, BLUE, 1)
        config, pictures = mirror_stream_sender.cut(ordinary, "pictures")
        frames = self.file("read-again.frames")
        with open(frames, "wb") as f:
            f.write(h264_forge.frame("config", config)
                    + b"".join(h264_forge.frame("picture", picture) for (picture,) in pictures[:10])
                    + h264_forge.frame("picture", read_again_picture()))
        receiver, (wid, geometry) = self.open_preview([f"{frames},3,frames"])
        self.wait_for_picture(geometry, RED, BLUE, "ordinary")
        procs.wait_for(lambda: READ_AGAIN_REFUSED in self.run_.log() or None, 20, what="the check's refusal")
        procs.wait_for(lambda: self.played(0) or None, 20, what="the end of the stream")
        self.assertNotIn(SIDE_CHECK, self.run_.log())
        self.assertEqual(self.run_.stop(), 0)

    def test_pictures_sent_whole_and_in_slices_show(self):
        whole = encode(self.file("whole.h264"), (1920, 1080), RED, BLUE, 2)
        sliced = encode(self.file("sliced.h264"), (1920, 1080), LIME, MAGENTA, 2, "aud=1:slices=8:threads=1")
        receiver, (wid, geometry) = self.open_preview([f"{whole},8,pictures", f"{sliced},60,slices"])
        self.wait_for_picture(geometry, RED, BLUE, "whole")
        procs.wait_for(lambda: " play 1 " in self.sender_log() or None, 20, what="the sliced stream's start")
        self.assertIn(" play 1 " + sliced + " slices 8", self.sender_log())
        self.wait_for_picture(geometry, LIME, MAGENTA, "sliced")
        self.assertNotIn("is damaged", self.run_.log())
        self.assertEqual(self.run_.stop(), 0)


    def second_colour_shows_after_a_damaged_unit(self, cut, x264_params, damage=None, label=None,
                                                 pictures=(SWITCH_S * 25, SECOND_COLOUR_S * 25), fps=25):
        """Plays the damaged stream (`pictures`: how many red, then lime) cut as given
        ("pictures", "slices", or "frames" that `damage` made), each picture once, `fps` a
        second; lime must show before the stream ends. Prints the seconds from the switch until
        the preview showed lime."""
        clean = encode_switch(self.file("switch.h264"), RED, LIME, x264_params, pictures)
        damage = damage or (lambda path, out: cut_last_slice_short(path, 10, out))
        damaged = damage(clean, self.file("damaged.h264"))
        seconds = (sum(pictures) - 0.5) / fps  # the last picture goes half a picture's time before the end
        receiver, (wid, geometry) = self.open_preview(["--fps", str(fps), f"{damaged},{seconds},{cut}"])
        started = procs.wait_for(lambda: self.sender_line(" play 0 "), 30, what="the stream's start")
        switch = int(started.split()[0]) / 1000 + pictures[0] / fps
        ok, shot = False, None
        while not self.played(0):
            ok, shot = self.shows(geometry, LIME, LIME)
            if ok:
                break
            time.sleep(0.05)
        seen = time.time()
        self.save(shot or self.rig.screenshot(), f"mirror-stream-damaged-{cut}")
        self.assertTrue(ok, f"the preview still did not show lime {seen - switch:.1f} s after the switch, at the "
                            f"end of the stream:\n" + self.run_.log()[-3000:] + "\n" + self.sender_log())
        label = label or f"one frame per {cut[:-1]}"
        print(f"damaged unit, {label}: lime shown {seen - switch:.2f} s after the switch")
        self.assertIn("is damaged, dropped", self.run_.log())
        self.assertEqual(self.run_.stop(), 0)

    def sender_line(self, part):
        return next((line for line in self.sender_log().splitlines() if part in line), None)

    def test_damaged_unit_in_a_picture_sent_whole_costs_only_that_picture(self):
        self.second_colour_shows_after_a_damaged_unit("pictures", "aud=1")

    def test_damaged_unit_in_a_picture_sent_in_slices_costs_only_that_picture(self):
        self.second_colour_shows_after_a_damaged_unit("slices", "aud=1:slices=4:threads=1")

    def test_damaged_unit_behind_lengths_then_start_codes_costs_only_that_picture(self):
        """The first lime picture, the first between start codes, follows the damaged one: lost
        with it, the pictures after it, which change nothing, would keep the red."""
        last_red = SWITCH_S * 25 - 1
        self.second_colour_shows_after_a_damaged_unit(
            "frames", "aud=1", lambda path, out: lengths_then_start_codes(path, last_red, out),
            "behind lengths, then start codes")

    def test_damaged_unit_where_frame_numbers_wrap_costs_only_that_picture(self):
        """Missing the picture whose frame number wraps to 0, the decoder would count the
        pictures after it as earlier than the last one shown, and hold them back until frame
        numbers wrap again: here, to the end of the stream."""
        self.second_colour_shows_after_a_damaged_unit(
            "pictures", "aud=1", lambda path, out: cut_last_slice_short(path, 16, out),
            "where frame numbers wrap", pictures=(17, 15), fps=2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
