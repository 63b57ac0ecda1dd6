"""Start-up's sound steps with the whole program in the rig.

Against a real private PulseAudio daemon: the "MiravaAudio" null sink and its loopback exist
exactly once however many starts there are, and when the program ends (close button or
SIGTERM) they are gone and the user's default source and sink are the ones from before the
start; a "MiravaAudio" sink the user made is neither duplicated nor removed. Only the
program's own records are put back: a link or another user's file at a record's name is left
alone, and so is what it names; the put-back process's variable in the user's environment is
no reason to be one; defaults on record are put back only on the sound server they were
changed on, not on one started anew since.

Against recording fakes of pactl and pacmd: the exact command lines, each tool run directly
with its arguments (a sink name is one argument, whatever it holds)."""
import fcntl
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvcprogram import Rig, RigTestCase  # noqa: E402
from soundrecords import exit_put_back_itself, records, virtual_cable, wait_for_put_back  # noqa: E402
from rig import procs  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402

LIST = ["pactl", "list", "short", "sinks"]
SINK_LINE = "{index}\t{name}\tmodule-null-sink.c\ts16le 2ch 44100Hz\tSUSPENDED\n"


def listing(*names):
    return "".join(SINK_LINE.format(index=i, name=name) for i, name in enumerate(names))


def startup_calls(sink):
    # Each default is on record, with the server it is changed on (pactl info), before it is.
    return [LIST, LIST,
            ["pactl", "get-default-source"], ["pactl", "get-default-sink"],
            ["pactl", "info"], ["pactl", "info"],
            ["pactl", "set-default-source", sink + ".monitor"],
            ["pactl", "load-module", "module-null-sink", "sink_name=MiravaAudio"],
            ["pacmd", "update-sink-proplist", "MiravaAudio", "device.description=MiravaAudio"],
            ["pactl", "load-module", "module-loopback", "sink=MiravaAudio"]]


class RealPulseTest(unittest.TestCase):
    def setUp(self):
        self.pulse = PulseAudio(sinks=("Speaker", "Headset")).start()
        self.addCleanup(self.pulse.stop)
        # The user's own choice: a microphone as the default source, the headset as sink.
        self.assertEqual(self.pulse.pactl("load-module", "module-null-source",
                                          "source_name=Microphone").returncode, 0)
        self.pulse.pactl("set-default-source", "Microphone")
        self.pulse.pactl("set-default-sink", "Headset")
        self.rig = Rig(self.pulse).__enter__()
        self.addCleanup(self.rig.__exit__, None, None, None)

    def defaults(self):
        return (self.pulse.pactl("get-default-source").stdout.strip(),
                self.pulse.pactl("get-default-sink").stdout.strip())

    def virtual_cable(self):
        return virtual_cable(self.pulse)

    def test_created_once_and_undone_at_exit(self):
        home = self.rig.home()
        self.assertEqual(self.virtual_cable(), (0, 0, 0))
        first = self.rig.start(home)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        # As start-up has it: recording from the monitor of the first listed sink.
        self.assertEqual(self.defaults()[0], "Speaker.monitor")
        second = self.rig.start(home, ready=False)
        self.assertEqual(second.wait(10), 0)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))

        _, _, (x, y, _, _) = first.main_window()
        # The first-run prompt (it stays until answered; it may map after the main window):
        # close it before the window.
        xs = procs.wait_for(lambda: [w for w in first.windows() if w[2][2:] == (300, 320)], 10,
                            what="the first-run prompt")
        self.assertEqual(len(xs), 1)
        dx, dy = xs[0][2][:2]
        first.click(dx + 150 - 85, dy + 320 - 26 - 21)  # its Cancel button
        first.click(x + 831, y + 20)  # the main window's close button
        self.assertEqual(first.wait(10), 0, first.stderr()[-2000:])
        wait_for_put_back(first)
        self.assertEqual(self.virtual_cable(), (0, 0, 0))
        self.assertEqual(self.defaults(), ("Microphone", "Headset"))
        # The server answers: the exit puts back itself, and hands nothing over but what
        # did not fit its time.
        self.assertTrue(exit_put_back_itself(first), first.log()[-3000:])

        # A later start makes it again, and SIGTERM undoes it the same way.
        third = self.rig.start(home)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        self.assertEqual(third.stop(), 0)
        wait_for_put_back(third)
        self.assertEqual(self.virtual_cable(), (0, 0, 0))
        self.assertEqual(self.defaults(), ("Microphone", "Headset"))
        self.assertTrue(exit_put_back_itself(third), third.log()[-3000:])

    def sound_state(self):
        """Everything of the sound server a user would notice: sinks, sources, modules and
        the two defaults."""
        return {what: self.pulse.pactl("list", "short", what).stdout for what in ("sinks", "sources", "modules")} | {
            "defaults": self.defaults()}

    def test_killed_run_is_put_right_by_the_next_start(self):
        home = self.rig.home()
        before = self.sound_state()
        first = self.rig.start(home)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        first.kill()
        # Nothing could clean up after a SIGKILL: the changes are still there.
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        self.assertEqual(self.defaults()[0], "Speaker.monitor")

        # The next start puts them back first (its own sink is a new one, not the
        # leftover taken for the user's), and its clean exit leaves nothing behind.
        second = self.rig.start(home)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        self.assertIn("did not end cleanly", second.stderr())
        self.assertEqual(second.stop(), 0, second.stderr()[-2000:])
        wait_for_put_back(second)
        self.assertEqual(self.sound_state(), before)
        self.assertFalse(os.path.exists(os.path.join(home.runtime, "tolvekcast-soundchanges.json")))

    def test_record_left_by_an_earlier_version_is_put_back(self):
        # Earlier versions kept the record in the data folder: a user who upgrades after a
        # killed run gets that run's changes put back by the first start all the same.
        home = self.rig.home()
        before = self.sound_state()
        self.pulse.pactl("set-default-source", "Speaker.monitor")
        sink = self.pulse.pactl("load-module", "module-null-sink", "sink_name=MiravaAudio").stdout.strip()
        loop = self.pulse.pactl("load-module", "module-loopback", "sink=MiravaAudio").stdout.strip()
        os.makedirs(home.app_data)
        old_record = os.path.join(home.app_data, "soundchanges.json")
        with open(old_record, "w", encoding="utf-8") as f:
            json.dump({"modules": [{"index": int(sink), "name": "module-null-sink", "argument": "sink_name=MiravaAudio"},
                                   {"index": int(loop), "name": "module-loopback", "argument": "sink=MiravaAudio"}],
                       "defaults": [{"kind": "source", "previous": "Microphone", "set": "Speaker.monitor"}]}, f)
        run = self.rig.start(home)
        self.assertIn("did not end cleanly", run.stderr())
        self.assertFalse(os.path.exists(old_record))
        modules = self.pulse.pactl("list", "short", "modules").stdout
        self.assertNotIn(f"{sink}\tmodule-null-sink", modules)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))  # the new run's own
        self.assertEqual(run.stop(), 0, run.stderr()[-2000:])
        wait_for_put_back(run)
        self.assertEqual(self.sound_state(), before)

    def test_users_own_sink_is_left_alone(self):
        self.pulse.pactl("load-module", "module-null-sink", "sink_name=MiravaAudio")
        modules_before = self.pulse.pactl("list", "short", "modules").stdout
        run = self.rig.start(self.rig.home())
        self.assertEqual(self.pulse.pactl("list", "short", "modules").stdout, modules_before)
        self.assertEqual(run.stop(), 0)
        wait_for_put_back(run)
        self.assertEqual(self.pulse.pactl("list", "short", "modules").stdout, modules_before)
        self.assertEqual(self.defaults(), ("Microphone", "Headset"))


    def module_index(self, argument):
        return next(int(line.split("\t")[0]) for line in self.pulse.pactl("list", "short", "modules").stdout.splitlines()
                    if line.split("\t")[2:3] == [argument])

    def test_records_not_ours_are_left_alone(self):
        # What a record of ours would say to undo the user's own headset and microphone.
        record = {"modules": [{"index": self.module_index("sink_name=Headset"), "name": "module-null-sink",
                               "argument": "sink_name=Headset"}],
                  "defaults": [{"kind": "source", "previous": "Speaker.monitor", "set": "Microphone"},
                               {"kind": "sink", "previous": "Speaker", "set": "Headset"}]}
        for kind in ("a link", "another user's file"):
            with self.subTest(kind):
                home = self.rig.home()
                before = self.sound_state()
                name = os.path.join(home.runtime, "tolvekcast-soundchanges.handover-7-1.json")
                target = os.path.join(home.root, "record.json") if kind == "a link" else name
                with open(target, "w", encoding="utf-8") as f:
                    json.dump(record, f)
                if kind == "a link":
                    os.symlink(target, name)
                else:
                    os.chown(name, 65534, 65534)
                run = self.rig.start(home)
                self.assertEqual(self.virtual_cable(), (1, 1, 1))
                self.assertEqual(run.stop(), 0, run.stderr()[-2000:])
                wait_for_put_back(run)
                self.assertEqual(self.sound_state(), before)
                self.assertEqual(os.path.islink(name), kind == "a link")
                with open(target, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), record)

    def test_a_put_back_at_work_past_the_starts_wait(self):
        # An earlier run's put-back process still holds its record when the start has waited
        # 20 s for it: what it is about to undo is not this run's to count on, so the run makes
        # no sound changes of its own (no sink, no loopback, no record).
        home = self.rig.home()
        before = self.sound_state()
        name = os.path.join(home.runtime, "tolvekcast-soundchanges.handover-7-1.json")
        with open(name, "w", encoding="utf-8") as f:
            json.dump({"modules": [], "defaults": []}, f)
        holder = os.open(name, os.O_RDONLY)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            run = self.rig.start(home, ready=False)
            run.wait_ready(timeout=60)
        finally:
            os.close(holder)
        self.assertIn("still being put back", run.stderr())
        self.assertEqual(self.virtual_cable(), (0, 0, 0))
        self.assertEqual(records(home), [os.path.basename(name)])
        self.assertEqual(run.stop(), 0, run.stderr()[-2000:])
        self.assertEqual(self.sound_state(), before)

    def test_the_put_back_variable_alone_starts_as_usual(self):
        home = self.rig.home()
        before = self.sound_state()
        name = os.path.join(home.runtime, "tolvekcast-soundchanges.handover-1-1.json")
        run = self.rig.start(home, extra={"TOLVEKCAST_SOUND_PUTBACK": name})
        run.main_window()
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        self.assertEqual(run.stop(), 0, run.stderr()[-2000:])
        wait_for_put_back(run)
        self.assertEqual(self.sound_state(), before)

    def test_a_restarted_sound_server_keeps_the_users_new_defaults(self):
        home = self.rig.home()
        first = self.rig.start(home)
        first.kill()
        self.assertNotEqual(records(home), [])  # the killed run's record, of this server
        # The server starts anew; the user picks defaults there, the source by chance the
        # one the killed run had set.
        self.pulse.stop()
        self.pulse = PulseAudio(sinks=("Speaker", "Headset")).start()
        self.addCleanup(self.pulse.stop)
        self.pulse.pactl("load-module", "module-null-source", "source_name=Microphone")
        self.pulse.pactl("set-default-source", "Speaker.monitor")
        self.pulse.pactl("set-default-sink", "Headset")
        before = self.sound_state()
        run = self.rig.start(home, pulse=self.pulse)
        self.assertEqual(self.virtual_cable(), (1, 1, 1))
        self.assertEqual(run.stop(), 0, run.stderr()[-2000:])
        wait_for_put_back(run)
        self.assertEqual(self.sound_state(), before)
        self.assertEqual(records(home), [])


class FakeToolsTest(RigTestCase):
    # At exit the server lists the start-up's modules (for a put-back process, should the
    # exit hand it the rest).
    MODULES = [{"tool": "pactl", "args": ["list", "short", "modules"],
                "stdout": "25\tmodule-null-sink\tsink_name=MiravaAudio\n26\tmodule-loopback\tsink=MiravaAudio\n"}]

    def run_with(self, sinks_output, at_start, at_exit=()):
        """Starts and stops the program with the fakes (at_start's rules before the sink
        listing's); returns the recorded calls of the start and of the exit (with those of its
        put-back process, once that is over)."""
        rules = [{"tool": "pactl", "args": ["list", "short", "sinks"], "stdout": sinks_output}]
        with FakeTools(["pactl", "pacmd"], list(at_start) + rules) as fakes:
            run = self.rig.start(self.rig.home(), fakes=fakes)
            started = fakes.calls()
            fakes.set_responses(rules + self.MODULES + list(at_exit))
            self.assertEqual(run.stop(), 0, run.stderr()[-2000:])
            wait_for_put_back(run)
            return started, fakes.calls()[len(started):]

    def assertPutBack(self, ended, expected):
        """The exit's calls are expected; or, on a loaded machine whose exit ran out of its
        time for the server, a first part of them, and then the put-back process's: its look at
        the modules and all of expected (the fakes answer as before)."""
        look = ["pactl", "list", "short", "modules"]
        if look not in ended:
            self.assertEqual(ended, expected)
            return
        at = ended.index(look)
        self.assertEqual(ended[:at], expected[:at])
        self.assertEqual(ended[at + 1:], expected)

    # The user's defaults, and the indices of the modules the start-up loads.
    DEFAULTS = [{"tool": "pactl", "args": ["get-default-source"], "stdout": "Microphone\n"},
                {"tool": "pactl", "args": ["get-default-sink"], "stdout": "Headset\n"}]
    ANSWERS = DEFAULTS + [{"tool": "pactl", "args": ["load-module", "module-null-sink"], "stdout": "25\n"},
                          {"tool": "pactl", "args": ["load-module", "module-loopback"], "stdout": "26\n"}]

    def test_exact_command_lines(self):
        answers = self.ANSWERS
        with self.subTest("our defaults still in place at exit"):
            started, ended = self.run_with(
                listing("Speaker", "Headset"), answers,
                [{"tool": "pactl", "args": ["get-default-source"], "stdout": "Speaker.monitor\n"},
                 {"tool": "pactl", "args": ["get-default-sink"], "stdout": "MiravaAudio\n"}])
            self.assertEqual(started, startup_calls("Speaker"))
            # The defaults first, while our sink still exists to be recognised as the default.
            self.assertPutBack(ended, [["pactl", "get-default-source"], ["pactl", "set-default-source", "Microphone"],
                                       ["pactl", "get-default-sink"], ["pactl", "set-default-sink", "Headset"],
                                       ["pactl", "unload-module", "26"], ["pactl", "unload-module", "25"]])
        with self.subTest("the user chose other defaults meanwhile"):
            started, ended = self.run_with(
                listing("Speaker"), answers,
                [{"tool": "pactl", "args": ["get-default-source"], "stdout": "Webcam\n"},
                 {"tool": "pactl", "args": ["get-default-sink"], "stdout": "Headset\n"}])
            self.assertPutBack(ended, [["pactl", "get-default-source"], ["pactl", "get-default-sink"],
                                       ["pactl", "unload-module", "26"], ["pactl", "unload-module", "25"]])

    def test_sink_names_are_single_arguments(self):
        # No shell: a name full of shell syntax reaches pactl as one argument.
        name = "Spk;touch $HOME/pwned`id`"
        started, _ = self.run_with(listing(name), self.ANSWERS, self.DEFAULTS)
        self.assertEqual(started, startup_calls(name))
        # One that would read as an option is not used at all.
        started, ended = self.run_with(listing("-v"), [])
        self.assertEqual(started, [LIST, LIST])
        self.assertEqual(ended, [])

    def test_nothing_made(self):
        cases = {"already listed, in any field": "0\tSpeaker\tmodule-null-sink.c\tMiravaAudio\tIDLE\n",
                 "listed as a longer name": listing("Speaker", "MiravaAudio2")}
        for what, output in cases.items():
            with self.subTest(what):
                started, ended = self.run_with(output, [])
                self.assertEqual(started, [LIST])
                self.assertEqual(ended, [])
        with self.subTest("no sink at all"):
            started, ended = self.run_with("", [])
            self.assertEqual(started, [LIST, LIST])
            self.assertEqual(ended, [])
        # A call the server does not answer is no answer: no sink listed, no default named.
        # pactl fails that way once a stopped server has kept it waiting 30 s.
        failure = {"stdout": "", "stderr": "Connection failure: Timeout\n", "exit": 1}
        with self.subTest("the sink listing fails"):
            started, ended = self.run_with("", [{"tool": "pactl", "args": ["list", "short", "sinks"], **failure}])
            self.assertEqual(started, [LIST])
            self.assertEqual(ended, [])
        for kind in ("source", "sink"):
            with self.subTest(f"the default {kind} is not named"):
                answers = [{"tool": "pactl", "args": [f"get-default-{kind}"], **failure}] + self.DEFAULTS
                started, ended = self.run_with(listing("Speaker"), answers)
                self.assertEqual(started, [LIST, LIST, ["pactl", "get-default-source"], ["pactl", "get-default-sink"]])
                self.assertEqual(ended, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
