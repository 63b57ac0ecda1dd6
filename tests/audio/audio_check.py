"""Helpers of the sound tests: a test tone, the analysis of recorded or decoded sound
(dominant frequency, signal-to-noise ratio against the tone) and the tools' runs.
Python 3 standard library only."""
import array
import cmath
import json
import math
import os
import statistics
import subprocess
import wave

from rig import procs

RATE = 44100
CHANNELS = 2


def write_tone_wav(path, frequency=1000.0, seconds=3.0, amplitude=0.5):
    """A stereo s16 WAV at RATE with the same sine on both channels."""
    frames = int(seconds * RATE)
    peak = amplitude * 32767
    samples = array.array("h")
    for i in range(frames):
        value = int(round(peak * math.sin(2 * math.pi * frequency * i / RATE)))
        samples.append(value)
        samples.append(value)
    with wave.open(path, "wb") as w:
        w.setnchannels(CHANNELS)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def read_s16_stereo(path):
    """(left, right) lists of floats in -1..1 from an s16le interleaved stereo file."""
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[:len(raw) // 4 * 4])
    return [v / 32768.0 for v in data[0::2]], [v / 32768.0 for v in data[1::2]]


def _fft(values):
    n = len(values)
    if n == 1:
        return list(values)
    even = _fft(values[0::2])
    odd = _fft(values[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k] = even[k] + t
        out[k + n // 2] = even[k] - t
    return out


def dominant_frequency(samples, rate=RATE, size=8192):
    """The frequency of the strongest spectral line in the middle size samples
    (Hann window), in Hz; the bin width is rate/size (about 5.4 Hz)."""
    if len(samples) < size:
        raise ValueError(f"need {size} samples, have {len(samples)}")
    start = (len(samples) - size) // 2
    window = [samples[start + i] * (0.5 - 0.5 * math.cos(2 * math.pi * i / size)) for i in range(size)]
    spectrum = _fft(window)
    magnitudes = [abs(spectrum[k]) for k in range(1, size // 2)]
    peak = max(range(len(magnitudes)), key=magnitudes.__getitem__) + 1
    return peak * rate / size


def loud_windows(samples, rate=RATE, threshold=0.05):
    """For each 10 ms window of samples, whether its RMS is above threshold."""
    window = rate // 100
    loud = []
    for start in range(0, len(samples) - window + 1, window):
        chunk = samples[start:start + window]
        loud.append(math.sqrt(sum(v * v for v in chunk) / window) > threshold)
    return loud


def tone_segment(samples, rate=RATE, threshold=0.05, trim_seconds=0.1):
    """(start, end) of the longest run of 10 ms windows whose RMS is above threshold,
    less trim_seconds at both ends (the tone's switch-on and switch-off)."""
    window = rate // 100
    loud = loud_windows(samples, rate, threshold)
    best = (0, 0)
    run_start = None
    for i, flag in enumerate(loud + [False]):
        if flag and run_start is None:
            run_start = i
        elif not flag and run_start is not None:
            if i - run_start > best[1] - best[0]:
                best = (run_start, i)
            run_start = None
    trim = int(trim_seconds * rate)
    start, end = best[0] * window + trim, best[1] * window - trim
    return (start, end) if end > start else (0, 0)


def tone_snr(samples, frequency=1000.0, rate=RATE):
    """Signal-to-noise ratio in dB of samples against a pure tone of frequency: the
    tone's amplitude and phase (that is, the delay between the played and the recorded
    tone) and an offset are fitted by least squares; everything else counts as noise.
    Returns (snr_db, amplitude)."""
    n = len(samples)
    w = 2 * math.pi * frequency / rate
    cos_t = [math.cos(w * i) for i in range(n)]
    sin_t = [math.sin(w * i) for i in range(n)]
    # Normal equations of [cos, sin, 1]; over many whole periods they are nearly
    # diagonal, but solve them exactly.
    rows = (cos_t, sin_t, [1.0] * n)
    m = [[sum(a * b for a, b in zip(r1, r2)) for r2 in rows] for r1 in rows]
    v = [sum(a * b for a, b in zip(r, samples)) for r in rows]
    coef = _solve3(m, v)
    fitted = [coef[0] * c + coef[1] * s + coef[2] for c, s in zip(cos_t, sin_t)]
    signal = sum((f - coef[2]) ** 2 for f in fitted)
    noise = sum((x - f) ** 2 for x, f in zip(samples, fitted))
    amplitude = math.hypot(coef[0], coef[1])
    if noise == 0:
        return float("inf"), amplitude
    return 10 * math.log10(signal / noise), amplitude


def _solve3(m, v):
    a = [row[:] + [value] for row, value in zip(m, v)]
    for col in range(3):
        pivot = max(range(col, 3), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        for r in range(3):
            if r != col:
                factor = a[r][col] / a[col][col]
                a[r] = [x - factor * y for x, y in zip(a[r], a[col])]
    return [a[i][3] / a[i][i] for i in range(3)]


def assert_tone(test, pcm_path, min_seconds, what, frequency=1000.0, amplitude=0.5, unbroken=None):
    """Checks with unittest's test that both channels of the s16le stereo file hold the
    tone for at least min_seconds, unbroken: dominant frequency within one bin, SNR of 30 dB
    or more, the played amplitude. Prints the figures.

    Sound played in real time (unbroken given): a busy machine may starve the playback for
    moments, so that the tone drops out and comes back, or skips. Then it must fill
    min_seconds in all and its longest stretch unbroken seconds; the SNR and the amplitude
    are the median of that stretch's tenths of a second, each fitted on its own."""
    left, right = read_s16_stereo(pcm_path)
    start, end = tone_segment(left)
    longest = (end - start) / RATE
    if unbroken is None:
        test.assertGreater(longest, min_seconds, f"the tone is missing from the {what}")
        pieces = [(start, end)]
    else:
        loud = loud_windows(left)
        total = sum(loud) / 100
        breaks = sum(1 for a, b in zip(loud, loud[1:]) if a and not b)
        print(f"{what}: tone for {total:.2f} of {len(loud) / 100:.2f} s, {breaks} breaks, "
              f"longest stretch {longest:.2f} s")
        test.assertGreater(total, min_seconds, f"the tone is missing from the {what}")
        test.assertGreater(longest, unbroken, f"the tone is broken up in the {what}")
        tenth = RATE // 10
        pieces = [(at, at + tenth) for at in range(start, end - tenth + 1, tenth)]
    for channel in (left, right):
        test.assertAlmostEqual(dominant_frequency(channel[start:end]), frequency, delta=6)
        figures = [tone_snr(channel[a:b], frequency) for a, b in pieces]
        snr = statistics.median(f[0] for f in figures)
        found = statistics.median(f[1] for f in figures)
        print(f"{what}: SNR {snr:.1f} dB, amplitude {found:.3f}"
              + (f" (median of {len(figures)}, lowest SNR {min(f[0] for f in figures):.1f} dB)"
                 if len(figures) > 1 else ""))
        test.assertGreaterEqual(snr, 30)
        test.assertAlmostEqual(found, amplitude, delta=0.05)


def build_dir():
    return os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


def tool(name):
    return os.path.join(build_dir(), "tests", "tools", name)


def eld_decode(events_path, out_path):
    """Runs eld_decode on a fake receiver's events; returns its figures as a dict."""
    result = subprocess.run([tool("eld_decode"), "--events", events_path, "--out", out_path],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("eld_decode failed: " + result.stderr)
    return {key: int(value) for key, value in (line.split() for line in result.stdout.splitlines())}


def read_events(path, service=None, event=None):
    with open(path, encoding="utf-8") as f:
        entries = [json.loads(line) for line in f if line.endswith("\n")]
    return [e for e in entries
            if (service is None or e["service"] == service) and (event is None or e["event"] == event)]


class Probe:
    """A probe process whose standard output is read line by line with time limits and
    whose standard error (the log) is collected; its CPU time is known after wait()."""

    def __init__(self, argv, env):
        import threading
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = []
        self.log = []
        self._cond = threading.Condition()
        self.cpu = None
        self._readers = [threading.Thread(target=self._pump, args=(stream, store), daemon=True)
                         for stream, store in ((self.proc.stdout, self.lines), (self.proc.stderr, self.log))]
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, store):
        for line in stream:
            with self._cond:
                store.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_line(self, text, timeout):
        """Until the probe printed the line text (timeout: what an idle machine needs)."""
        import time
        deadline = time.monotonic() + procs.patient(timeout)
        with self._cond:
            while text not in self.lines:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and text not in self.lines:
                    raise TimeoutError(f"probe did not print {text!r}; log:\n" + "\n".join(self.log[-40:]))
                self._cond.wait(min(left, 0.2))

    def wait(self, timeout):
        """Waits for the end; returns the exit status. self.cpu: user + system seconds."""
        import time
        deadline = time.monotonic() + timeout
        while True:
            pid, status, rusage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                self.cpu = rusage.ru_utime + rusage.ru_stime
                break
            if time.monotonic() > deadline:
                self.proc.kill()
                self.proc.wait()
                raise TimeoutError("probe did not end; log:\n" + "\n".join(self.log[-40:]))
            time.sleep(0.05)
        self._close()
        return self.proc.returncode

    def _close(self):
        for reader in self._readers:
            reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def kill(self):
        if self.proc.returncode is None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdout.closed:
            self._close()
