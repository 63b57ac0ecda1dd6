"""Runs one bench of bench/ once, in its shortest form, and checks only that it ends well and
prints its figures: a bench that no longer runs shows in the suite, while how fast anything
is stays for the benches to say (no figure is bounded here). Prints the bench's output and
its run time.

usage: check_bench.py NAME     run the bench of that row of BENCHES
       check_bench.py --names  the rows' names, one a line (CMake makes a test of each)
       check_bench.py --cover  check that the rows cover every program and script of bench/

A bench that needs a display or a sound server gets a private Xvfb and PulseAudio daemon of
its own (the suite's display is shared by the tests beside it); one that serves on loopback
runs in a network namespace of its own; the benches of the whole program make their rig.
"""
import os
import re
import signal
import subprocess
import sys
import time
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TVC_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BUILD = os.environ.get("TVC_BUILD_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.dirname(HERE))

from rig import netns  # noqa: E402

NUMBER = r"-?\d+(?:\.\d+)?"

# argv: {build} and {source} are filled in. covers: the programs and scripts of bench/ the run
# goes through. figures: patterns that must each be found in the output (# stands for a
# number). needs: "display" (a private Xvfb and PulseAudio), "offscreen" (Qt's offscreen
# platform), "network" (a network namespace of its own); the .py benches make their rig.
Bench = namedtuple("Bench", "argv covers figures needs")

BENCHES = {
    "logger": Bench(["{build}/bench/logger_bench", "2000"], ["logger_bench"],
                    [r"caller-side cost per line: +# us", r"filtered-out site per line: +# us",
                     r"lines per second to file: +#", r"lines in file: +#",
                     r"flood memory: peak # MB above the start, # MB after"], ()),
    "audio_encode": Bench(["{build}/bench/audio_encode_bench", "1"], ["audio_encode_bench"],
                          [r"encode time per frame +# us", r"real-time factor +#x", r"mean access unit +# bytes"], ()),
    "bplist_check": Bench(["{build}/bench/bplist_check_bench", "1"], ["bplist_check_bench"],
                          [rf"{name} +# bytes .* # steps per node +# us median"
                           for name in ("colliding numbers, 65 KB", "consecutive numbers, 65 KB",
                                        "colliding numbers, 4 MB", "consecutive numbers, 4 MB",
                                        "SETUP reply, 85 bytes")], ()),
    # One second per shape.
    "receiver_list": Bench(["{build}/bench/receiver_list_bench", "1"], ["receiver_list_bench"],
                           [r"the first row of the process \(made and shown\) +# ms"]
                           + [rf"an empty list filled with {n} receivers, made and painted +median +# ms"
                              for n in (8, 64)]
                           + [rf"{shape} +busy +# %  longest event +# ms"
                              for shape in ("idle \\(no batches\\)", "full list, 8192 further addresses per batch",
                                            "64 rows renamed in every batch, 1400 characters",
                                            "32 rows renamed in every batch, 60000 characters")], ("offscreen",)),
    "castview": Bench(["{build}/bench/castview_bench", "30"], ["castview_bench"],
                      [r"one frame per picture -> 1280x720 widget: # of # pictures painted, median # ms",
                       r"one frame per picture -> 1920x1080 widget: # of # pictures painted, median # ms",
                       r"in 8 slices at 30/s, one frame per picture -> 1280x720 widget: # of # pictures painted, "
                       r"median # ms",
                       r"one frame per slice \(from the last\) -> 1280x720 widget: # of # pictures painted, median # ms",
                       r"throughput 1920x1080 -> 1280x720 widget, one core: .* = # pictures/s",
                       r"throughput 1920x1080 -> 1920x1080 widget, one core: .* = # pictures/s"], ("offscreen",)),
    "video_pipeline": Bench(["{build}/bench/video_pipeline_bench", "--frames", "5"], ["video_pipeline_bench"],
                            [r"encode +# +# +# +#", r"grab-to-sent latency +# +# +#",
                             r"CPU seconds per frame: ours #", r"ffmpeg x11grab \+ libx264 +# steady",
                             r"gst-launch ximagesrc \+ x264enc +# steady"], ("display",)),
    "cast_latency": Bench(["{build}/bench/cast_latency_bench", "--changes", "3", "--warmup", "1"],
                          ["cast_latency_bench"], [r"median_ms #", r"p95_ms #", r"timeouts #"], ("display",)),
    "cast_session_pass": Bench(["{build}/bench/cast_session_pass_bench", "1"], ["cast_session_pass_bench"],
                               [r"session thread, median of 5 rounds: # % of a core",
                                r"session thread wakeups: # per second"], ("network",)),
    "cast_reply_flood": Bench(["{build}/bench/cast_reply_flood_bench", "1", "3"], ["cast_reply_flood_bench"],
                              [r"round 1: # MB read in # s = # MB/s; session CPU # s",
                               r"median of 3 rounds: # ms CPU per MB, # MB per CPU-second, # MB/s read",
                               r"median CPU per MB by thread: worker # ms"], ("network",)),
    "mirror_audio_latency": Bench(["{build}/bench/mirror_audio_latency_bench", "4"], ["mirror_audio_latency_bench"],
                                  [r"arrival to sink monitor: median # ms, p95 # ms",
                                   r"steady state: underruns #"], ("display",)),
    # Flashes are measured from 3.2 s on, once a second: 8 s of sound give five, so that a
    # busy machine's slow start of the sound output still leaves some (with 5 s, two flashes
    # both went unheard at load 25). 3 s of silence give one flash after the sound stopped.
    "mirror_av_sync": Bench(["{build}/bench/mirror_av_sync_bench", "8", "3"], ["mirror_av_sync_bench"],
                            [r"picture to sound: median # ms, p95 # ms", r"arrival to painted picture: median # ms",
                             r"arrival to sink monitor: median # ms",
                             r"after the sound stopped .*: arrival to painted picture median # ms"], ("display",)),
    # One round of one run, with a 64 MiB file.
    "fileserve": Bench(["{source}/bench/fileserve_bench.sh", "{build}", "1", "1", "64"], ["fileserve_bench.sh"],
                       [r"median throughput ours # MB/s, nginx # MB/s, ratio #",
                        r"CPU per GiB ours # ms .*, nginx # ms"], ("network",)),
    "startup": Bench([sys.executable, "{source}/bench/startup_bench.py", "--build", "{build}", "--rounds", "1"],
                     ["startup_bench.py", "startup_timer"],
                     [r"exec -> main window shown: +median +# ms", r"exec -> event loop running: +median +# ms"], ()),
    "glass_to_glass": Bench([sys.executable, "{source}/bench/glass_to_glass_bench.py", "--build", "{build}",
                             "--changes", "3", "--warmup", "1"], ["glass_to_glass_bench.py", "glass_to_glass_bench"],
                            [r"video_median_ms #", r"sound_median_ms #", r"skew_median_ms #",
                             r"sender_pictures_per_second_min #"], ()),
    "mirror_body_flood": Bench([sys.executable, "{source}/bench/mirror_body_flood_bench.py", "--build", "{build}",
                                "--connections", "4", "--seconds", "3"], ["mirror_body_flood_bench.py"],
                               [r"bodies answered per second #", r"honest OPTIONS waits: #, median # ms",
                                r"program CPU # s"], ()),
}
# Far beyond what the slowest run takes on a loaded machine (about 25 s): only a hang ends here.
RUN_SECONDS = 240


def run(bench):
    argv = [arg.format(build=BUILD, source=SOURCE) for arg in bench.argv]
    env = dict(os.environ)
    if "offscreen" in bench.needs:
        env["QT_QPA_PLATFORM"] = "offscreen"
    if "network" in bench.needs:
        netns.enter_private_network()
    if "display" in bench.needs:
        from rig.pulse import PulseAudio
        from rig.xvfb import Xvfb
        with Xvfb() as display, PulseAudio() as pulse:
            return run_argv(argv, pulse.env(display.env(env)))
    return run_argv(argv, env)


def run_argv(argv, env):
    """(exit status, output, seconds); on a hang, the bench and everything it started end."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", start_new_session=True)
    try:
        output, _ = proc.communicate(timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            output, _ = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            output, _ = proc.communicate()
        output += f"\n(ended after {RUN_SECONDS} s)"
    return proc.returncode, output, time.monotonic() - started


def missing_figures(bench, output):
    return [figure for figure in bench.figures
            if not re.search(figure.replace("#", NUMBER), output)]


def check(name):
    bench = BENCHES[name]
    status, output, seconds = run(bench)
    print(output)
    print(f"{name}: exit status {status}, {seconds:.1f} s")
    missing = missing_figures(bench, output)
    for figure in missing:
        print(f"{name}: no figure {figure!r}")
    return 0 if status == 0 and not missing else 1


def uncovered():
    """The programs (add_executable in bench/CMakeLists.txt) and scripts of bench/ that no
    row goes through."""
    folder = os.path.join(SOURCE, "bench")
    with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
        found = set(re.findall(r"add_executable\((\w+)", f.read()))
    found |= {name for name in os.listdir(folder) if name.endswith((".py", ".sh"))}
    covered = {item for bench in BENCHES.values() for item in bench.covers}
    return sorted(found - covered)


def main(argv):
    if argv == ["--names"]:
        print("\n".join(BENCHES))
        return 0
    if argv == ["--cover"]:
        missing = uncovered()
        for name in missing:
            print(f"bench/{name} is run by no row of {os.path.basename(__file__)}")
        return 1 if missing else 0
    if len(argv) != 1 or argv[0] not in BENCHES:
        print(__doc__, file=sys.stderr)
        return 2
    return check(argv[0])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
